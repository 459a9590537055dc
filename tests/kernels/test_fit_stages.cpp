// The fit's stages on plain arrays: the band of the inverse that selected
// inversion gives and the condition estimate against dense ones in long
// double; a merge of states against the reduction of all their sites, and
// as the identity; the owner of the fit's memory failing at every budget
// below what a fit needs, without leaking and without another result.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fit/band_factor.h"
#include "fit/fit_factor.h"
#include "fit/fit_memory.h"
#include "fit/fit_reduce.h"
#include "fit/fit_spline.h"
#include "fit/wide_factor.h"
#include "test_support.h"

namespace {

using Real = long double;
using Dense = std::vector<std::vector<Real>>;

// A band factor with a random band and border, diagonal kept away from 0;
// tiny makes one pivot small (an ill-conditioned factor).
std::vector<double> random_factor(const BandLayout& layout, uint32_t seed, double tiny)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> f(static_cast<size_t>(layout.ncols * factor_stride(layout)), 0.0);
    for (int64_t p = 0; p < layout.ncols; ++p) {
        double* row = f.data() + p * factor_stride(layout);
        if (p < layout.nband) {
            row[0] = 1.0 + u(gen) * 0.5;
            for (int j = 1; j < kBandWidth && p + j < layout.nband; ++j) {
                row[j] = u(gen);
            }
        }
        const int32_t first = p < layout.nband ? 0 : static_cast<int32_t>(p - layout.nband);
        for (int32_t b = first; b < layout.nborder; ++b) {
            row[kBorderSlot + b] = p == layout.nband + b ? 1.0 + u(gen) * 0.5 : u(gen);
        }
    }
    if (tiny > 0.0) {
        f[static_cast<size_t>((layout.nband / 2) * factor_stride(layout))] = tiny;
    }
    return f;
}

Dense dense_of(const BandLayout& layout, const std::vector<double>& f)
{
    const int64_t n = layout.ncols;
    Dense r(n, std::vector<Real>(n, 0));
    for (int64_t p = 0; p < n; ++p) {
        const double* row = f.data() + p * factor_stride(layout);
        if (p < layout.nband) {
            for (int j = 0; j < kBandWidth && p + j < layout.nband; ++j) {
                r[p][p + j] = row[j];
            }
        }
        for (int32_t b = 0; b < layout.nborder; ++b) {
            if (layout.nband + b >= p) {
                r[p][layout.nband + b] = row[kBorderSlot + b];
            }
        }
    }
    return r;
}

// Inverse of an upper triangular matrix, by back substitution.
Dense upper_inverse(const Dense& r)
{
    const size_t n = r.size();
    Dense x(n, std::vector<Real>(n, 0));
    for (size_t c = 0; c < n; ++c) {
        for (size_t i = n; i-- > 0;) {
            Real s = i == c ? 1 : 0;
            for (size_t j = i + 1; j < n; ++j) {
                s -= r[i][j] * x[j][c];
            }
            x[i][c] = s / r[i][i];
        }
    }
    return x;
}

Real norm1(const Dense& a)
{
    Real best = 0;
    for (size_t c = 0; c < a.size(); ++c) {
        Real s = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            s += std::fabs(a[i][c]);
        }
        best = std::max(best, s);
    }
    return best;
}

struct FactorCase {
    int64_t ncols;
    int32_t nborder;
    double tiny;
};

const FactorCase kFactorCases[] = {
    {4, 0, 0}, {9, 0, 0}, {40, 0, 0}, {40, 0, 1e-7},
    {3, 3, 0}, {5, 3, 0}, {12, 3, 0}, {40, 3, 1e-9}, {2, 2, 0},
};

BandLayout layout_of(const FactorCase& c)
{
    return BandLayout{c.ncols, c.ncols - c.nborder, c.nborder, 1};
}

