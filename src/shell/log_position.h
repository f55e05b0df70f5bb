#pragma once
// Log statements with a fixed source position. The program log's banners and a few of its
// lines are known by their position (tools that split the shared daily file by process look for
// the start banner at shell.cpp(272)), so they keep it wherever the code moves.
#include "platform/logging.h"

#define LOG_AT_POSITION(source, line, severity) \
  LOG_FROM((source), (line), ORV_LOG_SEVERITY_##severity)
