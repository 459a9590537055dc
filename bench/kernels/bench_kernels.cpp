// Throughput of the kernels on uniformly random sites (and on sorted ones
// for the collocation fill, whose writes depend on the order), beside a
// plain memory copy of the same byte volume: each kernel's bytes/s reads as
// a fraction of what the machine's memory can move at all. Each kernel also
// reports the most scratch it held at once (peak_scratch_bytes).
//
// Byte models, for n sites, valdim V and npts P: the traffic a call cannot
// avoid, its inputs read once and its outputs written once (write-allocate
// reads, scratch and the cache-resident control points are not counted):
//   locate_sites          reads the sites (8n), writes u (8n) and the
//                         indices (4n):                          20n
//   localize_sites        reads the sites (8n), writes u (8n):   16n
//   eval_spline           reads the sites (8n), writes V values per site
//                         (8Vn); the control points (8VP) once:  (8 + 8V)n + 8VP
//   assemble_collocation  reads the sites (8n), writes 4 values (32n) and
//                         4 row indices (32n) and the column starts
//                         (8P):                                  72n + 8P
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "basis/collocation.h"
#include "core/isa.h"
#include "core/locate.h"
#include "core/parallel.h"
#include "core/scratch.h"
#include "core/spline_params.h"
#include "localize/localize_sites.h"
#include "sample/eval_spline.h"