TEST(FitFactor, SelectedInverseIsTheBandOfTheDenseInverse)
{
    for (const FactorCase& c : kFactorCases) {
        SCOPED_TRACE(::testing::Message() << c.ncols << " columns, border " << c.nborder << ", tiny " << c.tiny);
        const BandLayout layout = layout_of(c);
        const std::vector<double> f = random_factor(layout, 7 + static_cast<uint32_t>(c.ncols), c.tiny);
        std::vector<double> inverse(static_cast<size_t>(c.ncols * kRhsSlot));
        factor_selected_inverse(layout, f.data(), inverse.data());
        // S = R^-1 R^-T in long double.
        const Dense ri = upper_inverse(dense_of(layout, f));
        Real biggest = 0;
        for (int64_t i = 0; i < c.ncols; ++i) {
            Real s = 0;
            for (int64_t k = 0; k < c.ncols; ++k) {
                s += ri[i][k] * ri[i][k];
            }
            biggest = std::max(biggest, s);
        }
        int checked = 0;
        for (int64_t i = 0; i < c.ncols; ++i) {
            for (int64_t j = i; j < c.ncols; ++j) {
                const bool band = j < layout.nband && j - i < kBandWidth;
                if (!(band || j >= layout.nband)) {
                    continue;
                }
                Real s = 0;
                for (int64_t k = 0; k < c.ncols; ++k) {
                    s += ri[i][k] * ri[j][k];
                }
                const double got = selected_inverse_entry(layout, inverse.data(), i, j);
                EXPECT_LE(std::fabs(static_cast<Real>(got) - s), 1e-12L * biggest) << i << ", " << j;
                EXPECT_EQ(got, selected_inverse_entry(layout, inverse.data(), j, i));
                ++checked;
            }
        }
        EXPECT_GT(checked, 0);
    }
}

TEST(FitFactor, ConditionEstimateBoundsTheDenseCondition)
{
    // Hager's estimate is a lower bound of cond_1(R); on these it is
    // within a factor 3 of it, also where one pivot is tiny.
    for (const FactorCase& c : kFactorCases) {
        SCOPED_TRACE(::testing::Message() << c.ncols << " columns, border " << c.nborder << ", tiny " << c.tiny);
        const BandLayout layout = layout_of(c);
        const std::vector<double> f = random_factor(layout, 11 + static_cast<uint32_t>(c.ncols), c.tiny);
        std::vector<double> work(static_cast<size_t>(3 * c.ncols));
        const double estimate = factor_condition_estimate(layout, f.data(), work.data());
        const Dense r = dense_of(layout, f);
        const Real cond = norm1(r) * norm1(upper_inverse(r));
        EXPECT_LE(estimate, cond * (1 + 1e-12L));
        EXPECT_GE(estimate, cond / 3);
    }
    // A zero pivot: infinite.
    const BandLayout layout{6, 6, 0, 1};
    std::vector<double> f = random_factor(layout, 3, 0);
    f[2 * factor_stride(layout)] = 0.0;
    std::vector<double> work(18);
    EXPECT_EQ(factor_condition_estimate(layout, f.data(), work.data()), kt::kInf);
}

TEST(FitFactor, WideSelectedInverseIsTheBandOfTheDenseInverse)
{
    for (int32_t width : {2, 4, 7, 13}) {
        for (int64_t ncols : {int64_t{1}, int64_t{5}, int64_t{30}}) {
            SCOPED_TRACE(::testing::Message() << "width " << width << ", " << ncols << " columns");
            const WideLayout layout{ncols, width, 0};
            std::mt19937 gen(static_cast<uint32_t>(width * 100 + ncols));
            std::uniform_real_distribution<double> u(-1.0, 1.0);
            std::vector<double> f(static_cast<size_t>(ncols * wide_stride(layout)), 0.0);
            Dense r(ncols, std::vector<Real>(ncols, 0));
            for (int64_t p = 0; p < ncols; ++p) {
                for (int32_t j = 0; j < width && p + j < ncols; ++j) {
                    f[p * wide_stride(layout) + j] = j == 0 ? 1.5 + 0.5 * u(gen) : u(gen);
                    r[p][p + j] = f[p * wide_stride(layout) + j];
                }
            }
            const Dense ri = upper_inverse(r);
            std::vector<double> window(static_cast<size_t>(width) * width);
            Real worst = 0;
            wide_selected_inverse(layout, f.data(), window.data(), [&](int64_t p) {
                for (int64_t j = p; j < std::min<int64_t>(p + width, ncols); ++j) {
                    Real s = 0;
                    for (int64_t k = 0; k < ncols; ++k) {
                        s += ri[p][k] * ri[j][k];
                    }
                    worst = std::max(worst, std::fabs(wide_inverse_entry(layout, window.data(), p, j) - s) /
                                                std::max<Real>(1, std::fabs(s)));
                }
            });
            EXPECT_LT(worst, 1e-12L);
        }
    }
}

