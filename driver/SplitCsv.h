#ifndef DRIVER_SPLITCSV_H
#define DRIVER_SPLITCSV_H

#include <string>
#include <vector>

// The comma-separated list reader belongs to the package model; until that
// lands, the driver carries the same reader (SplitCsv.cpp).
#if __has_include("packages/Component.h")
#include "packages/Component.h"
#else
#define DRIVER_OWN_SPLITCSV 1
std::vector<std::string> splitCsv(const std::string& line);
#endif

#endif
