#include "fit/fit_spline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "core/basis.h"
#include "core/locate.h"
#include "core/parallel.h"
#include "core/spline_params.h"
#include "fit/band_factor.h"
#include "fit/givens.h"
#include "fit/wide_factor.h"

namespace {

// ---------------------------------------------------------------------------
// Shape of the problem.

// The unknowns: every control point of an open fit; the npts - 3 free ones
// of a closed fit, ordered so that control points 0, 1, 2 (which the last
// three intervals reach by wrapping) come last and form the border.
struct FitShape {
    int64_t intervals;  // m = npts - 3
    bool periodic;
    BandLayout layout;
};

FitShape fit_shape(int32_t npts, int32_t valdim, bool periodic)
{
    FitShape s;
    s.intervals = interval_count(npts);
    s.periodic = periodic;
    if (periodic) {
        s.layout.ncols = s.intervals;
        s.layout.nborder = static_cast<int32_t>(std::min<int64_t>(kMaxBorder, s.intervals));
    } else {
        s.layout.ncols = npts;
        s.layout.nborder = 0;
    }
    s.layout.nband = s.layout.ncols - s.layout.nborder;
    s.layout.nrhs = valdim;
    return s;
}

// The unknown that control point k + j (0 <= j < 4) of interval k is.
inline int64_t unknown_of(const FitShape& s, int64_t k, int j)
{
    const int64_t point = k + j;
    if (!s.periodic) {
        return point;
    }
    const int64_t m = s.intervals;
    int64_t p = point % m - s.layout.nborder;
    return p < 0 ? p + m : p;
}

// The unknown back to the control point it stands for (the first of its
// copies for a closed fit).
inline int64_t control_point_of(const FitShape& s, int64_t p)
{
    return s.periodic ? (p + s.layout.nborder) % s.intervals : p;
}

// Spreads the coefficients of interval k's control points first .. 3 over a
// factor row: band columns from the lead on, border columns apart. Wrapped
// copies of one unknown (closed fits of fewer than 4 intervals) add up.
void fold_row(const FitShape& s, int64_t k, const double coef[4], int first, int64_t& lead,
              double band[4], double border[3])
{
    const BandLayout& layout = s.layout;
    int64_t p[4];
    lead = layout.nband;
    for (int j = first; j < 4; ++j) {
        p[j] = unknown_of(s, k, j);
        if (p[j] < layout.nband) {
            lead = std::min(lead, p[j]);
        }
    }
    for (int j = 0; j < 4; ++j) {
        band[j] = 0.0;
    }
    for (int b = 0; b < kMaxBorder; ++b) {
        border[b] = 0.0;
    }
    for (int j = first; j < 4; ++j) {
        if (p[j] < layout.nband) {
            band[p[j] - lead] += coef[j];
        } else {
            border[p[j] - layout.nband] += coef[j];
        }
    }
}

// ---------------------------------------------------------------------------
// Reduction of the sites, interval by interval.
//
// Each interval keeps the 4 x 4 upper triangle T of its rows (packed by
// rows), the rotated samples Z (4 rows of valdim), the residual those rows
// leave, and the sum and count of their weights. Rows that meet an interval
// are rotated into its triangle in site order, whichever thread does it, so
// the result does not depend on the team.

constexpr int kTriangle = 10;
constexpr int kRowStart[4] = {0, 4, 7, 9};
constexpr int kResidual = 10;
constexpr int kWeightSum = 11;
constexpr int kCount = 12;
constexpr int kSamples = 13;

inline int64_t record_stride(int32_t valdim) { return kSamples + 4 * static_cast<int64_t>(valdim); }

// Rotates one site's row a (weighted basis values) and samples b into the
// interval's record.
inline void add_site(double* record, int32_t valdim, double a[4], double* b)
{
    double* z = record + kSamples;
    for (int i = 0; i < 4; ++i) {
        const double ai = a[i];
        if (ai == 0.0) {
            continue;
        }
        double* row = record + kRowStart[i];
        const Rotation g = make_rotation(row[0], ai);
        for (int j = i + 1; j < 4; ++j) {
            rotate(g, row[j - i], a[j]);
        }
        double* zi = z + i * valdim;
        for (int32_t d = 0; d < valdim; ++d) {
            rotate(g, zi[d], b[d]);
        }
    }
    double rest = 0.0;
    for (int32_t d = 0; d < valdim; ++d) {
        rest += b[d] * b[d];
    }
    record[kResidual] += rest;
}

// A run of sites in one interval (sorted sites make long runs) is reduced
// in one go: the run's rows are stacked under the interval's triangle and
// the stack is brought back to triangular form by four Householder
// reflections, one square root and one division per column for the whole
// run instead of per site, in loops over the run that vectorize.
constexpr int kRunSites = 8;  // shorter runs go site by site

// sum x[i] y[i] in four interleaved partial sums, combined in a fixed
// order: the same bits on every machine, without one long chain of adds.
inline double dot_run(const double* x, const double* y, int n)
{
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s[0] += x[i] * y[i];
        s[1] += x[i + 1] * y[i + 1];
        s[2] += x[i + 2] * y[i + 2];
        s[3] += x[i + 3] * y[i + 3];
    }
    for (int k = 0; i < n; ++i, ++k) {
        s[k] += x[i] * y[i];
    }
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// rows: (4 + valdim) columns of count entries each, column c at rows + c *
// count: the weighted basis values, then the weighted samples. Used up;
// sample is scratch of valdim.
void add_run(double* record, int32_t valdim, double* rows, int count, double* sample)
{
    double* z = record + kSamples;
    const int ncols = 4 + valdim;
    for (int j = 0; j < 4; ++j) {
        double* x = rows + j * count;
        double* diag = record + kRowStart[j];
        const double tail = dot_run(x, x, count);
        const double d = diag[0];
        const double norm = std::sqrt(d * d + tail);
        if (!(tail >= DBL_MIN && norm <= DBL_MAX)) {
            bool empty = true;
            for (int i = 0; i < count; ++i) {
                empty = empty && x[i] == 0.0;
            }
            if (empty) {
                continue;  // nothing below the diagonal: the column is done
            }
            // Squares out of range: rotate the rest of the run's rows in
            // one by one (their columns before j are already gone).
            for (int i = 0; i < count; ++i) {
                double a[4] = {0.0, 0.0, 0.0, 0.0};
                for (int c = j; c < 4; ++c) {
                    a[c] = rows[c * count + i];
                }
                for (int32_t e = 0; e < valdim; ++e) {
                    sample[e] = rows[(4 + e) * count + i];
                }
                add_site(record, valdim, a, sample);
            }
            return;
        }
        // Reflector v = (d + norm, x) maps (d, x) to (-norm, 0); negated
        // afterwards so that the diagonal stays nonnegative.
        const double v0 = d + norm;   // d >= 0: no cancellation
        const double beta = v0 * norm;  // v'v / 2
        for (int c = j + 1; c < ncols; ++c) {
            double* y = rows + c * count;
            double* top = c < 4 ? diag + (c - j) : z + j * valdim + (c - 4);
            const double dot = v0 * top[0] + dot_run(x, y, count);
            const double f = dot / beta;
            top[0] = -(top[0] - f * v0);
            for (int i = 0; i < count; ++i) {
                y[i] -= f * x[i];
            }
        }
        diag[0] = norm;
    }
    double rest = 0.0;
    for (int c = 4; c < ncols; ++c) {
        const double* y = rows + c * count;
        rest += dot_run(y, y, count);
    }
    record[kResidual] += rest;
}

// Interval and local parameter of a site of a closed fit: any finite site,
// wrapped into the period. Returns false for a site that is not finite.
inline bool locate_wrapped(const LocateGrid& g, int64_t m, double t, double& u, int64_t& k)
{
    if (!std::isfinite(t)) {
        return false;
    }
    double q = (t - g.tmin) / g.h;
    if (!std::isfinite(q)) {
        // So far out that its count of knot spacings overflows: wrapped
        // by the period first (fmod is exact), then counted.
        const double period = g.tmax - g.tmin;
        double d = std::fmod(std::fmod(t, period) - std::fmod(g.tmin, period), period);
        if (d < 0.0) {
            d += period;
        }
        q = d / g.h;
    }
    const double whole = std::floor(q);
    u = q - whole;  // in [0, 1]; 1 only where q + 1 rounds up, the same point
    double r = std::fmod(whole, static_cast<double>(m));
    if (r < 0.0) {
        r += static_cast<double>(m);
    }
    k = static_cast<int64_t>(r);
    if (k >= m) {  // r rounded up to m
        k -= m;
    }
    return true;
}

// Interval of a site, or -1 for a site outside the domain (or not finite).
inline int64_t site_interval(const LocateGrid& g, const FitShape& s, double t, double& u)
{
    if (s.periodic) {
        int64_t k;
        return locate_wrapped(g, s.intervals, t, u, k) ? k : -1;
    }
    int32_t k;
    locate_one(g, t, u, k);
    end_last_interval(g, t, k, u);
    return (k >= 0 && k < g.m) ? k : -1;
}

struct SiteScan {
    int64_t first_outside;   // 0-based, n if none
    int64_t outside;
    int64_t first_bad_sample;
};

constexpr int kSample = 1024;
constexpr int kBlock = 256;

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

// Scratch of one reducing thread: a sample row and a run of rows.
inline int64_t thread_scratch(int32_t valdim) { return valdim + (4 + static_cast<int64_t>(valdim)) * kBlock; }

// Reduces sites first .. end - 1 whose interval lies in [lo, hi) into the
// records; sites outside the domain are counted when count_outside is set.
// The weighted samples are multiplied by ys, a power of two (1 unless the
// samples' squares leave the doubles' range).
SiteScan reduce_range(const FitProblem& p, const FitShape& s, const LocateGrid& g,
                      double inv_wmax, double ys, double* records, int64_t lo, int64_t hi,
                      int64_t first, int64_t end, bool count_outside, double* scratch)
{
    const int32_t valdim = p.valdim;
    const int64_t stride = record_stride(valdim);
    SiteScan mine{p.n, 0, p.n};
    double* b = scratch;
    double* run = b + valdim;  // (4 + valdim) x kBlock
    double u[kBlock];
    int64_t k[kBlock];
    // The block's sites that go into the records, in site order.
    int64_t pick[kBlock];
    int64_t pick_k[kBlock];
    double pick_u[kBlock];
    double pick_sw[kBlock];
    double pick_w[kBlock];
    for (int64_t start = first; start < end; start += kBlock) {
        const int count = static_cast<int>(std::min<int64_t>(kBlock, end - start));
        for (int i = 0; i < count; ++i) {
            k[i] = site_interval(g, s, p.sites[start + i], u[i]);
        }
        int picked = 0;
        for (int i = 0; i < count; ++i) {
            const int64_t site = start + i;
            if (k[i] < 0) {
                if (count_outside) {
                    mine.first_outside = std::min(mine.first_outside, site);
                    ++mine.outside;
                }
                continue;
            }
            if (k[i] < lo || k[i] >= hi) {
                continue;
            }
            // 0 * y is 0 for every finite y and NaN otherwise.
            const double* y = p.values + site * valdim;
            double probe = 0.0;
            for (int32_t d = 0; d < valdim; ++d) {
                probe += 0.0 * y[d];
            }
            if (probe != 0.0) {
                mine.first_bad_sample = std::min(mine.first_bad_sample, site);
                continue;
            }
            double w = 1.0;
            if (p.weights != nullptr) {
                w = p.weights[site] * inv_wmax;
                if (!(w > 0.0)) {
                    continue;
                }
            }
            pick[picked] = site;
            pick_k[picked] = k[i];
            pick_u[picked] = u[i];
            pick_w[picked] = w;
            pick_sw[picked] = p.weights != nullptr ? std::sqrt(w) : 1.0;
            ++picked;
        }
        for (int i = 0; i < picked;) {
            // A run is consecutive sites of one interval: sites that other
            // threads take or that are skipped end it, so the runs, and
            // with them the bits, do not depend on how the intervals are
            // split among the threads.
            int stop = i + 1;
            while (stop < picked && pick_k[stop] == pick_k[i] && pick[stop] == pick[stop - 1] + 1) {
                ++stop;
            }
            double* record = records + pick_k[i] * stride;
            if (stop - i >= kRunSites) {
                const int count = stop - i;
                for (int j = 0; j < count; ++j) {
                    BasisWeights bw;
                    basis_d0(pick_u[i + j], bw);
                    const double sw = pick_sw[i + j];
                    for (int c = 0; c < 4; ++c) {
                        run[c * count + j] = sw * bw.w[c];
                    }
                    const double* y = p.values + pick[i + j] * valdim;
                    for (int32_t d = 0; d < valdim; ++d) {
                        run[(4 + d) * count + j] = (sw * y[d]) * ys;
                    }
                }
                add_run(record, valdim, run, count, b);
            } else {
                for (int j = i; j < stop; ++j) {
                    BasisWeights bw;
                    basis_d0(pick_u[j], bw);
                    const double sw = pick_sw[j];
                    double a[4] = {sw * bw.w[0], sw * bw.w[1], sw * bw.w[2], sw * bw.w[3]};
                    const double* y = p.values + pick[j] * valdim;
                    for (int32_t d = 0; d < valdim; ++d) {
                        b[d] = (sw * y[d]) * ys;
                    }
                    add_site(record, valdim, a, b);
                }
            }
            for (int j = i; j < stop; ++j) {
                record[kWeightSum] += pick_w[j];
            }
            record[kCount] += static_cast<double>(stop - i);
            i = stop;
        }
    }
    return mine;
}

// Rotates the rows of record from into record into: the two then hold the
// reduction of both sets of sites.
void merge_record(double* into, const double* from, int32_t valdim, double* row)
{
    for (int i = 0; i < 4; ++i) {
        double a[4] = {0.0, 0.0, 0.0, 0.0};
        for (int j = i; j < 4; ++j) {
            a[j] = from[kRowStart[i] + j - i];
        }
        for (int32_t d = 0; d < valdim; ++d) {
            row[d] = from[kSamples + i * valdim + d];
        }
        add_site(into, valdim, a, row);
    }
    into[kResidual] += from[kResidual];
    into[kWeightSum] += from[kWeightSum];
    into[kCount] += from[kCount];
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

// scratch holds kSiteThreads * thread_scratch(valdim) doubles; extra, when
// reducing by shares, (kSiteThreads - 1) record sets, zeroed.
//
// Every loop hands out fixed parts, each working in the scratch of its own
// index: what a part computes does not depend on the team the runtime
// gives, and a build without OpenMP runs the same parts one after another.
SiteScan reduce_sites(const FitProblem& p, const FitShape& s, double inv_wmax, double ys,
                      double* records, double* extra, double* scratch)
{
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
            scan[j] = reduce_range(p, s, g, inv_wmax, ys, into, 0, s.intervals, first, end, true,
                                   scratch + j * per_thread);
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

// Rows of an interval's triangle whose norm is below kMergedRow times the
// triangle's are what is left of sites that coincide up to rounding (or
// lie within about that fraction of h of each other): entries of rounding
// noise against samples that differ by a residual. Kept, they would pose
// constraints of no precision that a small penalty then honours; dropped,
// their samples join the residual and such sites count as one.
constexpr double kMergedRow = 1e-8;

void drop_merged_rows(const FitShape& s, double* records)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t stride = record_stride(valdim);
    for (int64_t k = 0; k < s.intervals; ++k) {
        double* t = records + k * stride;
        double norm2[4] = {0.0, 0.0, 0.0, 0.0};
        double total = 0.0;
        for (int i = 0; i < 4; ++i) {
            for (int j = i; j < 4; ++j) {
                norm2[i] += t[kRowStart[i] + j - i] * t[kRowStart[i] + j - i];
            }
            total += norm2[i];
        }
        for (int i = 1; i < 4; ++i) {
            if (norm2[i] > 0.0 && norm2[i] <= kMergedRow * kMergedRow * total) {
                double* z = t + kSamples + i * valdim;
                for (int j = i; j < 4; ++j) {
                    t[kRowStart[i] + j - i] = 0.0;
                }
                for (int32_t d = 0; d < valdim; ++d) {
                    t[kResidual] += z[d] * z[d];
                    z[d] = 0.0;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The factor of the data and penalty rows for one penalty scale sigma.

// Penalty rows of interval k. With d_k = c_k - 2 c_{k+1} + c_{k+2}, s'' runs
// linearly from d_k / h^2 to d_{k+1} / h^2 over the interval, so its
// integral of s''^2 is (a^2 + ab + b^2) / (3 h^3) with a = d_k, b = d_{k+1};
// a^2 + ab + b^2 = (a + b/2)^2 + (sqrt(3)/2 b)^2. The two rows below are
// those two terms; sigma^2 carries lambda / (3 h^3), so no site coordinate
// enters the penalty.
constexpr double kPenaltyRow0[4] = {1.0, -1.5, 0.0, 0.5};
constexpr double kHalfSqrt3 = 0.8660254037844386;
constexpr double kPenaltyRow1[4] = {0.0, kHalfSqrt3, -2.0 * kHalfSqrt3, kHalfSqrt3};

// Builds the factor; returns the residual of the rows merged (the sites'
// own rest included).
double build_factor(const FitShape& s, const double* records, double sigma, double* factor,
                    double* rhs)
{
    const BandLayout& layout = s.layout;
    const int32_t valdim = layout.nrhs;
    const int64_t stride = record_stride(valdim);
    const int64_t fstride = factor_stride(layout);
    for (int64_t i = 0; i < layout.ncols * fstride; ++i) {
        factor[i] = 0.0;
    }
    double residual = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const double* record = records + k * stride;
        residual += record[kResidual];
        int64_t lead;
        double band[4];
        double border[3];
        if (sigma > 0.0) {
            for (const double* row : {kPenaltyRow0, kPenaltyRow1}) {
                double coef[4];
                for (int j = 0; j < 4; ++j) {
                    coef[j] = sigma * row[j];
                }
                fold_row(s, k, coef, 0, lead, band, border);
                for (int32_t d = 0; d < valdim; ++d) {
                    rhs[d] = 0.0;
                }
                residual += factor_add_row(layout, factor, lead, band, border, rhs);
            }
        }
        for (int i = 0; i < 4; ++i) {
            double coef[4] = {0.0, 0.0, 0.0, 0.0};
            bool any = false;
            for (int j = i; j < 4; ++j) {
                coef[j] = record[kRowStart[i] + j - i];
                any = any || coef[j] != 0.0;
            }
            if (!any) {
                continue;
            }
            fold_row(s, k, coef, i, lead, band, border);
            const double* z = record + kSamples + i * valdim;
            for (int32_t d = 0; d < valdim; ++d) {
                rhs[d] = z[d];
            }
            residual += factor_add_row(layout, factor, lead, band, border, rhs);
        }
    }
    return residual;
}

// Largest Frobenius norm of an interval's triangle: the scale the penalty
// rows are measured against.
double data_scale(const FitShape& s, const double* records)
{
    const int64_t stride = record_stride(s.layout.nrhs);
    double best = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const double* t = records + k * stride;
        double f = 0.0;
        for (int i = 0; i < kTriangle; ++i) {
            f += t[i] * t[i];
        }
        best = std::max(best, f);
    }
    return std::sqrt(best);
}

// The part of the fit the penalty leaves free: the weighted least-squares
// straight line of an open fit, c_j = a + b x_j with x_j = (j - 1) / m (the
// control points of a + b (t - tmin) / (tmax - tmin)), or the weighted mean
// of a closed one (b = 0), reduced from the triangles. free_part receives
// valdim values of a, then valdim of b; row is scratch of valdim. Returns
// the 2-norm condition of that fit (infinite if undetermined).
double fit_free_part(const FitShape& s, const double* records, double* free_part, double* row)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t stride = record_stride(valdim);
    const double m = static_cast<double>(s.intervals);
    double l00 = 0.0;
    double l01 = 0.0;
    double l11 = 0.0;
    double* z0 = free_part;
    double* z1 = free_part + valdim;
    for (int32_t d = 0; d < 2 * valdim; ++d) {
        free_part[d] = 0.0;
    }
    for (int64_t k = 0; k < s.intervals; ++k) {
        const double* t = records + k * stride;
        for (int i = 0; i < 4; ++i) {
            double e0 = 0.0;
            double e1 = 0.0;
            for (int j = i; j < 4; ++j) {
                const double v = t[kRowStart[i] + j - i];
                e0 += v;
                e1 += v * (static_cast<double>(k + j - 1) / m);
            }
            if (s.periodic) {
                e1 = 0.0;
            }
            const double* z = t + kSamples + i * valdim;
            for (int32_t d = 0; d < valdim; ++d) {
                row[d] = z[d];
            }
            if (e0 != 0.0) {
                const Rotation g = make_rotation(l00, e0);
                rotate(g, l01, e1);
                for (int32_t d = 0; d < valdim; ++d) {
                    rotate(g, z0[d], row[d]);
                }
            }
            if (e1 != 0.0) {
                const Rotation g = make_rotation(l11, e1);
                for (int32_t d = 0; d < valdim; ++d) {
                    rotate(g, z1[d], row[d]);
                }
            }
        }
    }
    if (s.periodic) {
        if (!(l00 > 0.0)) {
            return INFINITY;
        }
        for (int32_t d = 0; d < valdim; ++d) {
            z0[d] /= l00;
            z1[d] = 0.0;
        }
        return 1.0;
    }
    const double det = std::fabs(l00 * l11);
    if (!(det > 0.0)) {
        return INFINITY;
    }
    for (int32_t d = 0; d < valdim; ++d) {
        z1[d] /= l11;
        z0[d] = (z0[d] - l01 * z1[d]) / l00;
    }
    const double f2 = l00 * l00 + l01 * l01 + l11 * l11;
    const double big2 = 0.5 * (f2 + std::sqrt(std::max(0.0, (f2 - 2.0 * det) * (f2 + 2.0 * det))));
    return big2 / det;
}

// Value component d of the free part at control point j.
inline double free_part_at(const FitShape& s, const double* free_part, int64_t j, int32_t d)
{
    const int32_t valdim = s.layout.nrhs;
    return free_part[d] + free_part[valdim + d] * (static_cast<double>(j - 1) /
                                                   static_cast<double>(s.intervals));
}

// Subtracts the free part from the samples held in the triangles (Z <- Z -
// T c_free), leaving each interval's rest unchanged. Any penalised fit
// reproduces the free part exactly, so the fit of what remains plus the
// free part is the fit; and what remains has no free part, which the
// penalty rows, however large, then need not resolve against the rounding
// of their own entries.
void deflate_samples(const FitShape& s, double* records, const double* free_part)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t stride = record_stride(valdim);
    for (int64_t k = 0; k < s.intervals; ++k) {
        double* t = records + k * stride;
        for (int i = 0; i < 4; ++i) {
            double* z = t + kSamples + i * valdim;
            for (int32_t d = 0; d < valdim; ++d) {
                double v = z[d];
                for (int j = i; j < 4; ++j) {
                    v -= t[kRowStart[i] + j - i] * free_part_at(s, free_part, k + j, d);
                }
                z[d] = v;
            }
        }
    }
}

// Weighted residual sum of squares of the unknowns x against the sites, from
// the triangles: each interval's rest plus |Z - T x|^2 over its rows.
double residual_of(const FitShape& s, const double* records, const double* x)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t stride = record_stride(valdim);
    double total = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const double* record = records + k * stride;
        total += record[kResidual];
        int64_t p[4];
        for (int j = 0; j < 4; ++j) {
            p[j] = unknown_of(s, k, j);
        }
        for (int i = 0; i < 4; ++i) {
            const double* z = record + kSamples + i * valdim;
            for (int32_t d = 0; d < valdim; ++d) {
                double r = z[d];
                for (int j = i; j < 4; ++j) {
                    r -= record[kRowStart[i] + j - i] * x[p[j] * valdim + d];
                }
                total += r * r;
            }
        }
    }
    return total;
}

// Where both forms below cancel by more than this (their terms' magnitudes
// against the result), the trace is summed row by row instead, as long as
// that, O(ncols^2), stays affordable.
constexpr double kTraceCancellation = 1e6;
constexpr int64_t kExactTraceColumns = 2000;

// trace(A) = sum over data rows a of |a R^-1|^2, each a solve with R' from
// the row's first unknown on: a sum of nonnegative terms, nothing cancels.
// work holds ncols doubles.
double exact_trace(const FitShape& s, const double* records, const double* factor, double* work)
{
    const int64_t stride = record_stride(s.layout.nrhs);
    const int64_t ncols = s.layout.ncols;
    for (int64_t q = 0; q < ncols; ++q) {
        work[q] = 0.0;
    }
    double total = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const double* t = records + k * stride;
        for (int i = 0; i < 4; ++i) {
            int64_t first = ncols;
            for (int j = i; j < 4; ++j) {
                const double v = t[kRowStart[i] + j - i];
                if (v != 0.0) {
                    const int64_t q = unknown_of(s, k, j);
                    work[q] += v;
                    first = std::min(first, q);
                }
            }
            if (first == ncols) {
                continue;
            }
            factor_solve_transposed_vector_from(s.layout, factor, work, first);
            for (int64_t q = first; q < ncols; ++q) {
                total += work[q] * work[q];
                work[q] = 0.0;
            }
        }
    }
    return total;
}

