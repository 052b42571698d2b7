// Loads a large package cache text into a Repository and builds all five
// indexes (names, provides, requires, conflicts, obsoletes); reports the
// time of each step and the peak resident memory. The reference is the
// reading of the same file alone (BM_ReadAlone). Interned names and pooled
// dependencies stay for the process, so run each benchmark in a process of
// its own:
//
//   python3 bench/gen_cache.py /tmp/cache.txt
//   python3 bench/apt_lists_to_cache.py /tmp/debian.txt
//   TARVO_BENCH_CACHE=/tmp/cache.txt ./bench/repository_bench --benchmark_filter=ReadAlone
//   TARVO_BENCH_CACHE=/tmp/cache.txt ./bench/repository_bench --benchmark_filter=LoadAndIndex
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/StringPool.h"
#include "packages/Repository.h"

namespace {

std::string cachePath()
{
    const char* path = std::getenv("TARVO_BENCH_CACHE");
    return path && *path ? path : "bench-cache.txt";
}

double peakMiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double heapMiB()
{
    struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_LoadAndIndex(benchmark::State& state)
{
    const std::string path = cachePath();
    double loadPeak = 0;
    std::map<std::string, double> heap;
    double load = 0, names = 0, provides = 0, requires = 0, conflicts = 0, obsoletes = 0;
    size_t packages = 0, dependencies = 0, requirePairs = 0;
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "r");
        if (!file) {
            state.SkipWithError(("cannot open " + path).c_str());
            return;
        }
        Repository repo;
        auto start = std::chrono::steady_clock::now();
        repo.addFromCache(file, Package::OFFERED, Repository::DUPS_ADD, nullptr);
        std::fclose(file);
        load = seconds(start);
        loadPeak = peakMiB();
        heap["heap_MiB_after_load"] = heapMiB();

        start = std::chrono::steady_clock::now();
        repo.updateNameIndex();
        names = seconds(start);
        heap["heap_MiB_after_names"] = heapMiB();
        Package* first = repo.pkgList.empty() ? nullptr : repo.pkgList.front();
        start = std::chrono::steady_clock::now();
        if (first && first->getProvide(0))
            repo.findProviders(first->getProvide(0));
        provides = seconds(start);
        heap["heap_MiB_after_provides"] = heapMiB();
        start = std::chrono::steady_clock::now();
        repo.resolveRequires();
        requires = seconds(start);
        heap["heap_MiB_after_requires"] = heapMiB();
        start = std::chrono::steady_clock::now();
        if (first)
            repo.findConflicts(first);
        conflicts = seconds(start);
        heap["heap_MiB_after_conflicts"] = heapMiB();
        start = std::chrono::steady_clock::now();
        if (first)
            repo.findObsoleters(first);
        obsoletes = seconds(start);
        heap["heap_MiB_after_obsoletes"] = heapMiB();

        packages = repo.pkgList.size();
        dependencies = 0;
        requirePairs = 0;
        for (const Package* p : repo.pkgList) {
            dependencies += p->requires.size() + p->provides.size() + p->conflicts.size() + p->obsoletes.size();
            requirePairs += repo.findRequiredPackages(p).size();
        }
        // Packages stay for the process: one iteration shows one run's memory.
    }
    state.counters["packages"] = static_cast<double>(packages);
    state.counters["dependencies"] = static_cast<double>(dependencies);
    state.counters["require_pairs"] = static_cast<double>(requirePairs);
    state.counters["load_s"] = load;
    state.counters["names_s"] = names;
    state.counters["provides_s"] = provides;
    state.counters["requires_s"] = requires;
    state.counters["conflicts_s"] = conflicts;
    state.counters["obsoletes_s"] = obsoletes;
    state.counters["index_s"] = names + provides + requires + conflicts + obsoletes;
    state.counters["total_s"] = load + names + provides + requires + conflicts + obsoletes;
    state.counters["peak_MiB_loaded"] = loadPeak;
    for (const auto& h : heap)
        state.counters[h.first] = h.second;
    state.counters["peak_MiB"] = peakMiB();
}

BENCHMARK(BM_LoadAndIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

// The reference: the same file read record by record into packages, cold
// as above (names not yet interned), nothing indexed.
void BM_ReadAlone(benchmark::State& state)
{
    const std::string path = cachePath();
    size_t packages = 0;
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "r");
        if (!file) {
            state.SkipWithError(("cannot open " + path).c_str());
            return;
        }
        std::vector<Package*> read;
        int counter = 0;
        for (int c; (c = std::getc(file)) != EOF;) {
            if (std::isspace(c))
                continue;
            std::ungetc(c, file);
            read.push_back(Package::createFromCache(file, &counter));
        }
        std::fclose(file);
        packages = read.size();
        state.counters["peak_MiB"] = peakMiB();
        state.PauseTiming();
        for (Package* p : read)
            delete p;
        state.ResumeTiming();
    }
    state.counters["packages"] = static_cast<double>(packages);
}

BENCHMARK(BM_ReadAlone)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Nothing is logged: the log's in-memory summary and pending text would
    // otherwise hold every warning of the synthetic cache's unresolved
    // requirements and be counted as the repository's memory.
    Log::stderr_level = -1;
    Log::summary_level = -1;
    Log::file_level = -1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