// Samples of a smooth curve, valdim 2, at sites spread by the golden ratio.
struct Samples {
    std::vector<double> t, y, w;
};

Samples samples(int32_t n, double lo = 0.0, double hi = 1.0)
{
    Samples s;
    for (int32_t i = 0; i < n; ++i) {
        const double x = lo + (hi - lo) * std::fmod((i + 1) * 0.6180339887498949, 1.0);
        s.t.push_back(x);
        s.y.push_back(std::sin(5 * x) + 0.01 * std::sin(300 * x));
        s.y.push_back(std::cos(3 * x));
        s.w.push_back(0.5 + std::fmod((i + 1) * 0.37, 1.0));
    }
    return s;
}

FitProblem problem_of(const Samples& s, int32_t npts, double lambda, bool gcv, bool periodic, bool weights)
{
    FitProblem p{};
    p.tmin = 0.0;
    p.tmax = 1.0;
    p.npts = npts;
    p.valdim = 2;
    p.sites = s.t.data();
    p.values = s.y.data();
    p.weights = weights ? s.w.data() : nullptr;
    p.n = static_cast<int32_t>(s.t.size());
    p.lambda = lambda;
    p.gcv = gcv;
    p.periodic = periodic;
    p.want_info = true;
    return p;
}

// The state of p's sites, reduced into records of its own.
struct OwnedState {
    std::vector<double> records;
    FitState state;
};

OwnedState reduce(const FitProblem& p)
{
    OwnedState o;
    o.records.assign(static_cast<size_t>(interval_count(p.npts) * record_stride(p.valdim)), 0.0);
    double wmax = 1.0;
    if (p.weights != nullptr) {
        wmax = scan_weights(p.weights, p.n).max;
    }
    FitMemory memory(INFINITY);
    FitResult r = fit_result(0.0);
    int32_t shift = 0;
    EXPECT_EQ(reduce_samples(p, wmax, memory, o.records.data(), shift, r), FIT_OK);
    EXPECT_EQ(memory.held, 0.0);
    o.state = FitState{p.tmin, p.tmax, p.npts, p.valdim, p.periodic, wmax, shift, o.records.data()};
    return o;
}

TEST(FitReduce, MergedHalvesAreTheReductionOfAll)
{
    // The triangles are unique up to the signs of their rows; the
    // diagonals are kept nonnegative, so the merged records equal those
    // of all the sites to rounding.
    for (bool weights : {false, true}) {
        SCOPED_TRACE(weights ? "weights, the second half 8 times heavier" : "no weights");
        Samples all = samples(3000);
        if (weights) {
            for (size_t i = 1000; i < all.w.size(); ++i) all.w[i] *= 8.0;  // another weight scale
        }
        Samples a;
        Samples b;
        a.t.assign(all.t.begin(), all.t.begin() + 1000);
        a.y.assign(all.y.begin(), all.y.begin() + 2000);
        a.w.assign(all.w.begin(), all.w.begin() + 1000);
        b.t.assign(all.t.begin() + 1000, all.t.end());
        b.y.assign(all.y.begin() + 2000, all.y.end());
        b.w.assign(all.w.begin() + 1000, all.w.end());
        OwnedState whole = reduce(problem_of(all, 20, 0, false, false, weights));
        OwnedState first = reduce(problem_of(a, 20, 0, false, false, weights));
        OwnedState second = reduce(problem_of(b, 20, 0, false, false, weights));
        std::vector<double> row(static_cast<size_t>(merge_scratch_doubles(2)));
        merge_state(first.state, second.state, row.data());
        EXPECT_EQ(first.state.wmax, whole.state.wmax);
        double worst = 0.0;
        for (size_t i = 0; i < whole.records.size(); ++i) {
            worst = std::max(worst, std::fabs(first.records[i] - whole.records[i]) /
                                        std::max(1.0, std::fabs(whole.records[i])));
        }
        EXPECT_LT(worst, 1e-12);
    }
}