// Trace of the influence matrix A = D S D' (D the data rows, S = (R'R)^-1
// from selected inversion, R'R = D'D + sigma^2 P'P), two ways: the sum over
// intervals of <T'T, S> on the interval's four unknowns, or ncols -
// sigma^2 <P'P, S>. Each is a sum of terms that cancel where S is large in
// a direction its rows barely see (a weak penalty: the first; data of very
// unequal weight: both, less so the second); rounding leaves an error of
// about eps times the sum of the terms' magnitudes, so the form with the
// smaller one is taken, and the result is held to [free, ncols], free being
// the part no penalty touches (2, a closed curve 1, none without penalty).
double influence_trace(const FitShape& s, const double* records, const double* inverse,
                       double sigma, const double* factor, double* work)
{
    const int64_t stride = record_stride(s.layout.nrhs);
    const double ncols = static_cast<double>(s.layout.ncols);
    double by_data = 0.0;
    double data_size = 0.0;
    double by_penalty = 0.0;
    double penalty_size = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const double* t = records + k * stride;
        int64_t p[4];
        for (int j = 0; j < 4; ++j) {
            p[j] = unknown_of(s, k, j);
        }
        for (int a = 0; a < 4; ++a) {
            for (int b = 0; b < 4; ++b) {
                const double entry = selected_inverse_entry(s.layout, inverse, p[a], p[b]);
                // (T'T)(a, b): rows i <= min(a, b) of T
                double g = 0.0;
                for (int i = 0; i <= std::min(a, b); ++i) {
                    g += t[kRowStart[i] + a - i] * t[kRowStart[i] + b - i];
                }
                by_data += g * entry;
                data_size += std::fabs(g * entry);
                const double q = kPenaltyRow0[a] * kPenaltyRow0[b] + kPenaltyRow1[a] * kPenaltyRow1[b];
                by_penalty += q * entry;
                penalty_size += std::fabs(q * entry);
            }
        }
    }
    if (!(sigma > 0.0)) {
        // An accepted fit without penalty projects onto all its unknowns:
        // the trace is their count, which the sum only blurs by about
        // cond^2 eps.
        return ncols;
    }
    const double sigma2 = sigma * sigma;
    const bool penalty_form = sigma2 * penalty_size < data_size;
    double edf = penalty_form ? ncols - sigma2 * by_penalty : by_data;
    const double size = penalty_form ? sigma2 * penalty_size : data_size;
    if (size > kTraceCancellation * std::max(1.0, std::fabs(edf)) &&
        s.layout.ncols <= kExactTraceColumns && work != nullptr) {
        edf = exact_trace(s, records, factor, work);
    }
    const double free = s.periodic ? 1.0 : 2.0;
    return std::min(std::max(edf, std::min(free, ncols)), ncols);
}

