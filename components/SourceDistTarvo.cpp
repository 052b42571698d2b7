/*
 * Fixes the package kind to Package::BUILD and fills in the signature settings, which stay 0 and
 * empty until setParams is called.
 */
#include "components/SourceDistTarvo.h"

SourceDistTarvo::SourceDistTarvo(Repository* repository_, const FileFetcher& fetcher_,
                                 const std::shared_ptr<Build>& build_)
    : SourceTarvo(repository_, fetcher_, build_, Package::BUILD)
{
}

SourceDistTarvo::~SourceDistTarvo() {}

void SourceDistTarvo::setParams(int gpgCheck_, const std::string& gpgKey_)
{
    gpgCheck = gpgCheck_;
    gpgKey = gpgKey_;
}