TEST(FitReduce, EmptyStatesAndPowersOfTwoChangeNoBit)
{
    const Samples s = samples(500);
    OwnedState full = reduce(problem_of(s, 12, 0, false, false, true));
    const std::vector<double> before = full.records;
    OwnedState empty = reduce(problem_of(Samples{}, 12, 0, false, false, false));
    std::vector<double> row(static_cast<size_t>(merge_scratch_doubles(2)));
    merge_state(full.state, empty.state, row.data());
    EXPECT_EQ(full.records, before);
    merge_state(empty.state, full.state, row.data());
    EXPECT_EQ(empty.records, before);  // an empty record takes the other's as it is
    // A shift by a power of two and back is exact.
    rescale_state(full.state, full.state.wmax, 40);
    rescale_state(full.state, full.state.wmax, 0);
    EXPECT_EQ(full.records, before);
}

// Each component of the samples is reduced on its own: the triangle, the
// counts and every component's rotated samples are the bits of a
// reduction of that component alone, whatever valdim holds it. Sorted
// sites make long runs in one interval, whose reduction has a form of its
// own for the common valdim (1 to 4) beside the general one (5 here), so a
// fault in either shows as a difference; random order, zero weights
// (which cut the runs) and weights so small that a run's squares leave the
// doubles' range (rotated in site by site) take the other paths.
TEST(FitReduce, EachComponentReducesAsOnItsOwn)
{
    struct Case {
        const char* what;
        int32_t n, npts;
        bool sorted;
        int weights;  // 0 none, 1 with zeros, 2 a stretch of subnormal ones
        bool periodic;
    };
    const Case cases[] = {
        {"sorted, long runs", 20000, 30, true, 0, false},
        {"sorted, a few sites per interval", 3000, 300, true, 0, false},
        {"sorted, zero weights", 20000, 30, true, 1, false},
        {"sorted, squares below the range", 20000, 30, true, 2, false},
        {"closed, sorted", 20000, 40, true, 1, true},
        {"any order", 6000, 30, false, 1, false},
    };
    constexpr int32_t kWide = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937_64 rng(static_cast<uint64_t>(c.n) + c.npts);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<double> t(c.n), y(static_cast<size_t>(c.n) * kWide), w(c.n, 1.0);
        for (double& v : t) v = unit(rng);
        if (c.sorted) std::sort(t.begin(), t.end());
        for (double& v : y) v = unit(rng) - 0.5;
        for (int32_t i = 0; i < c.n; ++i) {
            if (c.weights == 1) w[i] = i % 7 == 0 ? 0.0 : unit(rng);
            if (c.weights == 2) w[i] = (i / 1000) % 3 == 1 ? 1e-310 * (1.0 + unit(rng)) : unit(rng);
        }
        auto reduce_first = [&](int32_t valdim) {
            std::vector<double> values(static_cast<size_t>(c.n) * valdim);
            for (int32_t i = 0; i < c.n; ++i) {
                for (int32_t d = 0; d < valdim; ++d) values[static_cast<size_t>(i) * valdim + d] = y[static_cast<size_t>(i) * kWide + d];
            }
            FitProblem p{};
            p.tmin = 0.0;
            p.tmax = 1.0;
            p.npts = c.npts;
            p.valdim = valdim;
            p.sites = t.data();
            p.values = values.data();
            p.weights = c.weights != 0 ? w.data() : nullptr;
            p.n = c.n;
            p.periodic = c.periodic;
            return reduce(p).records;
        };
        const std::vector<double> wide = reduce_first(kWide);
        const int64_t m = interval_count(c.npts);
        for (int32_t valdim = 1; valdim < kWide; ++valdim) {
            SCOPED_TRACE(::testing::Message() << "valdim " << valdim);
            const std::vector<double> narrow = reduce_first(valdim);
            int64_t differ = 0;
            for (int64_t k = 0; k < m; ++k) {
                const ConstIntervalRecord a = record_at(wide.data(), kWide, k);
                const ConstIntervalRecord b = record_at(narrow.data(), valdim, k);
                for (int e = 0; e < record_layout::kTriangle; ++e) {
                    differ += kt::bits(a.triangle()[e]) != kt::bits(b.triangle()[e]);
                }
                differ += kt::bits(a.count()) != kt::bits(b.count());
                differ += kt::bits(a.weight_sum()) != kt::bits(b.weight_sum());
                for (int i = 0; i < 4; ++i) {
                    for (int32_t d = 0; d < valdim; ++d) {
                        differ += kt::bits(a.z(i)[d]) != kt::bits(b.z(i)[d]);
                    }
                }
            }
            EXPECT_EQ(differ, 0);
        }
    }
}

