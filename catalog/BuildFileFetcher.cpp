/*
 * Passes construction straight on to ProductInf3FileGuard and adds no work of its own.
 */
#include "catalog/BuildFileFetcher.h"

BuildFileFetcher::BuildFileFetcher(const FileFetcher& parent, const std::string& buildFilePath)
    : ProductInf3FileGuard(parent, buildFilePath)
{
}

BuildFileFetcher::~BuildFileFetcher() {}
