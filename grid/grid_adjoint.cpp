#include "grid/grid_adjoint.h"

#include <cstring>

#include "core/basis.h"
#include "core/isa.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "core/parallel.h"
#include "core/scratch.h"

// How the sums are kept apart without atomics. The points are sorted, stably,
// by their interval q along the last axis and inside it by their interval
// along the axis before (a counting sort run in batches on the team, which
// copies each point's coordinates and residuals into that order, so that
// the summing pass reads them as a stream). A point in interval q touches
// the control-point slabs q ... q + 3 of the last axis. The slabs are split
// into regions, each region owned by one thread; the owner visits the
// buckets of intervals q = s0 - 3 ... s1 - 1 of its slabs s0 ... s1 - 1 in
// ascending order and each bucket's points in ascending order, and adds
// their contributions to its own slabs only. A control point of slab s thus
// sums the points of intervals s - 3 ... s in that order whatever the
// regions are: the regions (cut for balance from the counts) change who
// computes a sum, never its terms or their order. The second key keeps the
// points that share rows of control points together: the rows of the
// current few buckets stay in the first-level cache, where random points of
// one slab's interval would walk over four whole slabs.

namespace {

constexpr int32_t kBlock = 128;
static_assert(kSiteChunk % kBlock == 0, "chunks are whole blocks");
constexpr int64_t kMinBatches = 4 * kSiteThreads;
// A region visits the points of three intervals before its first slab,
// whose work it mostly discards: regions of at least kRegionSlabs slabs
// keep that below a quarter, and there are at least as many as threads
// (the cut balances them by their points) and at most four per thread.
constexpr int32_t kRegionSlabs = 12;
constexpr int32_t kMaxRegions = 4 * kSiteThreads;
constexpr int32_t kMaxRuns = 64;  // 4^(d-1) control points of a point in one slab, / 4
// Points per bucket of the sort at least, on average: the buckets' counts
// and first positions stay within 1.5 bytes a point.
constexpr int64_t kPointsPerBucket = 8;

int64_t round_up(int64_t x, int64_t step) { return (x + step - 1) / step * step; }

size_t line_up(size_t bytes) { return (bytes + 63) / 64 * 64; }

struct AdjointPass {
    int32_t dims;
    int32_t valdim;
    int32_t m;
    LocateGrid axis[kGridMaxDims];
    RealData points;
    RealData residuals;
    int64_t cstride[kGridMaxDims];  // control points per step along axis j
    int64_t slab;                   // control points per slab of the last axis
    int32_t runs;                   // 4^(d-2) runs of four points along axis 1 in a slab
    int64_t run[kMaxRuns];          // their offsets in control points
    int32_t intervals;              // intervals of the last axis
    int32_t sub;                    // buckets per interval of the last axis
    int32_t sub_shift;              // bucket within it: interval of the axis before >> sub_shift
    int32_t buckets;                // intervals * sub
    int32_t batch;
    int32_t batches;
    int32_t* last_k;                // m: interval along the last axis
    uint32_t* counts;               // batches x buckets; then each batch's first positions
    int64_t* start;                 // buckets + 1: first position of each bucket
    // The points' coordinates (d x m) and residuals (valdim x m) in sorted
    // order, of the inputs' classes: the summing pass reads them in order.
    RealData sorted_points;
    RealData sorted_residuals;
    double* sums;                   // valdim x prod(npts) accumulators
    int32_t regions;
    int32_t bound[kMaxRegions + 1]; // region r owns slabs bound[r] ... bound[r + 1] - 1
};

int32_t batch_end(const AdjointPass& a, int32_t b)
{
    const int64_t end = (static_cast<int64_t>(b) + 1) * a.batch;
    return end < a.m ? static_cast<int32_t>(end) : a.m;
}

// Regions of about equal work: slab s does the work of the points of
// intervals s - 3 ... s.
void cut_regions(AdjointPass& a, int32_t slabs)
{
    int32_t wanted = slabs / kRegionSlabs;
    wanted = wanted > kSiteThreads ? wanted : kSiteThreads;
    wanted = wanted < kMaxRegions ? wanted : kMaxRegions;
    wanted = wanted < slabs ? wanted : slabs;
    int64_t total = 0;
    for (int32_t s = 0; s < slabs; ++s) {
        const int32_t q0 = s - 3 > 0 ? s - 3 : 0;
        const int32_t q1 = s < a.intervals - 1 ? s : a.intervals - 1;
        total += a.start[(q1 + 1) * a.sub] - a.start[q0 * a.sub];
    }
    a.regions = 0;
    a.bound[0] = 0;
    int64_t done = 0;
    for (int32_t s = 0; s < slabs; ++s) {
        const int32_t q0 = s - 3 > 0 ? s - 3 : 0;
        const int32_t q1 = s < a.intervals - 1 ? s : a.intervals - 1;
        done += a.start[(q1 + 1) * a.sub] - a.start[q0 * a.sub];
        const bool last_slab = s + 1 == slabs;
        // Cut after slab s once the region has its share of the work.
        if (last_slab || (a.regions + 1 < wanted && done * wanted >= total * (a.regions + 1))) {
            a.bound[++a.regions] = s + 1;
        }
    }
}

}  // namespace

