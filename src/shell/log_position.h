#pragma once
// Log statements with a fixed source position (LOG_AT_POSITION). The start banner of the program
// log stays at shell.cpp(272), where tools that split the shared daily file by process look.
#include "platform/logging.h"
