// Reads a large package cache text (made by gen_cache.py) record by record,
// as the installed-system and build sources do, and reports packages per
// second and the peak resident memory of the process.
//
//   python3 bench/gen_cache.py /tmp/cache.txt
//   TARVO_BENCH_CACHE=/tmp/cache.txt ./bench/cache_bench
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/Log.h"
#include "packages/Package.h"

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

// Reads every record, skipping the white space between them.
size_t readAll(FILE* file, std::vector<std::unique_ptr<Package> >& packages, size_t& dependencies)
{
    int counter = 0;
    for (;;) {
        int c = std::getc(file);
        if (c == EOF)
            break;
        if (std::isspace(c))
            continue;
        std::ungetc(c, file);
        Package* p = Package::createFromCache(file, &counter);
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

} // namespace

int main(int argc, char** argv)
{
    Log::stderr_level = -1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