// ---------------------------------------------------------------------------

struct Scratch {
    double* records;
    double* factor;
    double* x;
    double* best_x;
    double* work;
    double* inverse;
    double* rhs;
    double* free_part;
};

struct Evaluation {
    double residual;  // weighted RSS, weights scaled by 1 / wmax
    double edf;
    double score;     // n * RSS / (n - edf)^2, same scale
};

// Factor, solve and judge one penalty scale; x holds the unknowns.
Evaluation evaluate(const FitShape& s, const Scratch& w, double sigma, double nsites, bool judge)
{
    build_factor(s, w.records, sigma, w.factor, w.rhs);
    factor_solve(s.layout, w.factor, w.x);
    Evaluation e{0.0, 0.0, INFINITY};
    if (judge) {
        e.residual = residual_of(s, w.records, w.x);
        factor_selected_inverse(s.layout, w.factor, w.inverse);
        e.edf = influence_trace(s, w.records, w.inverse, sigma, w.factor, w.work);
        const double dof = nsites - e.edf;
        if (dof > 0.0) {
            e.score = nsites * e.residual / (dof * dof);
        }
    }
    return e;
}

struct GcvChoice {
    double log_rho;
    Evaluation e;
};

// Minimises the GCV score over log10 rho (rho^2 scales lambda): a grid of
// two points per decade of rho over the range where the penalty goes from
// negligible (rho^2 = 1e-8 against data rows of norm at most 1) to
// dominant (beyond m^4, the inverse of the penalty's smallest nonzero
// eigenvalue, about (pi / m)^4), then golden-section search between the
// neighbours of the best grid point, down to 1e-3 in log10 rho.
GcvChoice choose_by_gcv(const FitShape& s, const Scratch& w, double scale, double nsites)
{
    const int64_t nx = s.layout.ncols * s.layout.nrhs;
    const double lo = -4.0;
    const double hi = std::min(std::log10(kRhoHigh),
                               2.0 * std::log10(static_cast<double>(s.intervals) + 1.0) + 2.0);
    const int steps = static_cast<int>(std::ceil((hi - lo) * 2.0));
    auto at = [&](double x) {
        return evaluate(s, w, scale * std::pow(10.0, x), nsites, true);
    };
    GcvChoice best{lo, {0.0, 0.0, INFINITY}};
    int best_i = -1;
    auto keep = [&](double x, const Evaluation& e) {
        if (e.score < best.e.score) {
            best = {x, e};
            std::copy(w.x, w.x + nx, w.best_x);
            return true;
        }
        return false;
    };
    for (int i = 0; i <= steps; ++i) {
        const double x = lo + (hi - lo) * i / steps;
        if (keep(x, at(x))) {
            best_i = i;
        }
    }
    if (best_i < 0) {  // no finite score anywhere: keep the smoothest fit
        best.log_rho = hi;
        best.e = at(hi);
        std::copy(w.x, w.x + nx, w.best_x);
        return best;
    }
    double a = lo + (hi - lo) * std::max(0, best_i - 1) / steps;
    double b = lo + (hi - lo) * std::min(steps, best_i + 1) / steps;
    const double ratio = 0.6180339887498949;
    double x1 = b - ratio * (b - a);
    double x2 = a + ratio * (b - a);
    Evaluation e1 = at(x1);
    keep(x1, e1);
    Evaluation e2 = at(x2);
    keep(x2, e2);
    while (b - a > 1e-3) {
        if (e1.score <= e2.score) {
            b = x2;
            x2 = x1;
            e2 = e1;
            x1 = b - ratio * (b - a);
            e1 = at(x1);
            keep(x1, e1);
        } else {
            a = x1;
            x1 = x2;
            e1 = e2;
            x2 = a + ratio * (b - a);
            e2 = at(x2);
            keep(x2, e2);
        }
    }
    return best;
}

