#include "fit/fit_reduce.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/basis.h"
#include "core/isa.h"
#include "core/locate.h"
#include "core/parallel.h"
#include "fit/givens.h"

namespace {

// A run of sites in one interval (sorted sites make long runs) is reduced
// in one go: the run's rows are stacked under the interval's triangle and
// the stack is brought back to triangular form by four Householder
// reflections, one square root and one division per column for the whole
// run instead of per site, in loops over the run that vectorize.
constexpr int kRunSites = 8;  // shorter runs go site by site

struct SiteScan {
    int64_t first_outside;   // 0-based, n if none
    int64_t outside;
    int64_t first_bad_sample;
};

constexpr int kSample = 1024;
constexpr int kBlock = 256;

// Scratch of one reducing thread: a sample row, a block of rows and a
// block of gathered sites, weights and samples.
inline int64_t thread_scratch(int32_t valdim)
{
    return valdim + (4 + static_cast<int64_t>(valdim)) * kBlock + (2 + static_cast<int64_t>(valdim)) * kBlock;
}

// Sites of a share sorted by interval at a time, when they come in any
// order: enough for runs of about kBucketSites / intervals sites.
constexpr int64_t kBucketSites = 65536;

// Indices of one share's sort: a key and a place per site, and the
// intervals' bounds.
inline int64_t bucket_indices(int64_t intervals) { return 2 * kBucketSites + intervals + 1; }

#define QUVO_KERNEL_BODY "fit/reduce_body.h"
#include "core/isa_versions.h"

using ReduceRange = SiteScan (*)(const FitProblem&, const FitShape&, const LocateGrid&, double, double,
                                 double*, int64_t, int64_t, int64_t, int64_t, bool, double*);

ReduceRange reduce_range_for(int32_t isa)
{
#if QUVO_AVX2_VERSION
    if (kernel_isa_resolve(isa) == KERNEL_ISA_AVX2) {
        return isa_avx2::reduce_range;
    }
#endif
    (void)isa;
    return isa_default::reduce_range;
}

using ReduceShare = SiteScan (*)(const FitProblem&, const FitShape&, const LocateGrid&, double, double,
                                 double*, int64_t, int64_t, double*, int64_t*);

ReduceShare reduce_share_for(int32_t isa)
{
#if QUVO_AVX2_VERSION
    if (kernel_isa_resolve(isa) == KERNEL_ISA_AVX2) {
        return isa_avx2::reduce_share;
    }
#endif
    (void)isa;
    return isa_default::reduce_share;
}

using isa_default::add_site;
using isa_default::site_interval;

// Splits the intervals among the team so that each thread meets about as
// many sites, judged from an even sample of them.
void interval_bounds(const FitProblem& p, const LocateGrid& g, const FitShape& s, int team,
                     int64_t* bounds)
{
    int64_t sample[kSample];
    int count = 0;
    const int64_t step = std::max<int64_t>(1, p.n / kSample);
    for (int64_t i = 0; i < p.n && count < kSample; i += step) {
        double u;
        const int64_t k = site_interval(g, s, p.sites[i], u);
        if (k >= 0) {
            sample[count++] = k;
        }
    }
    std::sort(sample, sample + count);
    bounds[0] = 0;
    for (int j = 1; j < team; ++j) {
        bounds[j] = count > 0 ? sample[(static_cast<int64_t>(count) * j) / team] : s.intervals;
        bounds[j] = std::max(bounds[j], bounds[j - 1]);
    }
    bounds[team] = s.intervals;
}

// Sites per interval above which each of kSiteThreads shares of the sites
// (fixed by site index, whatever the team) gets its own records, merged
// afterwards; below it the threads split the intervals instead, each
// scanning every site for its own.
constexpr int64_t kSitesPerIntervalForShares = 32;

// Parts the intervals are split into. Each interval is reduced by one
// part, from every site in order, so any split gives the same records; a
// build without OpenMP makes one pass over the sites instead of four.
#if defined(_OPENMP)
constexpr int kIntervalParts = kSiteThreads;
#else
constexpr int kIntervalParts = 1;
#endif

bool reduce_by_shares(int64_t n, int64_t intervals)
{
    return site_team_pays(n) && n >= kSitesPerIntervalForShares * intervals;
}

// Whether the shares sort their sites by interval when they come in any
// order: where a chunk gives each interval kRunSites sites on average.
bool shares_sort(int64_t n, int64_t intervals)
{
    return reduce_by_shares(n, intervals) && intervals * kRunSites <= kBucketSites;
}

// scratch holds kSiteThreads * thread_scratch(valdim) doubles; extra, when
// reducing by shares, (kSiteThreads - 1) record sets, zeroed; buckets, when
// the shares sort (shares_sort), kSiteThreads * bucket_indices(intervals)
// indices, zeroed, and null otherwise.
//
// Every loop hands out fixed parts, each working in the scratch of its own
// index: what a part computes does not depend on the team the runtime
// gives, and a build without OpenMP runs the same parts one after another.
SiteScan reduce_sites(const FitProblem& p, const FitShape& s, double inv_wmax, double ys,
                      double* records, double* extra, double* scratch, int64_t* buckets, int32_t isa)
{
    const ReduceRange reduce_range = reduce_range_for(isa);
    const ReduceShare reduce_share = reduce_share_for(isa);
    const LocateGrid g = locate_grid(p.tmin, p.tmax, p.npts);
    const int32_t valdim = p.valdim;
    const int64_t stride = record_stride(valdim);
    const int64_t per_thread = thread_scratch(valdim);
    SiteScan scan[kSiteThreads];
    int parts = 1;

    if (extra != nullptr) {
        parts = kSiteThreads;
#pragma omp parallel for num_threads(kSiteThreads) schedule(static, 1)
        for (int j = 0; j < kSiteThreads; ++j) {
            double* into = j == 0 ? records : extra + (j - 1) * s.intervals * stride;
            const int64_t first = p.n * static_cast<int64_t>(j) / kSiteThreads;
            const int64_t end = p.n * static_cast<int64_t>(j + 1) / kSiteThreads;
            scan[j] = reduce_share(p, s, g, inv_wmax, ys, into, first, end, scratch + j * per_thread,
                                   buckets != nullptr ? buckets + j * bucket_indices(s.intervals) : nullptr);
        }
        // Each interval's shares are merged in share order, whichever part
        // holds the interval.
#pragma omp parallel for num_threads(kSiteThreads) schedule(static, 1)
        for (int j = 0; j < kSiteThreads; ++j) {
            const int64_t first = s.intervals * j / kSiteThreads;
            const int64_t end = s.intervals * (j + 1) / kSiteThreads;
            for (int64_t k = first; k < end; ++k) {
                for (int share = 1; share < kSiteThreads; ++share) {
                    merge_record(records + k * stride,
                                 extra + ((share - 1) * s.intervals + k) * stride, valdim,
                                 scratch + j * per_thread);
                }
            }
        }
    } else if (!site_team_pays(p.n)) {
        // One chunk of sites: the calling thread, outside any parallel
        // construct.
        scan[0] = reduce_range(p, s, g, inv_wmax, ys, records, 0, s.intervals, 0, p.n, true, scratch);
    } else {
        parts = kIntervalParts;
        int64_t bounds[kIntervalParts + 1];
        interval_bounds(p, g, s, kIntervalParts, bounds);
#pragma omp parallel for num_threads(kSiteThreads) schedule(static, 1)
        for (int j = 0; j < kIntervalParts; ++j) {
            // Every part sees every site; the first counts those outside.
            scan[j] = reduce_range(p, s, g, inv_wmax, ys, records, bounds[j], bounds[j + 1], 0,
                                   p.n, j == 0, scratch + j * per_thread);
        }
    }
    for (int j = 1; j < parts; ++j) {
        scan[0].first_bad_sample = std::min(scan[0].first_bad_sample, scan[j].first_bad_sample);
        if (scan[j].outside > 0) {
            scan[0].first_outside = std::min(scan[0].first_outside, scan[j].first_outside);
            scan[0].outside += scan[j].outside;
        }
    }
    return scan[0];
}

WeightScan scan_weight_range(const double* w, int64_t first, int64_t end, int64_t n)
{
    WeightScan scan{n, 0, 0.0};
    for (int64_t i = first; i < end; ++i) {
        const double v = w[i];
        if (!(v >= 0.0 && v <= DBL_MAX)) {
            scan.first_bad = std::min(scan.first_bad, i);
        } else if (v > 0.0) {
            ++scan.positive;
            scan.max = std::max(scan.max, v);
        }
    }
    return scan;
}

// Largest |sqrt(w) y| of a site that enters the fit, weights scaled by
// inv_wmax as in the reduction. The sites and samples are known good.
double largest_weighted_sample(const FitProblem& p, double inv_wmax)
{
    double most = 0.0;
    for (int64_t i = 0; i < p.n; ++i) {
        double sw = 1.0;
        if (p.weights != nullptr) {
            const double w = p.weights[i] * inv_wmax;
            if (!(w > 0.0)) {
                continue;
            }
            sw = std::sqrt(w);
        }
        for (int32_t d = 0; d < p.valdim; ++d) {
            most = std::max(most, std::fabs(sw * p.values[i * p.valdim + d]));
        }
    }
    return most;
}

// The sum of the samples' squares must stay well inside the doubles' range:
// residuals and GCV scores are sums of squares, and rotating samples near
// realmax overflows. Outside it the sites are reduced once more with the
// samples scaled by a power of two, which changes no bit of the fit.
constexpr double kLeastEnergy = 1e-240;
constexpr double kMostEnergy = 1e240;
constexpr int kMostSampleShift = 1000;

int32_t sample_shift(double most)
{
    return std::max(-kMostSampleShift, std::min(kMostSampleShift, std::ilogb(most)));
}

// Rows of an interval's triangle whose norm is below kMergedRow times the
// triangle's are what is left of sites that coincide up to rounding (or
// lie within about that fraction of h of each other): entries of rounding
// noise against samples that differ by a residual. Kept, they would pose
// constraints of no precision that a small penalty then honours; dropped,
// their samples join the residual and such sites count as one.
constexpr double kMergedRow = 1e-8;

}  // namespace