namespace {

constexpr double kTmin = -2.0;
constexpr double kTmax = 3.0;
constexpr int32_t kNpts = 1000;

// Uniform sites over the whole domain, ends included, made once per size;
// sorted ascending on request.
const std::vector<double>& random_sites(int64_t n, bool sorted = false)
{
    static std::map<std::pair<int64_t, bool>, std::vector<double>> made;
    std::vector<double>& t = made[{n, sorted}];
    if (t.empty()) {
        std::mt19937_64 rng(12345);
        std::uniform_real_distribution<double> site(kTmin, kTmax);
        t.resize(n);
        for (double& x : t) x = site(rng);
        t.front() = kTmin;
        t.back() = kTmax;
        if (sorted) std::sort(t.begin(), t.end());
    }
    return t;
}

// Bytes per second of a 4-thread memcpy of 512 MiB (read plus written),
// best of five, measured once per run: the yardstick of the kernels.
double copy_bandwidth()
{
    static const double measured = [] {
        const size_t len = size_t{256} << 20;
        std::vector<char> src(len, 1), dst(len, 0);
        double best = 0.0;
        for (int rep = 0; rep < 5; ++rep) {
            const double start = omp_get_wtime();
#pragma omp parallel num_threads(kSiteThreads)
            {
                const size_t nt = static_cast<size_t>(omp_get_num_threads());
                const size_t id = static_cast<size_t>(omp_get_thread_num());
                std::memcpy(dst.data() + len * id / nt, src.data() + len * id / nt,
                            len * (id + 1) / nt - len * id / nt);
            }
            const double rate = 2.0 * static_cast<double>(len) / (omp_get_wtime() - start);
            best = rate > best ? rate : best;
        }
        benchmark::DoNotOptimize(dst.data());
        return best;
    }();
    return measured;
}

// Sites and bytes per second, and the bytes per second as a fraction of the
// copy bandwidth of this run.
void report(benchmark::State& state, int64_t n, int64_t bytes)
{
    state.counters["peak_scratch_bytes"] = static_cast<double>(scratch_peak_bytes());
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["copy_fraction"] = benchmark::Counter(
        static_cast<double>(state.iterations() * bytes) / copy_bandwidth(),
        benchmark::Counter::kIsRate);
}

void BM_locate_sites(benchmark::State& state)
{
    const int32_t isa = static_cast<int32_t>(state.range(1));
    if (!kernel_isa_supported(isa)) {
        state.SkipWithError("version not supported here");
        return;
    }
    const int64_t n = state.range(0);
    const std::vector<double>& t = random_sites(n);
    std::vector<double> u(n);
    std::vector<int32_t> index(n);
    scratch_reset_peak();
    for (auto _ : state) {
        locate_sites(kTmin, kTmax, kNpts, t.data(), static_cast<int32_t>(n), u.data(),
                     index.data(), isa);
        benchmark::DoNotOptimize(u.data());
        benchmark::DoNotOptimize(index.data());
        benchmark::ClobberMemory();
    }
    report(state, n, 20 * n);
}

void BM_localize_sites(benchmark::State& state)
{
    const int32_t isa = static_cast<int32_t>(state.range(1));
    if (!kernel_isa_supported(isa)) {
        state.SkipWithError("version not supported here");
        return;
    }
    const int64_t n = state.range(0);
    const std::vector<double>& t = random_sites(n);
    std::vector<double> u(n);
    scratch_reset_peak();
    for (auto _ : state) {
        localize_sites(kTmin, kTmax, kNpts, t.data(), static_cast<int32_t>(n), u.data(), isa);
        benchmark::DoNotOptimize(u.data());
        benchmark::ClobberMemory();
    }
    report(state, n, 16 * n);
}

void BM_eval_spline(benchmark::State& state)
{
    const int32_t isa = static_cast<int32_t>(state.range(4));
    if (!kernel_isa_supported(isa)) {
        state.SkipWithError("version not supported here");
        return;
    }
    const int64_t n = state.range(0);
    const int32_t valdim = static_cast<int32_t>(state.range(1));
    const int32_t dt = static_cast<int32_t>(state.range(2));
    const bool per_component = state.range(3) != 0;
    const SplineParams sp{kTmin, kTmax, kNpts, valdim};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> coef(-1.0, 1.0);
    std::vector<double> ctrl(static_cast<size_t>(kNpts) * valdim);
    for (double& c : ctrl) c = coef(rng);
    const std::vector<double>& t = random_sites(n);
    std::vector<double> values(static_cast<size_t>(n) * valdim);
    std::vector<double*> columns;
    for (int32_t d = 0; d < valdim; ++d) columns.push_back(values.data() + d * n);
    scratch_reset_peak();
    for (auto _ : state) {
        const int32_t status =
            per_component
                ? eval_spline_components(sp, ctrl.data(), t.data(), static_cast<int32_t>(n),
                                         columns.data(), dt, isa)
                : eval_spline(sp, ctrl.data(), t.data(), static_cast<int32_t>(n), values.data(), dt,
                              isa);
        if (status != 0) {
            state.SkipWithError("eval_spline failed");
            break;
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    report(state, n, (8 + 8 * valdim) * n + 8 * valdim * kNpts);
}

void BM_assemble_collocation(benchmark::State& state)
{
    const int32_t isa = static_cast<int32_t>(state.range(2));
    if (!kernel_isa_supported(isa)) {
        state.SkipWithError("version not supported here");
        return;
    }
    const int64_t n = state.range(0);
    const SplineParams sp{kTmin, kTmax, kNpts, 1};
    const std::vector<double>& t = random_sites(n, state.range(1) != 0);
    std::vector<double> values(4 * n);
    std::vector<uint64_t> rows(4 * n);
    std::vector<uint64_t> colstart(kNpts + 1, 0);
    scratch_reset_peak();
    for (auto _ : state) {
        if (assemble_collocation(sp, t.data(), static_cast<int32_t>(n), 0, values.data(),
                                 rows.data(), colstart.data(), isa) != 0) {
            state.SkipWithError("assemble_collocation failed");
            break;
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(rows.data());
        benchmark::ClobberMemory();
    }
    report(state, n, 72 * n + 8 * kNpts);
}

// The locator's loop with the chunk size as a parameter, body shared with
// the kernel, to show what the chunk buys over handing out one site at a
// time.
void locate_with_chunk(double tmin, double tmax, int32_t npts, const double* sites,
                       int32_t n, double* u, int32_t* index, int chunk)
{
    const LocateGrid g = locate_grid(tmin, tmax, npts);

#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, chunk)
    for (int32_t i = 0; i < n; ++i) {
        locate_one(g, sites[i], u[i], index[i]);
    }
}

void BM_locate_schedule(benchmark::State& state)
{
    const int64_t n = state.range(0);
    const int chunk = static_cast<int>(state.range(1));
    const std::vector<double>& t = random_sites(n);
    std::vector<double> u(n);
    std::vector<int32_t> index(n);
    scratch_reset_peak();
    for (auto _ : state) {
        locate_with_chunk(kTmin, kTmax, kNpts, t.data(), static_cast<int32_t>(n), u.data(),
                          index.data(), chunk);
        benchmark::DoNotOptimize(u.data());
        benchmark::DoNotOptimize(index.data());
        benchmark::ClobberMemory();
    }
    report(state, n, 20 * n);
}

// Copies half the volume so that reads plus writes make the kernel's byte
// count. With several threads each copies one contiguous share.
void BM_memcpy(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const int64_t bytes_per_site = state.range(1);
    const int64_t n = state.range(2);
    const size_t len = static_cast<size_t>(bytes_per_site * n / 2);
    std::vector<char> src(len, 1), dst(len, 0);
    scratch_reset_peak();
    for (auto _ : state) {
#pragma omp parallel num_threads(threads)
        {
            const size_t nt = static_cast<size_t>(omp_get_num_threads());
            const size_t id = static_cast<size_t>(omp_get_thread_num());
            const size_t begin = len * id / nt;
            const size_t end = len * (id + 1) / nt;
            std::memcpy(dst.data() + begin, src.data() + begin, end - begin);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * len));
}

const std::vector<int64_t> kSizes = {10000, 1000000, 10000000};

}  // namespace

// isa: the instruction-set version (0 baseline, 1 AVX2; the kernels pick
// the best one by themselves). per_component 1: one array per component, as
// quvo_sample returns them.
const std::vector<int64_t> kIsas = {KERNEL_ISA_DEFAULT, KERNEL_ISA_AVX2};
BENCHMARK(BM_locate_sites)->ArgNames({"n", "isa"})->ArgsProduct({kSizes, kIsas})->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_localize_sites)->ArgNames({"n", "isa"})->ArgsProduct({kSizes, kIsas})->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_eval_spline)->ArgNames({"n", "valdim", "dt", "per_component", "isa"})
    ->ArgsProduct({kSizes, {1, 3}, {0, 1}, {0}, kIsas})->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_eval_spline)->ArgNames({"n", "valdim", "dt", "per_component", "isa"})
    ->ArgsProduct({kSizes, {3}, {0}, {1}, kIsas})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_assemble_collocation)->ArgNames({"n", "sorted", "isa"})
    ->ArgsProduct({kSizes, {0, 1}, kIsas})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_locate_schedule)->ArgNames({"n", "chunk"})
    ->ArgsProduct({kSizes, {1, kSiteChunk}})->UseRealTime()->Unit(benchmark::kMicrosecond);
// One copy per kernel byte model: 16, 20, 32 and 72 bytes per site.
BENCHMARK(BM_memcpy)->ArgNames({"threads", "bytes_per_site", "n"})
    ->ArgsProduct({{4, 1}, {16, 20, 32, 72}, kSizes})->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