// The samples' scale, which the sensitivity check moves them by 2^-26 of:
// the largest rotated sample against the data's scale or the free part's
// line at either end, whichever is larger.
double sample_size(const FitShape& s, const double* records, const double* free_part)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t stride = record_stride(valdim);
    const int64_t nz = 4 * static_cast<int64_t>(valdim);
    double zmax = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const double* z = records + k * stride + kSamples;
        for (int64_t e = 0; e < nz; ++e) {
            zmax = std::max(zmax, std::fabs(z[e]));
        }
    }
    double size = zmax / std::max(data_scale(s, records), DBL_MIN);
    for (int32_t d = 0; d < valdim; ++d) {
        size = std::max(size, std::fabs(free_part_at(s, free_part, 0, d)));
        size = std::max(size, std::fabs(free_part_at(s, free_part, s.layout.ncols + 2, d)));
    }
    return size;
}

// Moves every rotated sample by zstep in a fixed pattern of signs, keeping
// the samples in saved (intervals x 4 valdim); restore_samples puts them
// back.
void move_samples(const FitShape& s, double* records, double zstep, double* saved)
{
    const int64_t stride = record_stride(s.layout.nrhs);
    const int64_t nz = 4 * static_cast<int64_t>(s.layout.nrhs);
    for (int64_t k = 0; k < s.intervals; ++k) {
        double* z = records + k * stride + kSamples;
        for (int64_t e = 0; e < nz; ++e) {
            saved[k * nz + e] = z[e];
            // A sign from the bits of the position: reproducible, without
            // structure the fit could follow.
            const uint64_t h = static_cast<uint64_t>(k * nz + e) * 0x9E3779B97F4A7C15ull;
            z[e] += (h >> 63) != 0 ? zstep : -zstep;
        }
    }
}

void restore_samples(const FitShape& s, double* records, const double* saved)
{
    const int64_t stride = record_stride(s.layout.nrhs);
    const int64_t nz = 4 * static_cast<int64_t>(s.layout.nrhs);
    for (int64_t k = 0; k < s.intervals; ++k) {
        double* z = records + k * stride + kSamples;
        for (int64_t e = 0; e < nz; ++e) {
            z[e] = saved[k * nz + e];
        }
    }
}

// Largest change between two sets of the unknowns, per unit of step.
double change_per_step(const FitShape& s, const double* x, const double* moved, double step)
{
    double change = 0.0;
    for (int64_t q = 0; q < s.layout.ncols * s.layout.nrhs; ++q) {
        change = std::max(change, std::fabs(moved[q] - x[q]));
    }
    return change / step;
}