WeightScan scan_weights(const double* w, int32_t n)
{
    if (!site_team_pays(n)) {
        return scan_weight_range(w, 0, n, n);
    }
    WeightScan part[kSiteThreads];
#pragma omp parallel for num_threads(kSiteThreads) schedule(static, 1)
    for (int j = 0; j < kSiteThreads; ++j) {
        part[j] = scan_weight_range(w, static_cast<int64_t>(n) * j / kSiteThreads,
                                    static_cast<int64_t>(n) * (j + 1) / kSiteThreads, n);
    }
    for (int j = 1; j < kSiteThreads; ++j) {
        part[0].first_bad = std::min(part[0].first_bad, part[j].first_bad);
        part[0].positive += part[j].positive;
        part[0].max = std::max(part[0].max, part[j].max);
    }
    return part[0];
}

double reduce_scratch_doubles(const FitProblem& p)
{
    const double intervals = static_cast<double>(interval_count(p.npts));
    const double records = intervals * static_cast<double>(record_stride(p.valdim));
    const double shares = reduce_by_shares(p.n, interval_count(p.npts)) ? kSiteThreads - 1.0 : 0.0;
    const double sorts = shares_sort(p.n, interval_count(p.npts))
                             ? kSiteThreads * static_cast<double>(bucket_indices(interval_count(p.npts)))
                             : 0.0;
    return kSiteThreads * static_cast<double>(thread_scratch(p.valdim)) + shares * records + sorts;
}