// Sites in any order reduce to the records of the same sites sorted, to
// rounding (the triangles are unique, their diagonals nonnegative): shares
// of one chunk and of several, weights with zeros, closed curves, sites
// outside the domain among them (refused alike, the first one named).
TEST(FitReduce, AnyOrderIsTheReductionOfTheSortedSites)
{
    struct Case {
        const char* what;
        int32_t n, npts;
        bool weights, periodic, outside;
    };
    const Case cases[] = {
        {"one chunk a share", 20000, 30, false, false, false},
        {"several chunks a share", 300000, 50, true, false, false},
        {"closed", 40000, 200, true, true, false},
        {"sites outside", 20000, 30, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Samples base = samples(c.n);
        for (int32_t i = 0; i < c.n; ++i) {
            if (i % 11 == 0) base.w[i] = 0.0;
        }
        if (c.outside) {
            base.t[c.n / 3] = 1.25;
            base.t[c.n / 2] = -0.5;
        }
        auto permuted = [&](const Samples& from, const std::vector<int32_t>& perm) {
            Samples to = from;
            for (int32_t i = 0; i < c.n; ++i) {
                to.t[i] = from.t[perm[i]];
                to.w[i] = from.w[perm[i]];
                to.y[2 * i] = from.y[2 * perm[i]];
                to.y[2 * i + 1] = from.y[2 * perm[i] + 1];
            }
            return to;
        };
        std::vector<int32_t> perm(c.n);
        for (int32_t i = 0; i < c.n; ++i) perm[i] = i;
        std::sort(perm.begin(), perm.end(), [&](int32_t i, int32_t j) { return base.t[i] < base.t[j]; });
        const Samples sorted = permuted(base, perm);
        std::shuffle(perm.begin(), perm.end(), std::mt19937(static_cast<uint32_t>(c.n)));
        const Samples shuffled = permuted(sorted, perm);
        const FitProblem a = problem_of(sorted, c.npts, 0, false, c.periodic, c.weights);
        const FitProblem b = problem_of(shuffled, c.npts, 0, false, c.periodic, c.weights);
        if (c.outside) {
            double wmax = 1.0;
            std::vector<double> records(static_cast<size_t>(interval_count(c.npts) * record_stride(2)), 0.0);
            FitMemory memory(INFINITY);
            FitResult r = fit_result(0.0);
            int32_t shift = 0;
            EXPECT_EQ(reduce_samples(b, wmax, memory, records.data(), shift, r), FIT_SITE_OUTSIDE);
            int64_t first = c.n;
            for (int32_t i = 0; i < c.n; ++i) {
                if (shuffled.t[i] > 1.0 || shuffled.t[i] < 0.0) first = std::min<int64_t>(first, i);
            }
            EXPECT_EQ(r.detail1, first + 1);
            EXPECT_EQ(r.detail2, 2);
            continue;
        }
        const OwnedState x = reduce(a);
        const OwnedState y = reduce(b);
        double worst = 0.0;
        for (size_t i = 0; i < x.records.size(); ++i) {
            worst = std::max(worst, std::fabs(x.records[i] - y.records[i]) / std::max(1.0, std::fabs(x.records[i])));
        }
        EXPECT_LT(worst, 1e-12);
    }
}

// Every budget below what a fit takes: the fit says FIT_NO_MEMORY and
// holds nothing afterwards; from its peak on it fits with the bits of an
// unbounded one. The budget the engines give, fit_scratch_doubles, is
// never below the peak.
TEST(FitMemory, EveryBudgetFailsCleanlyOrFitsTheSame)
{
    struct Case {
        const char* what;
        int32_t n, npts;
        double lambda;
        bool gcv, periodic;
        double lo, hi;  // where the sites lie
        bool knots;     // one site at each of n knots instead
        int32_t status;
    };
    const Case cases[] = {
        {"plain", 400, 12, 0, false, false, 0, 1, false, FIT_OK},
        {"gcv, shares", 20000, 30, 0, true, false, 0, 1, false, FIT_OK},
        {"weak penalty, edf", 21, 23, 1e-30, false, false, 0, 1, true, FIT_OK},
        {"weak penalty, closed", 20, 30, 1e-28, false, true, 0, 1, true, FIT_OK},
        // A factor's estimate of 1.6e8: the samples moved for the fit's own.
        {"penalised, sensitivity check", 200, 2000, 1, false, false, 0, 0.3, false, FIT_OK},
        {"ill-conditioned", 5, 5, 0, false, false, 0, 1, false, FIT_ILL_CONDITIONED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Samples s = samples(c.n, c.lo, c.hi);
        if (c.knots) {
            for (int32_t i = 0; i < c.n; ++i) s.t[i] = static_cast<double>(i) / (c.n - 1);
        }
        if (c.n == 5) {
            s.t = {0, .1, .2, .3, .505};
        }
        FitProblem p = problem_of(s, c.npts, c.lambda, c.gcv, c.periodic, true);
        double wmax = 1.0;
        ASSERT_EQ(screen_fit(p, wmax).status, FIT_OK);
        const size_t nc = static_cast<size_t>(c.npts) * 2;
        std::vector<double> reference(nc);
        FitResult expected = fit_result(0.0);
        FitMemory unbounded(INFINITY);
        fit_spline(p, wmax, unbounded, reference.data(), expected);
        ASSERT_EQ(expected.status, c.status);
        EXPECT_EQ(unbounded.held, 0.0);
        const double peak = unbounded.peak;
        EXPECT_LE(peak, fit_scratch_doubles(p));
        for (int k = 0; k <= 64; ++k) {
            const double budget = k < 64 ? std::floor(peak * k / 64) : peak;
            std::vector<double> c_got(nc);
            FitResult got = fit_result(0.0);
            FitMemory memory(budget);
            fit_spline(p, wmax, memory, c_got.data(), got);
            EXPECT_EQ(memory.held, 0.0) << budget;
            if (got.status == FIT_NO_MEMORY) {
                EXPECT_LT(budget, peak);
                for (double v : c_got) EXPECT_TRUE(std::isnan(v));
            } else {
                EXPECT_EQ(got.status, expected.status) << budget;
                EXPECT_EQ(std::memcmp(c_got.data(), reference.data(), nc * sizeof(double)), 0) << budget;
            }
        }
    }
}

}  // namespace