// Change of the control points per change of the samples, both relative
// to the samples' scale, from one solve with every rotated sample moved by
// 2^-26 of that scale in a fixed pattern of signs. x are the unknowns of
// the fit (without the free part, which the samples in the records no
// longer hold); the free part gives the samples' scale its line. The
// records come back unchanged; factor and rhs scratch are overwritten.
double perturbed_sensitivity(const FitShape& s, const Scratch& w, double sigma, const double* x,
                             const double* free_part)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t nz = 4 * static_cast<int64_t>(valdim);
    double* saved = static_cast<double*>(std::malloc(sizeof(double) * s.intervals * nz));
    double* moved = static_cast<double*>(std::malloc(sizeof(double) * s.layout.ncols * valdim));
    if (saved == nullptr || moved == nullptr) {
        std::free(saved);
        std::free(moved);
        return INFINITY;  // refuse rather than guess
    }
    const double size = sample_size(s, w.records, free_part);
    if (!(size > 0.0)) {
        std::free(saved);
        std::free(moved);
        return 0.0;
    }
    const double step = size / 67108864.0;
    move_samples(s, w.records, step * data_scale(s, w.records), saved);
    build_factor(s, w.records, sigma, w.factor, w.rhs);
    factor_solve(s.layout, w.factor, moved);
    restore_samples(s, w.records, saved);
    const double sensitivity = change_per_step(s, x, moved, step);
    std::free(saved);
    std::free(moved);
    return sensitivity;
}

// ---------------------------------------------------------------------------
// The fit of a weak penalty.
//
// Where the data leave control points undetermined, the factor of data and
// penalty rows meets the penalty's small pivots where elimination in knot
// order finds them, after rows whose triangle is about as ill-conditioned
// as those pivots are small (with a site at every knot, the freedom of the
// first end's slope and curvature is reached only after rows whose
// condition grows like 1 / rho): its solve is off by about eps / rho.
// Below kRhoWeak such a fit is refined on the augmented system of its rows
// with that one factor (weak_refined_solve): each step gains about
// eps / rho, and the steps settle on the minimiser the rows define, to
// the accuracy the fit's own condition allows. The factor has no border: a
// closed curve takes its unknowns in the order 0, m - 1, 1, m - 2, 2, ...,
// which turns its cyclic band into a plain one twice as wide (unknowns a
// cyclic distance d apart lie at most 2d apart); a border would gather the
// rounding of every row's residual into rows of the penalty's size. Below
// kRhoWeakFloor the fit is held: it differs from the limit there by less
// than the rounding of any fit the condition bound accepts. The trace of
// the influence matrix comes from the constrained form of the same
// minimum (weak_trace), whose condition does not grow as rho shrinks.

constexpr int kRefineSteps = 6;

// Place of control point `point` (0 <= point < unknowns) in that order.
inline int64_t weak_position(const FitShape& s, int64_t point)
{
    if (!s.periodic) {
        return point;
    }
    return 2 * point <= s.intervals - 1 ? 2 * point : 2 * (s.intervals - point) - 1;
}

inline int64_t weak_place(const FitShape& s, int64_t k, int j)
{
    return weak_position(s, s.periodic ? (k + j) % s.intervals : k + j);
}

// The widths: the rows of an interval span row_width places, the penalty
// couples places up to reach apart, and the constrained system's rows
// (below) span system_width.
struct WeakWidths {
    int32_t row_width;
    int32_t reach;
    int32_t system_width;
};

inline WeakWidths weak_widths(const FitShape& s)
{
    const int32_t reach = s.periodic ? 6 : 3;
    return WeakWidths{reach + 1, reach, 4 * reach + 1};
}

// The intervals in order of the last place they reach, which the factor
// takes its rows in. order holds intervals + places + 1 int64.
void weak_interval_order(const FitShape& s, int64_t places, int64_t* order)
{
    int64_t* start = order + s.intervals;
    std::fill(start, start + places + 1, 0);
    auto last_place = [&](int64_t k) {
        int64_t most = 0;
        for (int j = 0; j < 4; ++j) {
            most = std::max(most, weak_place(s, k, j));
        }
        return most;
    };
    for (int64_t k = 0; k < s.intervals; ++k) {
        ++start[last_place(k) + 1];
    }
    for (int64_t q = 0; q < places; ++q) {
        start[q + 1] += start[q];
    }
    for (int64_t k = 0; k < s.intervals; ++k) {
        order[start[last_place(k)]++] = k;
    }
}

// Visits the rows of the fit at the places in the factor's order: each
// interval's penalty rows (with sigma > 0; z null) and the nonzero rows of
// its triangle (z the row's rotated samples), as f(i, coef, first, place,
// z): the row's index, the coefficients of the interval's control points
// first .. 3 and their places.
template <class F>
void for_each_weak_row(const FitShape& s, const double* records, double sigma, const int64_t* order, F f)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t stride = record_stride(valdim);
    int64_t index = 0;
    for (int64_t i = 0; i < s.intervals; ++i) {
        const int64_t k = order[i];
        const double* record = records + k * stride;
        int64_t place[4];
        for (int j = 0; j < 4; ++j) {
            place[j] = weak_place(s, k, j);
        }
        if (sigma > 0.0) {
            for (const double* penalty : {kPenaltyRow0, kPenaltyRow1}) {
                double coef[4];
                for (int j = 0; j < 4; ++j) {
                    coef[j] = sigma * penalty[j];
                }
                f(index++, coef, 0, place, static_cast<const double*>(nullptr));
            }
        }
        for (int r = 0; r < 4; ++r) {
            double coef[4] = {0.0, 0.0, 0.0, 0.0};
            bool any = false;
            for (int j = r; j < 4; ++j) {
                coef[j] = record[kRowStart[r] + j - r];
                any = any || coef[j] != 0.0;
            }
            if (any) {
                f(index++, coef, r, place, record + kSamples + r * valdim);
            }
        }
    }
}

// The first place a row reaches.
inline int64_t weak_lead(const int64_t* place, int first)
{
    int64_t lead = INT64_MAX;
    for (int j = first; j < 4; ++j) {
        lead = std::min(lead, place[j]);
    }
    return lead;
}

// The factor of those rows, with the rows' samples (0 for penalty rows) as
// right-hand sides; with log (2 layout.width doubles a row), keeping each
// row's rotations for weak_replay. row is scratch of layout.width + valdim.
void weak_factor(const FitShape& s, const double* records, double sigma, const WideLayout& layout,
                 const int64_t* order, double* factor, double* row, double* log)
{
    const int32_t valdim = layout.nrhs;
    std::fill(factor, factor + layout.ncols * wide_stride(layout), 0.0);
    double* band = row;
    double* rhs = row + layout.width;
    for_each_weak_row(s, records, sigma, order,
                      [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z) {
        const int64_t lead = weak_lead(place, first);
        for (int32_t j = 0; j < layout.width; ++j) {
            band[j] = 0.0;
        }
        for (int j = first; j < 4; ++j) {
            band[place[j] - lead] += coef[j];
        }
        for (int32_t d = 0; d < valdim; ++d) {
            rhs[d] = z != nullptr ? z[d] : 0.0;
        }
        wide_add_row(layout, factor, lead, band, rhs, log != nullptr ? log + i * 2 * layout.width : nullptr);
    });
}

// Sets the factor's right-hand sides to those of other right-hand sides of
// its rows, rotated as the rows were: rhs(i, coef, first, place, z, out)
// writes row i's valdim of them to out. row is scratch of valdim.
template <class F>
void weak_replay(const FitShape& s, const double* records, double sigma, const WideLayout& layout,
                 const int64_t* order, const double* log, double* factor, double* row, F rhs)
{
    wide_clear_rhs(layout, factor);
    for_each_weak_row(s, records, sigma, order,
                      [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z) {
        rhs(i, coef, first, place, z, row);
        wide_replay_row(layout, factor, weak_lead(place, first), log + i * 2 * layout.width, row);
    });
}

// Scratch of weak_refined_solve, in doubles, for `rows` rows of the fit.
inline int64_t weak_refine_scratch(int64_t rows, int64_t places, int32_t valdim)
{
    return (rows + 2 * places) * static_cast<int64_t>(valdim);
}

