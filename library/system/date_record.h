// Local date and time as the library hands it out (file times and the clock).
#pragma once

#include <cstdint>

struct DateRecord {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};
