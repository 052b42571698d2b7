/*
 * Ties a source's two reading stages to its repository: construction enters it in the repository's
 * sources, and dropPackages() marks its packages, then has the repository purge them. Each flag is
 * set only after its read returns, so a read that throws is tried again by the next ensure call.
 */
#include "packages/Source.h"

#include <atomic>

#include "packages/Package.h"
#include "packages/Repository.h"

namespace {

uint64_t nextSourceSequence()
{
    static std::atomic<uint64_t> counter(0);
    // The first source gets 1; the atomic counter keeps numbers distinct across threads.
    return ++counter;
}

} // namespace

Source::Source(Repository* repository_)
    : repository(repository_), briefRead(false), fullRead(false), sequence(nextSourceSequence())
{
    if (repository)
        repository->sources.insert(this);
}

Source::~Source()
{
    if (!repository)
        return;
    repository->sources.erase(this);
    dropPackages();
}

void Source::download(const Package*)
{
}

bool Source::needsDownload() const
{
    return false;
}

void Source::printName(std::ostream& out) const
{
    out << "Package_source_" << static_cast<const void*>(this);
}

void Source::dropPackages()
{
    if (!repository)
        return;
    // Marking comes first and the purge after the loop, so the list is not changed while it is
    // walked.
    for (Package* package : repository->pkgList)
        if (package->source == this)
            package->setType(Package::DROPPED);
    repository->purgeDroppedPackages();
}

void Source::ensureBriefRead()
{
    if (briefRead)
        return;
    readBrief();
    briefRead = true;
}

void Source::ensureFullRead()
{
    ensureBriefRead();
    if (fullRead)
        return;
    readFull();
    fullRead = true;
}

void Source::reread()
{
    dropPackages();
    // The old packages are gone: until a brief read succeeds the source
    // holds nothing, and the next ensureBriefRead must read again.
    briefRead = false;
    fullRead = false;
    readBrief();
    briefRead = true;
}

std::ostream& operator<<(std::ostream& out, const Source& source)
{
    source.printName(out);
    return out;
}
