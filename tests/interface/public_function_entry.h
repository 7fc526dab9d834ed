// One function of doriz.h as the generated tables hold it (see public_functions.py).
#pragma once

struct PublicFunctionEntry {
    const char* name;
    void (*address)();
};

// The same functions in doriz.h's order: as the library's headers declare them, and as
// doriz.h alone declares them.
extern const PublicFunctionEntry kDeclaredFunctions[];
extern const int kDeclaredFunctionsCount;
extern const PublicFunctionEntry kPublicFunctions[];
extern const int kPublicFunctionsCount;
