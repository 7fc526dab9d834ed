/*
 * Defines the shared callback table, whose entries all start null.
 */
#include "library/system/upward_calls.h"

UpwardCalls g_UpwardCalls;