void merge_record(double* into, const double* from, int32_t valdim, double* row)
{
    const IntervalRecord to = IntervalRecord{into, valdim};
    const ConstIntervalRecord rec = ConstIntervalRecord{from, valdim};
    for (int i = 0; i < 4; ++i) {
        double a[4] = {0.0, 0.0, 0.0, 0.0};
        for (int j = i; j < 4; ++j) {
            a[j] = rec.tri(i, j);
        }
        const double* z = rec.z(i);
        for (int32_t d = 0; d < valdim; ++d) {
            row[d] = z[d];
        }
        add_site(to, a, row);
    }
    to.residual() += rec.residual();
    to.weight_sum() += rec.weight_sum();
    to.count() += rec.count();
}

int32_t reduce_samples(const FitProblem& p, double wmax, FitMemory& memory, double* records,
                       int32_t& shift, FitResult& r, int32_t isa)
{
    const FitShape s = fit_shape(p.npts, p.valdim, p.periodic);
    const int64_t size = s.intervals * record_stride(p.valdim);
    shift = 0;
    const int mark = memory.mark();
    double* scratch = memory.take(kSiteThreads * thread_scratch(p.valdim));
    double* extra = nullptr;
    int64_t* buckets = nullptr;
    if (reduce_by_shares(p.n, s.intervals)) {
        extra = memory.take_zeroed((kSiteThreads - 1) * size);
    }
    if (shares_sort(p.n, s.intervals)) {
        // Zeroed: every place of a share's sort holds a site index from the
        // start (see reduce_share).
        buckets = memory.take_indices(kSiteThreads * bucket_indices(s.intervals), true);
    }
    if (memory.failed) {
        r.status = FIT_NO_MEMORY;
        return r.status;
    }
    const double inv_wmax = 1.0 / wmax;
    const SiteScan scan = reduce_sites(p, s, inv_wmax, 1.0, records, extra, scratch, buckets, isa);
    if (scan.outside > 0) {
        r.status = FIT_SITE_OUTSIDE;
        r.detail1 = scan.first_outside + 1;
        r.detail2 = scan.outside;
    } else if (scan.first_bad_sample < p.n) {
        r.status = FIT_BAD_SAMPLE;
        r.detail1 = scan.first_bad_sample + 1;
    } else {
        const double energy = records_energy(s, records);
        if (!(energy >= kLeastEnergy && energy <= kMostEnergy)) {
            const double most = largest_weighted_sample(p, inv_wmax);
            if (most > 0.0) {
                shift = sample_shift(most);
                std::fill(records, records + size, 0.0);
                if (extra != nullptr) {
                    std::fill(extra, extra + (kSiteThreads - 1) * size, 0.0);
                }
                reduce_sites(p, s, inv_wmax, std::ldexp(1.0, -shift), records, extra, scratch, buckets, isa);
            }
        }
    }
    memory.release_to(mark);
    return r.status;
}

