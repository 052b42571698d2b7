// Resolves an install request over a large repository and checks the answer:
// closed under requires and free of conflicts. Reports the time of each step
// and the peak resident memory.
//
//   python3 bench/debian_to_rpmmd.py /tmp/debrepo
//   ./bench/resolver_bench /tmp/debrepo/packages.cache apache2 php-cli ...
//
// TARVO_BENCH_LOG=file writes the resolver's log there at the run's usual
// level (2); without it only level-1 lines are kept.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "packages/PkgManager.h"
#include "packages/Repository.h"

namespace {

double peakMiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

class Stopwatch {
public:
    double lap()
    {
        auto now = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        return seconds;
    }

private:
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

// Requirements no package of the list (or the installed system) meets.
size_t unmetRequirements(const cpkgs_t& list)
{
    std::set<const Package*> chosen(list.begin(), list.end());
    size_t unmet = 0;
    for (const Package* p : list)
        for (const dependency_ptr& require : p->requires) {
            bool met = false;
            for (size_t i = 0; i < require->resolvers.size() && !met; ++i) {
                dependency_ptr entry = require->getResolver(i);
                met = entry && (chosen.count(entry->owner) || entry->owner->type == Package::INSTALLED);
            }
            if (!met) {
                ++unmet;
                std::cerr << "unmet: " << *p << " requires " << *require << "\n";
            }
        }
    return unmet;
}

size_t conflictingPairs(Repository& repository, const cpkgs_t& list)
{
    size_t pairs = 0;
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t k = i + 1; k < list.size(); ++k)
            if (repository.conflictsWith(list[i], list[k]) || repository.conflictsWith(list[k], list[i])) {
                ++pairs;
                std::cerr << "conflict: " << *list[i] << " and " << *list[k] << "\n";
            }
    return pairs;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: resolver_bench CACHE_FILE PACKAGE...\n";
        return 2;
    }
    Log::stderr_level = -1;
    Log::summary_level = -1;
    if (const char* path = std::getenv("TARVO_BENCH_LOG")) {
        Log::open(path, true);
        Log::file_level = 2;
    } else {
        Log::file_level = 1;
    }
    try {
        Stopwatch clock;
        Repository repository;
        FILE* file = std::fopen(argv[1], "r");
        if (!file) {
            std::perror(argv[1]);
            return 2;
        }
        repository.addFromCache(file, Package::OFFERED, Repository::DUPS_ADD, nullptr);
        std::fclose(file);
        double load = clock.lap();
        repository.resolveRequires();
        double index = clock.lap();

        cpkgs_t list;
        for (int i = 2; i < argc; ++i) {
            Package* p = repository.findNewestByName(argv[i]);
            if (!p) {
                std::cerr << "no package " << argv[i] << "\n";
                return 2;
            }
            list.push_back(p);
        }
        ResolverOptions options;
        PkgManager resolver(repository, list, options);
        resolver.os_arch = "x86_64";
        std::string failure;
        try {
            resolver.blackListUnresolved();
            resolver.findNecessaryPackages(false);
        } catch (error& e) {
            failure = e.getText() + (resolver.reportLines.empty() ? "" : resolver.report());
        }
        double resolve = clock.lap();

        size_t unmet = unmetRequirements(list);
        size_t conflicts = conflictingPairs(repository, list);
        std::printf("packages in repository: %zu\n", repository.pkgList.size());
        std::printf("load (package cache text): %.3f s\n", load);
        std::printf("dependency indexes: %.3f s\n", index);
        std::printf("resolve: %.3f s, %zu packages, %zu black-listed\n", resolve, list.size(),
                    resolver.blackList.size());
        std::printf("unmet requirements: %zu, conflicting pairs: %zu\n", unmet, conflicts);
        std::printf("peak memory: %.1f MiB\n", peakMiB());
        if (!failure.empty()) {
            std::printf("resolution failed: %s\n", failure.c_str());
            return 1;
        }
        return unmet || conflicts ? 1 : 0;
    } catch (error& e) {
        std::cerr << e.getReport() << "\n";
        return 1;
    }
}
