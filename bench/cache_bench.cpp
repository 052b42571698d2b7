// Reads a large package cache text as a repository reads the installed
// system's list (PackageCacheReader with one table of requirements),
// keeping the packages.
//
// With --once PATH: one read in a fresh process, one line of figures (time,
// peak resident memory, heap allocations), for side-by-side runs with other
// readers (bench/cache_bench.sh). Without: the Google benchmark of repeated
// reads of $TARVO_BENCH_CACHE.
//
//   python3 bench/gen_cache.py /tmp/cache.txt
//   TARVO_BENCH_CACHE=/tmp/cache.txt ./bench/cache_bench
//   ./bench/cache_bench --once /tmp/cache.txt
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/Log.h"
#include "packages/Package.h"
#include "packages/PackageCacheReader.h"
#include "packages/RequirementTable.h"

namespace {

std::atomic<uint64_t> allocations(0);

} // namespace

// Counts every allocation through operator new (the reader's own buffers
// come from malloc, a handful per run).
void* operator new(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// The replaced operator new takes from malloc, so free is its match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

std::string cachePath()
{
    const char* path = std::getenv("TARVO_BENCH_CACHE");
    return path && *path ? path : "bench-cache.txt";
}

double threadSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double peakMiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Reads every record with one table of requirements for the list, as a
// repository reads it.
size_t readAll(FILE* file, std::vector<std::unique_ptr<Package> >& packages, size_t& dependencies)
{
    RequirementTable requirements;
    PackageCacheReader reader(file, &requirements);
    while (Package* p = reader.next()) {
        dependencies += p->requires.size() + p->provides.size() + p->conflicts.size() + p->obsoletes.size();
        packages.emplace_back(p);
    }
    return packages.size();
}

void BM_ReadPackageCache(benchmark::State& state)
{
    const std::string path = cachePath();
    size_t packages = 0;
    size_t dependencies = 0;
    double firstPeak = 0;
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "r");
        if (!file) {
            state.SkipWithError(("cannot open " + path + "; make it with bench/gen_cache.py").c_str());
            return;
        }
        std::vector<std::unique_ptr<Package> > read;
        read.reserve(70000);
        dependencies = 0;
        packages = readAll(file, read, dependencies);
        std::fclose(file);
        state.PauseTiming();
        // File dependencies and digests stay in their pools after the
        // packages go, so only the first read shows the memory of one run.
        if (firstPeak == 0)
            firstPeak = peakMiB();
        read.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packages));
    state.counters["packages"] = static_cast<double>(packages);
    state.counters["dependencies"] = static_cast<double>(dependencies);
    state.counters["deps_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * dependencies), benchmark::Counter::kIsRate);
    state.counters["peak_MiB_one_read"] = firstPeak;
    state.counters["peak_MiB"] = peakMiB();
}

BENCHMARK(BM_ReadPackageCache)->Unit(benchmark::kMillisecond)->Iterations(3);

int readOnce(const char* path)
{
    FILE* file = std::fopen(path, "r");
    if (!file) {
        std::perror(path);
        return 1;
    }
    std::vector<std::unique_ptr<Package> > packages;
    size_t dependencies = 0;
    uint64_t before = allocations.load();
    auto start = std::chrono::steady_clock::now();
    const double threadStart = threadSeconds();
    readAll(file, packages, dependencies);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The whole read, where a reader spreading its work over threads would
    // show less here than its CPU time.
    const double onThread = threadSeconds() - threadStart;
    uint64_t made = allocations.load() - before;
    std::fclose(file);
    struct mallinfo2 heap = mallinfo2();
    std::printf("cache_bench: %zu packages, %zu dependencies: %.3f s (%.3f s on the reading thread), "
                "%.1f MiB peak, %.1f MiB heap, %llu allocations\n",
                packages.size(), dependencies, seconds, onThread, peakMiB(),
                static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0),
                static_cast<unsigned long long>(made));
    // The packages stay to the end, as a loaded repository's do.
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    Log::stderr_level = -1;
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0)
        return readOnce(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