// The minimiser of the rows, x (places x valdim), refined on the augmented
// system [I K; K' 0] [r; x] = [b; 0] (Bjorck, 1967): each step takes the
// residuals f = b - r - K x and g = -K' r row by row, and corrects x by
// R^-1 (Q'f - R^-T g) and r by f - K dx, with the one factor K = QR
// (factor and log from weak_factor); plain refinement of x alone settles
// off the minimiser by rounding times the rows' residual. Stops when a
// correction is below 4 eps of x, when a step no longer halves the last
// one, or after kRefineSteps. work holds weak_refine_scratch doubles.
void weak_refined_solve(const FitShape& s, const double* records, double sigma, const WideLayout& layout,
                        const int64_t* order, int64_t rows, const double* log, double* factor,
                        double* row, double* x, double* work)
{
    const int32_t valdim = layout.nrhs;
    const int64_t places = layout.ncols;
    const int64_t stride = wide_stride(layout);
    double* r = work;
    double* g = r + rows * valdim;
    double* dx = g + places * valdim;
    auto apply = [&](const double* coef, int first, const int64_t* place, const double* v, int32_t d) {
        double sum = 0.0;
        for (int j = first; j < 4; ++j) {
            sum += coef[j] * v[place[j] * valdim + d];
        }
        return sum;
    };
    // f_i, from the rows' samples (0 for penalty rows), r and x.
    auto residual = [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z,
                        int32_t d) {
        return ((z != nullptr ? z[d] : 0.0) - r[i * valdim + d]) - apply(coef, first, place, x, d);
    };
    weak_replay(s, records, sigma, layout, order, log, factor, row,
                [&](int64_t, const double*, int, const int64_t*, const double* z, double* out) {
        for (int32_t d = 0; d < valdim; ++d) {
            out[d] = z != nullptr ? z[d] : 0.0;
        }
    });
    wide_solve(layout, factor, x);
    for_each_weak_row(s, records, sigma, order,
                      [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z) {
        for (int32_t d = 0; d < valdim; ++d) {
            r[i * valdim + d] = (z != nullptr ? z[d] : 0.0) - apply(coef, first, place, x, d);
        }
    });
    double last = INFINITY;
    for (int step = 0; step < kRefineSteps; ++step) {
        std::fill(g, g + places * valdim, 0.0);
        weak_replay(s, records, sigma, layout, order, log, factor, row,
                    [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z,
                        double* out) {
            for (int32_t d = 0; d < valdim; ++d) {
                out[d] = residual(i, coef, first, place, z, d);
                for (int j = first; j < 4; ++j) {
                    g[place[j] * valdim + d] -= coef[j] * r[i * valdim + d];
                }
            }
        });
        wide_solve_transposed(layout, factor, g);
        for (int64_t p = 0; p < places; ++p) {
            for (int32_t d = 0; d < valdim; ++d) {
                factor[p * stride + layout.width + d] -= g[p * valdim + d];
            }
        }
        wide_solve(layout, factor, dx);
        for_each_weak_row(s, records, sigma, order,
                          [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z) {
            for (int32_t d = 0; d < valdim; ++d) {
                const double f = residual(i, coef, first, place, z, d);
                r[i * valdim + d] += f - apply(coef, first, place, dx, d);
            }
        });
        double most = 0.0;
        double change = 0.0;
        for (int64_t q = 0; q < places * valdim; ++q) {
            x[q] += dx[q];
            most = std::max(most, std::fabs(x[q]));
            change = std::max(change, std::fabs(dx[q]));
        }
        if (!(change > 4.0 * DBL_EPSILON * most) || !(change < 0.5 * last)) {
            break;
        }
        last = change;
    }
}

// P'P of the penalty rows as they stand (without sigma) at the places: row
// a holds (a, a + d) for d = 0 .. reach.
void weak_penalty_gram(const FitShape& s, int32_t reach, int64_t places, double* gram)
{
    const int64_t gstride = reach + 1;
    std::fill(gram, gram + places * gstride, 0.0);
    for (int64_t k = 0; k < s.intervals; ++k) {
        for (const double* penalty : {kPenaltyRow0, kPenaltyRow1}) {
            int64_t place[4];
            for (int j = 0; j < 4; ++j) {
                place[j] = weak_place(s, k, j);
            }
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    if (place[i] <= place[j]) {
                        gram[place[i] * gstride + (place[j] - place[i])] += penalty[i] * penalty[j];
                    }
                }
            }
        }
    }
}

// The trace of the influence matrix of the fit with penalty scale rho,
// from the data's own factor at the places (data, no rows of the penalty):
// with R c = z its nonzero rows (r of them, divided by scale), the fit
// solves the constrained form
//      -P'P c + R' s = 0
//       R c + rho^2 s = z            (s = (z - R c) / rho^2),
// whose s block of the inverse, Y, gives I - A = rho^2 Y on the data rows:
// trace(A) = r - rho^2 trace(Y). Y comes from the selected inverse of K'K
// (K the system) as diag K^-1 = diag (K'K)^-1 K'. The system is symmetric
// and indefinite; Givens rotations factor it without pivoting, c_a and s_a
// side by side. Its condition is that of the fit as rho shrinks, but grows
// like the fourth power of the length of a stretch without data (P'P
// there); NaN where the sum falls outside [free, r], which only rounding
// can do. Returns INFINITY for lack of memory.
double weak_trace(const FitShape& s, const double* data, const WideLayout& dl, double scale, double rho)
{
    const int64_t places = dl.ncols;
    const WeakWidths widths = weak_widths(s);
    const WideLayout kl{2 * places, widths.system_width, 0};
    const int64_t kstride = wide_stride(kl);
    const int64_t dstride = wide_stride(dl);
    const int64_t gstride = widths.reach + 1;
    double* gram = static_cast<double*>(std::malloc(sizeof(double) * places * gstride));
    double* system = static_cast<double*>(std::calloc(kl.ncols * kstride, sizeof(double)));
    double* inverse = static_cast<double*>(std::malloc(sizeof(double) * kl.width * kl.width));
    double* row = static_cast<double*>(std::malloc(sizeof(double) * (kstride + 1)));
    auto release = [&]() {
        for (double* q : {gram, system, inverse, row}) {
            std::free(q);
        }
    };
    if (!gram || !system || !inverse || !row) {
        release();
        return INFINITY;
    }
    weak_penalty_gram(s, widths.reach, places, gram);
    const double inv_scale = 1.0 / scale;
    const double rho2 = rho * rho;
    const int32_t reach = widths.reach;
    const int32_t dw = dl.width;
    auto gram_entry = [&](int64_t a, int64_t b) {
        return a <= b ? gram[a * gstride + (b - a)] : gram[b * gstride + (a - b)];
    };
    // The equation of s_a from lead 2a: data row a and rho^2, or s_a = 0
    // for a row no site reached. Gives whether the row holds data.
    auto data_equation = [&](int64_t a) {
        std::fill(row, row + kl.width, 0.0);
        const double* r = data + a * dstride;
        if (r[0] == 0.0) {
            row[1] = 1.0;
            return false;
        }
        for (int64_t b = a; b < std::min<int64_t>(a + dw, places); ++b) {
            row[2 * (b - a)] = r[b - a] * inv_scale;
        }
        row[1] = rho2;
        return true;
    };
    for (int64_t a = 0; a < places; ++a) {
        // The equation of c_a: -(P'P c)_a + (R' s)_a = 0.
        std::fill(row, row + kl.width, 0.0);
        const int64_t lead = 2 * std::max<int64_t>(0, a - std::max(reach, dw - 1));
        for (int64_t b = std::max<int64_t>(0, a - reach); b < std::min<int64_t>(a + reach + 1, places); ++b) {
            row[2 * b - lead] = -gram_entry(a, b);
        }
        for (int64_t i = std::max<int64_t>(0, a - (dw - 1)); i <= a; ++i) {
            row[2 * i + 1 - lead] = data[i * dstride + (a - i)] * inv_scale;
        }
        wide_add_row(kl, system, lead, row, nullptr);
        data_equation(a);
        wide_add_row(kl, system, 2 * a, row, nullptr);
    }
    double trace = NAN;
    if (wide_nonsingular(kl, system)) {
        double rank = 0.0;
        double total = 0.0;
        wide_selected_inverse(kl, system, inverse, [&](int64_t p) {
            // Once the rows from c_a on are in the window: slot s_a.
            const int64_t a = p / 2;
            if (p % 2 != 0 || !data_equation(a)) {
                return;
            }
            const int64_t j = 2 * a + 1;
            double y = 0.0;
            for (int64_t k = 0; k < kl.width && 2 * a + k < kl.ncols; ++k) {
                if (row[k] != 0.0) {
                    y += wide_inverse_entry(kl, inverse, j, 2 * a + k) * row[k];
                }
            }
            rank += 1.0;
            total += y;
        });
        const double free = std::min(s.periodic ? 1.0 : 2.0, rank);
        const double edf = rank - rho2 * total;
        trace = edf >= free && edf <= rank ? edf : NAN;
    }
    release();
    return trace;
}