double records_energy(const FitShape& s, const double* records)
{
    // As the residual of x = 0 is summed: each interval's rest, then the
    // rows' |Z - T 0|^2.
    const int32_t valdim = s.layout.nrhs;
    double total = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const ConstIntervalRecord rec = record_at(records, valdim, k);
        total += rec.residual();
        for (int i = 0; i < 4; ++i) {
            const double* z = rec.z(i);
            for (int32_t d = 0; d < valdim; ++d) {
                double r = z[d];
                for (int j = i; j < 4; ++j) {
                    r -= rec.tri(i, j) * 0.0;
                }
                total += r * r;
            }
        }
    }
    return total;
}

void normalise_state(FitState& state)
{
    const FitShape s = fit_shape(state.npts, state.valdim, state.periodic);
    const double energy = records_energy(s, state.records);
    if (energy >= kLeastEnergy && energy <= kMostEnergy) {
        return;
    }
    double most = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const ConstIntervalRecord rec = record_at(static_cast<const double*>(state.records), state.valdim, k);
        const double* z = rec.samples();
        for (int64_t e = 0; e < 4 * static_cast<int64_t>(state.valdim); ++e) {
            most = std::max(most, std::fabs(z[e]));
        }
        most = std::max(most, std::sqrt(rec.residual()));
    }
    if (!(most > 0.0 && most <= DBL_MAX)) {
        return;
    }
    const int32_t by = sample_shift(most);
    const int32_t target = std::max(-2 * kMostSampleShift, std::min(2 * kMostSampleShift, state.shift + by));
    rescale_state(state, state.wmax, target);
}

void rescale_state(FitState& state, double wmax, int32_t shift)
{
    const FitShape s = fit_shape(state.npts, state.valdim, state.periodic);
    const double ratio = state.wmax < wmax ? state.wmax / wmax : 1.0;
    const double root = std::sqrt(ratio);
    const int32_t down = state.shift - shift;  // samples move by 2^down
    if (ratio == 1.0 && down == 0) {
        return;
    }
    for (int64_t k = 0; k < s.intervals; ++k) {
        const IntervalRecord rec = record_at(state.records, state.valdim, k);
        double* t = rec.triangle();
        for (int e = 0; e < record_layout::kTriangle; ++e) {
            t[e] *= root;
        }
        double* z = rec.samples();
        for (int64_t e = 0; e < 4 * static_cast<int64_t>(state.valdim); ++e) {
            z[e] = std::ldexp(z[e] * root, down);
        }
        rec.residual() = std::ldexp(rec.residual() * ratio, 2 * down);
        rec.weight_sum() *= ratio;
    }
    state.wmax = std::max(state.wmax, wmax);
    state.shift = shift;
}

namespace {

// Merges the record in scratch (another state's, at its scales: ratio of
// the weight scales and 2^down of the samples) into record k of into.
void merge_one(FitState& into, int64_t k, double* scratch, double ratio, double root, int32_t down,
               double* row)
{
    const int32_t valdim = into.valdim;
    const int64_t stride = record_stride(valdim);
    if (!(ratio == 1.0 && down == 0)) {
        const IntervalRecord copy{scratch, valdim};
        for (int e = 0; e < record_layout::kTriangle; ++e) {
            copy.triangle()[e] *= root;
        }
        for (int64_t e = 0; e < 4 * static_cast<int64_t>(valdim); ++e) {
            copy.samples()[e] = std::ldexp(copy.samples()[e] * root, down);
        }
        copy.residual() = std::ldexp(copy.residual() * ratio, 2 * down);
        copy.weight_sum() *= ratio;
    }
    const IntervalRecord dst = record_at(into.records, valdim, k);
    if (record_empty(ConstIntervalRecord{dst.base, valdim})) {
        std::copy(scratch, scratch + stride, dst.base);
    } else {
        merge_record(dst.base, scratch, valdim, row);
    }
}

}  // namespace

