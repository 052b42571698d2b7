// Resolves an install request over a large repository and checks the answer:
// closed under requires and free of conflicts. Reports the time of each step
// and the peak resident memory.
//
//   python3 bench/debian_to_rpmmd.py /tmp/debrepo
//   ./bench/resolver_bench /tmp/debrepo/packages.cache apache2 php-cli ...
//   ./bench/resolver_bench /tmp/debrepo apache2 php-cli ...   (its repodata)
//
// TARVO_BENCH_LOG=file writes the resolver's log there at the run's usual
// level (2); without it only level-1 lines are kept. TARVO_BENCH_ROUNDS=n
// resolves n times (the first round also builds the repository's conflicts
// and obsoletes indexes); TARVO_BENCH_LIST=file writes the names resolved.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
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
#include "packages/SourceRepodata.h"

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
            for (size_t i = 0; i < require->resolvers().size() && !met; ++i) {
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

// Resolves each named package on its own and writes one line per request
// into the file: the name, "ok" and the file names of the result, or
// "fail", the error's first line and whether an explanation came with it.
int resolveEach(Repository& repository, int count, char** names, const char* path)
{
    FILE* out = std::fopen(path, "w");
    if (!out) {
        std::perror(path);
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        Package* p = repository.findNewestByName(names[i]);
        if (!p) {
            std::fprintf(out, "%s\tmissing\n", names[i]);
            continue;
        }
        cpkgs_t list{p};
        PkgManager resolver(repository, list, ResolverOptions());
        resolver.os_arch = "x86_64";
        try {
            resolver.blackListUnresolved();
            resolver.findNecessaryPackages(false);
        } catch (error& e) {
            std::string text = e.getText();
            text = text.substr(0, text.find('\n'));
            std::fprintf(out, "%s\tfail\t%s\t%s\n", names[i], text.c_str(),
                         resolver.reportLines.empty() ? "unexplained" : "explained");
            continue;
        }
        std::fprintf(out, "%s\tok\t", names[i]);
        for (const Package* chosen : list)
            std::fprintf(out, " %s", chosen->getFileName().c_str());
        std::fprintf(out, "\n");
    }
    std::fclose(out);
    return 0;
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
        std::unique_ptr<SourceRepodata> repodata;
        std::string from = argv[1];
        struct stat info;
        if (::stat(from.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            // A repodata repository, read as a run's additional source reads it.
            static char target[] = "/tmp/resolver-bench.XXXXXX";
            if (!::mkdtemp(target))
                return 2;
            repodata.reset(new SourceRepodata(&repository, from + "/", "", "", target));
            repodata->ensureBriefRead();
            repodata->ensureFullRead();
            std::string cleanup = std::string("rm -rf '") + target + "'";
            if (std::system(cleanup.c_str()) != 0)
                return 2;
        } else {
            FILE* file = std::fopen(argv[1], "r");
            if (!file) {
                std::perror(argv[1]);
                return 2;
            }
            repository.addFromCache(file, Package::OFFERED, Repository::DUPS_ADD, nullptr);
            std::fclose(file);
        }
        double load = clock.lap();
        repository.resolveRequires();
        double index = clock.lap();

        if (const char* path = std::getenv("TARVO_BENCH_EACH"))
            return resolveEach(repository, argc - 2, argv + 2, path);

        cpkgs_t list;
        for (int i = 2; i < argc; ++i) {
            Package* p = repository.findNewestByName(argv[i]);
            if (!p) {
                std::cerr << "no package " << argv[i] << "\n";
                return 2;
            }
            list.push_back(p);
        }
        // More rounds give a steadier time and show that the answer does
        // not drift: every round must give the same list.
        const char* rounds = std::getenv("TARVO_BENCH_ROUNDS");
        int count = rounds ? std::max(1, std::atoi(rounds)) : 1;
        const cpkgs_t request = list;
        cpkgs_t first;
        std::string failure;
        size_t blackListed = 0;
        double firstRound = 0;
        for (int round = 0; round < count; ++round) {
            list = request;
            ResolverOptions options;
            PkgManager resolver(repository, list, options);
            resolver.os_arch = "x86_64";
            try {
                resolver.blackListUnresolved();
                resolver.findNecessaryPackages(false);
            } catch (error& e) {
                failure = e.getText() + (resolver.reportLines.empty() ? "" : resolver.report());
            }
            blackListed = resolver.blackList.size();
            if (round == 0) {
                first = list;
                firstRound = clock.lap();
            }
            else if (list != first) {
                std::printf("round %d gave another answer\n", round);
                return 1;
            }
        }
        double resolve = count > 1 ? clock.lap() / (count - 1) : firstRound;

        if (const char* path = std::getenv("TARVO_BENCH_LIST")) {
            FILE* out = std::fopen(path, "w");
            for (const Package* p : list)
                if (out)
                    std::fprintf(out, "%s\n", p->getName());
            if (out)
                std::fclose(out);
        }
        // What one trial resolution pays for its own repository.
        clock.lap();
        const int copies = 100;
        for (int i = 0; i < copies; ++i) {
            Repository copy(repository);
            if (copy.pkgList.size() != repository.pkgList.size())
                return 1;
        }
        double copy = clock.lap() / copies;
        size_t unmet = unmetRequirements(list);
        size_t conflicts = conflictingPairs(repository, list);
        std::printf("packages in repository: %zu\n", repository.pkgList.size());
        std::printf("load (%s): %.3f s\n", repodata ? "repodata" : "package cache text", load);
        std::printf("dependency indexes: %.3f s\n", index);
        std::printf("first resolution (with the lazy conflicts and obsoletes indexes): %.4f s\n",
                    firstRound);
        std::printf("resolve: %.4f s (mean of %d more), %zu packages, %zu black-listed\n", resolve,
                    count - 1, list.size(), blackListed);
        std::printf("repository copy for a trial: %.2f ms\n", copy * 1000);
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