struct WeakFit {
    FitStatus status;    // FIT_OK or FIT_NO_MEMORY
    bool applies;        // the data leave control points undetermined
    double rank;         // rows of the data's own factor
    double edf;          // NaN where weak_trace cannot give it
    double sensitivity;  // change of the unknowns per step of the samples
};

// The fit of penalty scale rho (from kRhoWeakFloor to kRhoWeak) into x (the
// fit's unknowns, ncols x valdim), when the data's own factor has rows
// that no site reached; otherwise applies is false and nothing else is
// done. With check, also the fit's sensitivity to the samples as
// perturbed_sensitivity measures it; with want_edf the trace of the
// influence matrix. The records come back unchanged.
WeakFit fit_weak_penalty(const FitShape& s, double* records, double scale, double rho,
                         const double* free_part, bool check, bool want_edf, double* x)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t places = s.layout.ncols;
    const WeakWidths widths = weak_widths(s);
    const WideLayout layout{places, widths.row_width, valdim};
    const WideLayout data_layout{places, widths.row_width, 0};
    const int64_t nz = 4 * static_cast<int64_t>(valdim);
    WeakFit result{FIT_OK, false, 0.0, NAN, 0.0};

    // At most six rows an interval: two of the penalty, four of data.
    const int64_t rows = 6 * s.intervals;
    double* factor = static_cast<double*>(std::malloc(sizeof(double) * places * wide_stride(layout)));
    double* row = static_cast<double*>(std::malloc(sizeof(double) * wide_stride(layout)));
    double* xp = static_cast<double*>(std::malloc(sizeof(double) * places * valdim));
    double* work = static_cast<double*>(std::malloc(sizeof(double) * weak_refine_scratch(rows, places, valdim)));
    int64_t* order = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * (s.intervals + places + 1)));
    double* log = static_cast<double*>(std::malloc(sizeof(double) * rows * 2 * layout.width));
    double* moved = nullptr;
    double* saved = nullptr;
    auto release = [&]() {
        for (double* q : {factor, row, xp, work, log, moved, saved}) {
            std::free(q);
        }
        std::free(order);
    };
    if (!factor || !row || !xp || !work || !log || !order) {
        release();
        result.status = FIT_NO_MEMORY;
        return result;
    }
    weak_interval_order(s, places, order);
    // The data's own factor, without right-hand sides: rows no site
    // reached are empty.
    weak_factor(s, records, 0.0, data_layout, order, factor, row, nullptr);
    for (int64_t a = 0; a < places; ++a) {
        result.rank += factor[a * wide_stride(data_layout)] != 0.0 ? 1.0 : 0.0;
    }
    result.applies = result.rank < static_cast<double>(places);
    if (!result.applies) {
        release();
        return result;
    }
    if (want_edf) {
        result.edf = weak_trace(s, factor, data_layout, scale, rho);
        if (result.edf == INFINITY) {
            release();
            result.status = FIT_NO_MEMORY;
            return result;
        }
    }

    const double sigma = rho * scale;
    weak_factor(s, records, sigma, layout, order, factor, row, log);
    const double size = check ? sample_size(s, records, free_part) : 0.0;
    if (size > 0.0) {
        // The same fit of the samples moved.
        moved = static_cast<double*>(std::malloc(sizeof(double) * places * valdim));
        saved = static_cast<double*>(std::malloc(sizeof(double) * s.intervals * nz));
        if (!moved || !saved) {
            release();
            result.status = FIT_NO_MEMORY;
            return result;
        }
        const double move = size / 67108864.0;
        move_samples(s, records, move * data_scale(s, records), saved);
        weak_refined_solve(s, records, sigma, layout, order, rows, log, factor, row, moved, work);
        restore_samples(s, records, saved);
        weak_refined_solve(s, records, sigma, layout, order, rows, log, factor, row, xp, work);
        double change = 0.0;
        for (int64_t q = 0; q < places * valdim; ++q) {
            change = std::max(change, std::fabs(moved[q] - xp[q]));
        }
        result.sensitivity = change / move;
    } else {
        weak_refined_solve(s, records, sigma, layout, order, rows, log, factor, row, xp, work);
    }
    for (int64_t q = 0; q < places; ++q) {
        const int64_t point = s.periodic ? control_point_of(s, q) : q;
        const double* v = xp + weak_position(s, point) * valdim;
        for (int32_t d = 0; d < valdim; ++d) {
            x[q * valdim + d] = v[d];
        }
    }
    release();
    return result;
}

struct WeightScan {
    int64_t first_bad;
    int64_t positive;
    double max;
};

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

void fill_nan(double* ctrlpts, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        ctrlpts[i] = NAN;
    }
}

}  // namespace

int64_t fit_sites_needed(int32_t npts, bool periodic, bool penalised, bool gcv)
{
    if (!penalised && !gcv) {
        return periodic ? interval_count(npts) : npts;
    }
    // The penalty leaves straight lines free (constants for a closed
    // curve); the GCV score needs one site more than that.
    const int64_t free_part = periodic ? 1 : 2;
    return gcv ? free_part + 1 : free_part;
}

double fit_scratch_doubles(const FitProblem& p)
{
    const int32_t valdim = p.valdim;
    const FitShape s = fit_shape(p.npts, valdim, p.periodic);
    const bool shares = reduce_by_shares(p.n, s.intervals);
    const double cols = static_cast<double>(s.layout.ncols);
    const double intervals = static_cast<double>(s.intervals);
    const double v = static_cast<double>(valdim);
    double doubles = intervals * static_cast<double>(record_stride(valdim)) +
                     cols * (static_cast<double>(factor_stride(s.layout)) + 2.0 * v + 3.0 + kRhsSlot) +
                     2.0 * v + kSiteThreads * static_cast<double>(thread_scratch(valdim)) +
                     (shares ? kSiteThreads - 1.0 : 0.0) * intervals * static_cast<double>(record_stride(valdim));
    if (p.lambda > 0.0 && !p.gcv) {
        // The fit of a weak penalty, should the data call for it: its
        // factor, log of rotations, refinement and moved fit, interval
        // order, and the constrained system of its trace.
        const WeakWidths widths = weak_widths(s);
        const double w = widths.row_width;
        const double wk = widths.system_width;
        const double rows = 6.0 * intervals;
        doubles += cols * (w + v) + (w + v) + 2.0 * cols * v + (rows + 2.0 * cols) * v + rows * 2.0 * w +
                   intervals * 4.0 * v + (intervals + cols + 1.0) +
                   cols * (widths.reach + 1.0) + 2.0 * cols * wk + wk * wk + wk + 1.0;
    }
    return doubles;
}

FitResult screen_fit(const FitProblem& p, double& wmax)
{
    FitResult r{FIT_OK, FIT_METHOD_GIVENS, p.lambda, 0.0, 0.0, 0.0, 0.0, 0, 0};
    wmax = 1.0;
    int64_t positive = p.n;
    if (p.weights != nullptr) {
        const WeightScan ws = scan_weights(p.weights, p.n);
        if (ws.first_bad < p.n) {
            r.status = FIT_BAD_WEIGHT;
            r.detail1 = ws.first_bad + 1;
            return r;
        }
        wmax = ws.max;
        positive = ws.positive;
    }
    const int64_t needed = fit_sites_needed(p.npts, p.periodic, p.lambda > 0.0, p.gcv);
    if (positive < needed) {
        r.status = FIT_TOO_FEW_SITES;
        r.detail1 = positive;
        r.detail2 = needed;
    }
    return r;
}

