// Reads a yum repodata repository end to end into a Repository, as an
// additional source of a run does, and prints the time of each read and the
// peak memory of the process.
//
// usage: repodata_bench REPOSITORY_DIRECTORY
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "common/Log.h"
#include "common/error.h"
#include "packages/Repository.h"
#include "packages/SourceRepodata.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REPOSITORY_DIRECTORY\n", argv[0]);
        return 2;
    }
    std::string url = argv[1];
    if (url.empty() || url[url.size() - 1] != '/')
        url += "/";
    Log::stderr_level = -1;
    char target[] = "/tmp/repodata-bench.XXXXXX";
    if (!::mkdtemp(target))
        return 1;
    size_t files = 0;
    size_t packages = 0;
    try {
        Repository repository;
        auto start = std::chrono::steady_clock::now();
        SourceRepodata source(&repository, url, "", "", target);
        source.ensureBriefRead();
        double brief = secondsSince(start);
        long briefPeak = peakKiB();
        auto fullStart = std::chrono::steady_clock::now();
        source.ensureFullRead();
        double full = secondsSince(fullStart);
        packages = repository.pkgList.size();
        for (const Package* p : repository.pkgList)
            files += p->provides.size();
        std::printf("packages %zu, provides with files %zu\n", packages, files);
        std::printf("brief read (primary) %.2f s, peak %ld MiB\n", brief, briefPeak / 1024);
        std::printf("full read (file list) %.2f s\n", full);
        std::printf("total %.2f s, peak %ld MiB\n", brief + full, peakKiB() / 1024);
        // The run never frees its packages; neither does the benchmark.
    } catch (error& e) {
        std::fprintf(stderr, "%s\n", e.getReport().c_str());
        return 1;
    }
    std::string cleanup = std::string("rm -rf '") + target + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
