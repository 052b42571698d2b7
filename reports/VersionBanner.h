#ifndef REPORTS_VERSIONBANNER_H
#define REPORTS_VERSIONBANNER_H

#include <string>

// Keeps "Quillomat VERSION (built on DATE svn rev. REVISION)" as the program
// line of the maker's error report; prints nothing.
void printVersionBanner(const std::string& version, const std::string& buildDate,
                        const std::string& revision);

// The line kept by printVersionBanner; empty before.
const std::string& versionBannerLine();

#endif