void fit_spline(const FitProblem& p, double wmax, double* ctrlpts, FitResult& r)
{
    const int64_t ncontrol = static_cast<int64_t>(p.npts) * p.valdim;
    r = FitResult{FIT_OK, FIT_METHOD_GIVENS, p.lambda, 0.0, 0.0, 0.0, 0.0, 0, 0};
    fill_nan(ctrlpts, ncontrol);
    const bool penalised = p.gcv || p.lambda > 0.0;

    const FitShape s = fit_shape(p.npts, p.valdim, p.periodic);
    const BandLayout& layout = s.layout;
    const int64_t ncols = layout.ncols;
    Scratch w{};
    w.records = static_cast<double*>(std::calloc(s.intervals * record_stride(p.valdim), sizeof(double)));
    w.factor = static_cast<double*>(std::malloc(sizeof(double) * ncols * factor_stride(layout)));
    w.x = static_cast<double*>(std::malloc(sizeof(double) * ncols * p.valdim));
    w.best_x = static_cast<double*>(std::malloc(sizeof(double) * ncols * p.valdim));
    w.work = static_cast<double*>(std::malloc(sizeof(double) * 3 * ncols));
    w.inverse = static_cast<double*>(std::malloc(sizeof(double) * ncols * kRhsSlot));
    w.rhs = static_cast<double*>(std::malloc(sizeof(double) * kSiteThreads * thread_scratch(p.valdim)));
    w.free_part = static_cast<double*>(std::malloc(sizeof(double) * 2 * p.valdim));
    auto release = [&]() {
        for (double* q : {w.records, w.factor, w.x, w.best_x, w.work, w.inverse, w.rhs, w.free_part}) {
            std::free(q);
        }
    };
    if (!w.records || !w.factor || !w.x || !w.best_x || !w.work || !w.inverse || !w.rhs || !w.free_part) {
        release();
        r.status = FIT_NO_MEMORY;
        return;
    }

    double* extra = nullptr;
    if (reduce_by_shares(p.n, s.intervals)) {
        extra = static_cast<double*>(
            std::calloc((kSiteThreads - 1) * s.intervals * record_stride(p.valdim), sizeof(double)));
        if (extra == nullptr) {
            release();
            r.status = FIT_NO_MEMORY;
            return;
        }
    }
    const SiteScan scan = reduce_sites(p, s, 1.0 / wmax, 1.0, w.records, extra, w.rhs);
    if (scan.outside > 0) {
        r.status = FIT_SITE_OUTSIDE;
        r.detail1 = scan.first_outside + 1;
        r.detail2 = scan.outside;
        std::free(extra);
        release();
        return;
    }
    if (scan.first_bad_sample < p.n) {
        r.status = FIT_BAD_SAMPLE;
        r.detail1 = scan.first_bad_sample + 1;
        std::free(extra);
        release();
        return;
    }
    // unscale turns the fit of scaled samples back into the samples' units.
    double unscale = 1.0;
    // The residual of the zero fit: the sum of the samples' squares, which
    // the rotations keep.
    std::fill(w.x, w.x + ncols * p.valdim, 0.0);
    const double energy = residual_of(s, w.records, w.x);
    if (!(energy >= kLeastEnergy && energy <= kMostEnergy)) {
        const double most = largest_weighted_sample(p, 1.0 / wmax);
        if (most > 0.0) {
            const int shift = std::max(-kMostSampleShift, std::min(kMostSampleShift, std::ilogb(most)));
            unscale = std::ldexp(1.0, shift);
            const int64_t size = s.intervals * record_stride(p.valdim);
            std::fill(w.records, w.records + size, 0.0);
            if (extra != nullptr) {
                std::fill(extra, extra + (kSiteThreads - 1) * size, 0.0);
            }
            reduce_sites(p, s, 1.0 / wmax, std::ldexp(1.0, -shift), w.records, extra, w.rhs);
        }
    }
    std::free(extra);

    drop_merged_rows(s, w.records);
    const int64_t stride = record_stride(p.valdim);
    double nsites = 0.0;
    double wsum = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        nsites += w.records[k * stride + kCount];
        wsum += w.records[k * stride + kWeightSum];
    }
    const double scale = data_scale(s, w.records);

    double* free_part = w.free_part;
    if (penalised) {
        const double cond = fit_free_part(s, w.records, free_part, w.rhs);
        if (!(cond <= kFitConditionBound)) {
            r.status = FIT_LINE_UNDETERMINED;
            r.condest = cond;
            release();
            return;
        }
        deflate_samples(s, w.records, free_part);
    }

    // lambda = 3 h^3 wmax sigma^2 (weights enter scaled by 1 / wmax); in
    // logarithms, since h^3 and lambda may lie far outside the doubles'
    // range while rho does not.
    const double h = knot_spacing(p.tmin, p.tmax, p.npts);
    const double log_unit = std::log(3.0) + 3.0 * std::log(h) + std::log(wmax);
    Evaluation e{0.0, 0.0, 0.0};
    const double* x = w.x;
    double sigma = 0.0;
    double rho = 0.0;
    bool weak = false;
    WeakFit weak_fit{FIT_OK, false, 0.0, NAN, 0.0};
    if (p.gcv) {
        const GcvChoice choice = choose_by_gcv(s, w, scale, nsites);
        e = choice.e;
        x = w.best_x;
        const double log_sigma = choice.log_rho * std::log(10.0) + std::log(scale);
        // Beyond the doubles only with weights near realmax: the fit is
        // at its limit there, and realmax says so.
        r.lambda = std::min(std::exp(log_unit + 2.0 * log_sigma), DBL_MAX);
        // The factor of the choice, for the condition estimate below.
        sigma = std::exp(log_sigma);
        build_factor(s, w.records, sigma, w.factor, w.rhs);
    } else {
        if (p.lambda > 0.0) {
            const double log_rho = 0.5 * (std::log(p.lambda) - log_unit) - std::log(scale);
            const double held = std::min(std::max(log_rho, std::log(kRhoLow)), std::log(kRhoHigh));
            rho = std::exp(held);
            sigma = rho * scale;
        }
        weak = rho > 0.0 && rho < kRhoWeak;
        if (weak) {
            const double rho_weak = std::max(rho, kRhoWeakFloor);
            build_factor(s, w.records, rho_weak * scale, w.factor, w.rhs);
            r.condest = factor_condition_estimate(layout, w.factor, w.work);
            weak_fit = fit_weak_penalty(s, w.records, scale, rho_weak, free_part,
                                        !(r.condest <= kFitConditionBound), p.want_info, w.x);
            if (weak_fit.status == FIT_NO_MEMORY) {
                r.status = FIT_NO_MEMORY;
                release();
                return;
            }
            // Data that fix every control point: the factor keeps their
            // accuracy at any rho.
            weak = weak_fit.applies;
            if (weak) {
                rho = rho_weak;
                sigma = rho * scale;
            }
        }
        if (!weak) {
            e = evaluate(s, w, sigma, nsites, p.want_info);
        }
    }

    // Conditioning. Without penalty the condition estimate of R is the
    // sensitivity of the fit. With a penalty R may be far worse conditioned
    // than the fit (a weak penalty bridging intervals without samples
    // leaves tiny pivots whose directions the data never see); there a
    // solve with the samples perturbed by 2^-26 of themselves measures the
    // sensitivity instead, for a weak penalty by its own refined solve.
    if (!weak) {
        r.condest = factor_condition_estimate(layout, w.factor, w.work);
    }
    bool refuse = !(r.condest <= kFitConditionBound);
    if (weak) {
        if (refuse) {
            refuse = !(weak_fit.sensitivity <= kFitConditionBound);
            if (refuse) {
                r.condest = weak_fit.sensitivity;
            }
        }
        if (p.want_info && !refuse) {
            e.residual = residual_of(s, w.records, w.x);
            e.edf = weak_fit.edf;
            if (!(e.edf == e.edf)) {
                // Where the constrained form cannot give it (a long stretch
                // without data): from the factor of the fit, as for any
                // penalty.
                factor_selected_inverse(layout, w.factor, w.inverse);
                const double edf = influence_trace(s, w.records, w.inverse, sigma, w.factor, w.work);
                e.edf = edf <= weak_fit.rank ? edf : weak_fit.rank;
            }
            const double dof = nsites - e.edf;
            e.score = dof > 0.0 ? nsites * e.residual / (dof * dof) : INFINITY;
        }
    }
    if (!weak && refuse && penalised) {
        const double sensitivity = perturbed_sensitivity(s, w, sigma, x, free_part);
        refuse = !(sensitivity <= kFitConditionBound);
        if (refuse) {
            r.condest = sensitivity;
        }
    }
    if (refuse) {
        if (penalised) {
            build_factor(s, w.records, sigma, w.factor, w.rhs);
        }
        r.status = FIT_ILL_CONDITIONED;
        r.detail1 = control_point_of(s, factor_weakest_column(layout, w.factor, w.work)) + 1;
        r.detail2 = ncols;
        release();
        return;
    }

    bool finite = true;
    for (int64_t j = 0; j < p.npts; ++j) {
        const int64_t q = s.periodic ? unknown_of(s, j % s.intervals, 0) : j;
        for (int32_t d = 0; d < p.valdim; ++d) {
            const double v =
                (x[q * p.valdim + d] + (penalised ? free_part_at(s, free_part, j, d) : 0.0)) * unscale;
            finite = finite && std::isfinite(v);
            ctrlpts[j * p.valdim + d] = v;
        }
    }
    if (!finite) {
        fill_nan(ctrlpts, ncontrol);
        r.status = FIT_OVERFLOW;
        release();
        return;
    }
    if (p.want_info) {
        r.edf = e.edf;
        r.gcv = e.score * wmax * unscale * unscale;
        r.wrms = std::sqrt(e.residual / wsum) * unscale;
    }
    release();
}