namespace {
#define QUVO_KERNEL_BODY "grid/grid_adjoint_body.h"
#include "core/isa_versions.h"

struct AdjointVersion {
    bool (*sort_points)(AdjointPass& a, bool team);
    void (*sum_regions)(const AdjointPass& a, bool team);
};

AdjointVersion adjoint_version(int32_t isa)
{
#if QUVO_AVX2_VERSION
    if (kernel_isa_resolve(isa) == KERNEL_ISA_AVX2) {
        return AdjointVersion{isa_avx2::sort_points, isa_avx2::sum_regions};
    }
#endif
    (void)isa;
    return AdjointVersion{isa_default::sort_points, isa_default::sum_regions};
}

// Whether every point lies inside, judged as the sort judges it.
bool all_points_inside(const LocateGrid* axis, int32_t dims, RealData points, int32_t m)
{
    int32_t k[kGridMaxDims][kBlock];
    double u[kGridMaxDims][kBlock];
    for (int64_t i0 = 0; i0 < m; i0 += kBlock) {
        const int32_t len = static_cast<int32_t>(m - i0 < kBlock ? m - i0 : kBlock);
        isa_default::locate_points<kBlock>(axis, dims, points, i0, len, false, k, u);
        for (int32_t i = 0; i < len; ++i) {
            if (!isa_default::point_inside<kBlock>(axis, dims, k, i)) {
                return false;
            }
        }
    }
    return true;
}

void round_into(const double* sums, float* out, int64_t count, bool team)
{
    if (!team) {
        for (int64_t e = 0; e < count; ++e) {
            out[e] = static_cast<float>(sums[e]);
        }
        return;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(static)
    for (int64_t e = 0; e < count; ++e) {
        out[e] = static_cast<float>(sums[e]);
    }
}

}  // namespace

double grid_adjoint_scratch_bytes(const GridParams& g, int32_t m, bool points_single,
                                  bool residuals_single, bool result_single)
{
    const double valdim = g.valdim > 0 ? g.valdim : 0;
    if (valdim == 0) {
        return 0.0;  // the points are only checked
    }
    // At most max(intervals of the last axis, m / kPointsPerBucket) buckets.
    const double intervals = g.npts[g.dims - 1] > 3 ? g.npts[g.dims - 1] - 3 : 1;
    const double by_points = static_cast<double>(m) / kPointsPerBucket;
    const double buckets = intervals > by_points ? intervals : by_points;
    double ctrl = valdim;
    for (int32_t j = 0; j < g.dims; ++j) {
        ctrl *= g.npts[j] > 0 ? g.npts[j] : 0;
    }
    // Counts: batches x buckets, at most max(buckets, m) (see the batches
    // below); lines of alignment, the double sums of a single result.
    return 8.0 * (buckets + 1) + static_cast<double>(m) * (4.0 + 4.0 + (points_single ? 4.0 : 8.0) * g.dims +
                                                          (residuals_single ? 4.0 : 8.0) * valdim) +
           4.0 * buckets + 5 * 64.0 + (result_single ? 8.0 * ctrl : 0.0);
}

int32_t grid_adjoint(const GridParams& g, RealData points, int32_t m, RealData residuals,
                     RealOut result, int32_t isa)
{
    if (!grid_bounds_valid(g)) {
        return KERNEL_BAD_DOMAIN;
    }
    const int64_t valdim = g.valdim > 0 ? g.valdim : 0;
    const int64_t elements = valdim * grid_ctrl_count(g);
    if (m <= 0) {
        if (result.single) {
            float* out = static_cast<float*>(result.data);
            for (int64_t e = 0; e < elements; ++e) out[e] = 0.0f;
        } else if (elements > 0) {
            std::memset(result.data, 0, static_cast<size_t>(elements) * sizeof(double));
        }
        return KERNEL_OK;
    }
    if (!grid_has_domain(g)) {
        return KERNEL_SITE_OUTSIDE;
    }
    if (elements == 0) {
        // valdim 0: only the points' check is owed, and the sort's counts
        // (4 bytes per interval) would cost what no result pays for.
        LocateGrid axis[kGridMaxDims];
        for (int32_t j = 0; j < g.dims; ++j) {
            axis[j] = locate_grid(g.tmin[j], g.tmax[j], g.npts[j]);
        }
        return all_points_inside(axis, g.dims, points, m) ? KERNEL_OK : KERNEL_SITE_OUTSIDE;
    }

    AdjointPass a{};
    a.dims = g.dims;
    a.valdim = static_cast<int32_t>(valdim);
    a.m = m;
    a.points = points;
    a.residuals = residuals;
    int64_t step = 1;
    for (int32_t j = 0; j < g.dims; ++j) {
        a.axis[j] = locate_grid(g.tmin[j], g.tmax[j], g.npts[j]);
        a.cstride[j] = step;
        step *= g.npts[j];
    }
    const int32_t last = g.dims - 1;
    a.slab = a.cstride[last];
    a.intervals = g.npts[last] - 3;
    // Buckets of the sort: the intervals of the last axis, each split by
    // the interval along the axis before (taken 2^sub_shift at a time), as
    // many as keep the counts within a few bytes a point.
    a.sub = 1;
    a.sub_shift = 0;
    if (g.dims > 1) {
        const int64_t before = g.npts[last - 1] - 3;
        const int64_t most = m / kPointsPerBucket > a.intervals ? m / kPointsPerBucket : a.intervals;
        while (a.intervals * ((before + (int64_t{1} << a.sub_shift) - 1) >> a.sub_shift) > most) {
            ++a.sub_shift;
        }
        a.sub = static_cast<int32_t>((before + (int64_t{1} << a.sub_shift) - 1) >> a.sub_shift);
    }
    a.buckets = a.intervals * a.sub;
    a.runs = 1;
    for (int32_t j = 1; j + 1 < g.dims; ++j) {
        a.runs *= 4;
    }
    for (int32_t r = 0; r < a.runs; ++r) {
        int64_t offset = 0;
        int32_t rest = r;
        for (int32_t j = 1; j + 1 < g.dims; ++j) {
            offset += static_cast<int64_t>(rest % 4) * a.cstride[j];
            rest /= 4;
        }
        a.run[r] = offset;
    }

    // Batches of the counting sort: scratch within 4 bytes per point.
    const int64_t affordable = m / a.buckets > 1 ? m / a.buckets : 1;
    const int64_t batches = kMinBatches < affordable ? kMinBatches : affordable;
    int64_t batch = round_up((static_cast<int64_t>(m) + batches - 1) / batches, kBlock);
    const int64_t most = INT32_MAX / kBlock * kBlock;
    a.batch = static_cast<int32_t>(batch < most ? batch : most);
    a.batches = static_cast<int32_t>((static_cast<int64_t>(m) + a.batch - 1) / a.batch);

    // Each array starts on a cache line.
    const size_t count_bytes = static_cast<size_t>(a.batches) * static_cast<size_t>(a.buckets) * 4;
    const size_t start_bytes = line_up(8 * (static_cast<size_t>(a.buckets) + 1));
    const size_t point_bytes = line_up(static_cast<size_t>(m) * (points.single ? 4 : 8) * g.dims);
    const size_t residual_bytes = line_up(static_cast<size_t>(m) * (residuals.single ? 4 : 8) * valdim);
    const size_t last_bytes = line_up(4 * static_cast<size_t>(m));
    char* block = static_cast<char*>(
        scratch_alloc(start_bytes + point_bytes + residual_bytes + last_bytes + count_bytes));
    if (block == nullptr) {
        return KERNEL_NO_MEMORY;
    }
    char* at = block;
    a.start = reinterpret_cast<int64_t*>(at);
    at += start_bytes;
    a.sorted_points = RealData{at, points.single};
    at += point_bytes;
    a.sorted_residuals = RealData{at, residuals.single};
    at += residual_bytes;
    a.last_k = reinterpret_cast<int32_t*>(at);
    at += last_bytes;
    a.counts = reinterpret_cast<uint32_t*>(at);

    const bool team = site_team_pays(m);
    const AdjointVersion version = adjoint_version(isa);
    if (!version.sort_points(a, team)) {
        scratch_free(block);
        return KERNEL_SITE_OUTSIDE;
    }

    double* sums = result.single ? static_cast<double*>(scratch_alloc(static_cast<size_t>(elements) * sizeof(double)))
                                 : static_cast<double*>(result.data);
    if (sums == nullptr) {
        scratch_free(block);
        return KERNEL_NO_MEMORY;
    }
    a.sums = sums;
    cut_regions(a, g.npts[last]);
    version.sum_regions(a, team);
    if (result.single) {
        round_into(sums, static_cast<float*>(result.data), elements, team);
        scratch_free(sums);
    }
    scratch_free(block);
    return KERNEL_OK;
}