void merge_state(FitState& into, const FitState& from, double* row)
{
    const double wmax = std::max(into.wmax, from.wmax);
    const int32_t shift = std::max(into.shift, from.shift);
    rescale_state(into, wmax, shift);
    const int64_t m = interval_count(into.npts);
    const int32_t valdim = into.valdim;
    const int64_t stride = record_stride(valdim);
    // The other state's records are read-only: its scales are applied to a
    // copy of each record on its way in.
    const double ratio = from.wmax < wmax ? from.wmax / wmax : 1.0;
    const double root = std::sqrt(ratio);
    const int32_t down = from.shift - shift;
    double* scratch = row + valdim;
    for (int64_t k = 0; k < m; ++k) {
        const ConstIntervalRecord src = record_at(static_cast<const double*>(from.records), valdim, k);
        if (record_empty(src)) {
            continue;
        }
        std::copy(src.base, src.base + stride, scratch);
        merge_one(into, k, scratch, ratio, root, down, row);
    }
    into.wmax = wmax;
    into.shift = shift;
}

void merge_packed_state(FitState& into, double from_wmax, int32_t from_shift, const double* count,
                        const double* wsum, const double* rss, const double* triangles,
                        const double* rhs, double* row)
{
    const double wmax = std::max(into.wmax, from_wmax);
    const int32_t shift = std::max(into.shift, from_shift);
    rescale_state(into, wmax, shift);
    const int64_t m = interval_count(into.npts);
    const int32_t valdim = into.valdim;
    const double ratio = from_wmax < wmax ? from_wmax / wmax : 1.0;
    const double root = std::sqrt(ratio);
    const int32_t down = from_shift - shift;
    double* scratch = row + valdim;
    for (int64_t k = 0; k < m; ++k) {
        if (count[k] == 0.0) {
            continue;
        }
        unpack_records(1, valdim, count + k, wsum + k, rss + k, triangles + k * record_layout::kTriangle,
                       rhs + k * 4 * static_cast<int64_t>(valdim), scratch);
        merge_one(into, k, scratch, ratio, root, down, row);
    }
    into.wmax = wmax;
    into.shift = shift;
}

void drop_merged_rows(const FitShape& s, double* records)
{
    const int32_t valdim = s.layout.nrhs;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const IntervalRecord t = record_at(records, valdim, k);
        double norm2[4] = {0.0, 0.0, 0.0, 0.0};
        double total = 0.0;
        for (int i = 0; i < 4; ++i) {
            for (int j = i; j < 4; ++j) {
                norm2[i] += t.tri(i, j) * t.tri(i, j);
            }
            total += norm2[i];
        }
        for (int i = 1; i < 4; ++i) {
            if (norm2[i] > 0.0 && norm2[i] <= kMergedRow * kMergedRow * total) {
                double* z = t.z(i);
                for (int j = i; j < 4; ++j) {
                    t.tri(i, j) = 0.0;
                }
                for (int32_t d = 0; d < valdim; ++d) {
                    t.residual() += z[d] * z[d];
                    z[d] = 0.0;
                }
            }
        }
    }
}

void pack_records(const double* records, int64_t m, int32_t valdim, double* count, double* wsum,
                  double* rss, double* triangles, double* rhs)
{
    const int64_t nz = 4 * static_cast<int64_t>(valdim);
    for (int64_t k = 0; k < m; ++k) {
        const ConstIntervalRecord rec = record_at(records, valdim, k);
        count[k] = rec.count();
        wsum[k] = rec.weight_sum();
        rss[k] = rec.residual();
        std::copy(rec.triangle(), rec.triangle() + record_layout::kTriangle,
                  triangles + k * record_layout::kTriangle);
        std::copy(rec.samples(), rec.samples() + nz, rhs + k * nz);
    }
}

void unpack_records(int64_t m, int32_t valdim, const double* count, const double* wsum,
                    const double* rss, const double* triangles, const double* rhs, double* records)
{
    const int64_t nz = 4 * static_cast<int64_t>(valdim);
    for (int64_t k = 0; k < m; ++k) {
        const IntervalRecord rec = record_at(records, valdim, k);
        rec.count() = count[k];
        rec.weight_sum() = wsum[k];
        rec.residual() = rss[k];
        std::copy(triangles + k * record_layout::kTriangle, triangles + (k + 1) * record_layout::kTriangle,
                  rec.triangle());
        std::copy(rhs + k * nz, rhs + (k + 1) * nz, rec.samples());
    }
}
