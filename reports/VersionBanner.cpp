/*
 * Keeps one line of text for the whole process; a later printVersionBanner call replaces it for
 * holders of the reference too.
 */
#include "reports/VersionBanner.h"

namespace {

std::string bannerLine;

}  // namespace

void printVersionBanner(const std::string& version, const std::string& buildDate,
                        const std::string& revision)
{
    bannerLine = "Quillomat " + version + " (built on " + buildDate + " svn rev. " + revision + ")";
}

const std::string& versionBannerLine()
{
    return bannerLine;
}
