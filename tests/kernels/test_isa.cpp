// Every instruction-set version of every kernel against the baseline, bit
// for bit, on one table of splines and sites: edges of the domain, sites
// outside it, signed zeros, NaN and infinities, degenerate domains, and site
// counts around the block and chunk sizes; and the fit's reduction of the
// sites on its own table.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "basis/collocation.h"
#include "core/isa.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "fit/fit_reduce.h"
#include "localize/localize_sites.h"
#include "sample/eval_spline.h"
#include "test_support.h"

namespace {

using kt::kInf;
using kt::kNaN;

// One row of the spline table below; `what` is only for the failure trace, while `sp` goes
// unchanged to every kernel under test.
struct SplineCase {
    const char* what;
    SplineParams sp;
};

// The initializers give tmin, tmax, npts and valdim in that order. A cubic spline on npts control
// points has npts - 3 intervals, so 4 points leave one and 3 leave none. In the row where h rounds
// to zero, the width 2^-1073 is two steps of the smallest subnormal, and dividing it by 997
// intervals gives 0.
const SplineCase kSplines[] = {
    {"unit, 7 points", {0.0, 1.0, 7, 1}},
    {"negative domain, 3 components", {-7.25, -1.5, 40, 3}},
    {"wide, 2 components", {-1e6, 3e6, 1003, 2}},
    {"one interval, 5 components", {2.0, 3.0, 4, 5}},
    {"no interval", {0.0, 1.0, 3, 1}},
    {"h rounds to zero", {0.0, 0x1p-1073, 1000, 1}},
    {"tmin = tmax", {1.0, 1.0, 10, 2}},
};

// Sites spread over and around the domain, with the special values at the
// front and scattered through.
std::vector<double> sites_for(const SplineParams& sp, int32_t n, bool domain_only)
{
    // The seed depends only on n and npts, so a case gets identical sites on each run and for each
    // instruction set, and a failure can be repeated.
    std::mt19937_64 rng(static_cast<uint64_t>(n) * 31 + static_cast<uint64_t>(sp.npts));
    const double w = sp.tmax - sp.tmin;
    // `around` covers three domain widths, so about a third of its draws fall inside: for [-7.25,
    // -1.5] the width is 5.75 and the range is -13 to 4.25. With tmin = tmax both ranges shrink to
    // one point, and only the special values bring variety.
    std::uniform_real_distribution<double> inside(sp.tmin, sp.tmax), around(sp.tmin - w, sp.tmax + w);
    // The neighbours of tmin and tmax on both sides test the comparisons at the edges, where one
    // rounding step decides whether a site is inside. 0x1p-1074 is the smallest subnormal, and
    // also the midpoint of the domain whose h rounds to zero.
    const double special[] = {sp.tmin, sp.tmax, std::nextafter(sp.tmax, -kInf),
                              std::nextafter(sp.tmin, kInf), 0.5 * (sp.tmin + sp.tmax),
                              -0.0, 0.0, kNaN, kInf, -kInf, std::nextafter(sp.tmin, -kInf),
                              std::nextafter(sp.tmax, kInf), 1e300, -1e300, 0x1p-1074};
    std::vector<double> t(n);
    for (int32_t i = 0; i < n; ++i) {
        const double x = domain_only ? inside(rng) : around(rng);
        // The 15 special values come back every 97 sites. As 97 does not divide 256, they move
        // within successive runs of 256: places 0, 97 and 194 in the first, then 35, 132 and 229
        // in the second. With n = 1 the only site is tmin.
        const size_t s = static_cast<size_t>(i) % 97;
        t[i] = s < sizeof special / sizeof special[0] ? special[s] : x;
        // The test is written as a negated "inside" so that NaN, which fails both comparisons, is
        // replaced too. -0.0 stays when tmin is 0, because it compares equal to it.
        if (domain_only && !(t[i] >= sp.tmin && t[i] <= sp.tmax)) t[i] = x;
    }
    return t;
}

// Version 0 is left out because the tests run the baseline through KERNEL_ISA_DEFAULT. The list is
// ascending, which makes back() the highest supported version. On a machine with none it is empty
// and the comparison loops run zero times, so the first test reports a skip.
std::vector<int32_t> other_versions()
{
    std::vector<int32_t> v;
    for (int32_t isa = 1; isa < kKernelIsaCount; ++isa) {
        if (kernel_isa_supported(isa)) v.push_back(isa);
    }
    return v;
}

// Comparing bits rather than values tells -0.0 from 0.0, which == would call equal. A NaN against
// a number still counts as a difference.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // NaN payloads are no result; every other bit is.
        if (!(std::isnan(a[i]) && std::isnan(b[i])) && kt::bits(a[i]) != kt::bits(b[i])) return false;
    }
    return true;
}

// 30000 is a multiple of neither 256 nor 4096: seven runs of 4096 leave 1328 sites, and five runs
// of 256 out of those leave 48.
const int32_t kCounts[] = {1, 255, 256, 257, 4096, 4097, 30000};

TEST(KernelVersions, SomeVersionBeyondTheBaselineRunsHere)
{
    if (other_versions().empty()) {
        GTEST_SKIP() << "this build or processor has only the baseline version";
    }
    // Automatic choice must land on the highest supported version, so the order of the version
    // numbers is also the order of preference.
    EXPECT_EQ(kernel_isa_resolve(KERNEL_ISA_AUTO), other_versions().back());
}

TEST(KernelVersions, LocatorsGiveTheSameBits)
{
    for (int32_t isa : other_versions()) {
        for (const auto& c : kSplines) {
            for (int32_t n : kCounts) {
                SCOPED_TRACE(::testing::Message() << "isa " << isa << ", " << c.what << ", n " << n);
                const SplineParams& sp = c.sp;
                const std::vector<double> t = sites_for(sp, n, false);
                std::vector<double> u0(n), u1(n), l0(n), l1(n);
                std::vector<int32_t> k0(n), k1(n);
                locate_sites(sp.tmin, sp.tmax, sp.npts, t.data(), n, u0.data(), k0.data(), KERNEL_ISA_DEFAULT);
                locate_sites(sp.tmin, sp.tmax, sp.npts, t.data(), n, u1.data(), k1.data(), isa);
                localize_sites(sp.tmin, sp.tmax, sp.npts, t.data(), n, l0.data(), KERNEL_ISA_DEFAULT);
                localize_sites(sp.tmin, sp.tmax, sp.npts, t.data(), n, l1.data(), isa);
                EXPECT_TRUE(same_bits(u0, u1));
                // The interval indices are compared for every site, including NaN, infinite and
                // outside ones, so the versions must agree on the index there too.
                EXPECT_EQ(k0, k1);
                EXPECT_TRUE(same_bits(l0, l1));
            }
        }
    }
}

TEST(KernelVersions, EvaluationGivesTheSameBits)
{
    for (int32_t isa : other_versions()) {
        for (const auto& c : kSplines) {
            const SplineParams& sp = c.sp;
            std::mt19937_64 rng(11);
            std::uniform_real_distribution<double> coef(-3.0, 3.0);
            std::vector<double> ctrl(static_cast<size_t>(sp.npts) * sp.valdim);
            for (double& p : ctrl) p = coef(rng);
            for (int32_t n : kCounts) {
                const std::vector<double> t = sites_for(sp, n, false);
                for (int32_t dt = 0; dt <= 3; ++dt) {
                    SCOPED_TRACE(::testing::Message() << "isa " << isa << ", " << c.what << ", n " << n
                                                      << ", dt " << dt);
                    const size_t len = static_cast<size_t>(n) * sp.valdim;
                    std::vector<double> v0(len), v1(len), c0(len), c1(len);
                    std::vector<double*> cols0, cols1;
                    for (int32_t d = 0; d < sp.valdim; ++d) {
                        // Each component gets its own column in one shared buffer, column d
                        // starting at d * n: with n = 256 and three components, at 0, 256 and 512.
                        cols0.push_back(c0.data() + static_cast<size_t>(d) * n);
                        cols1.push_back(c1.data() + static_cast<size_t>(d) * n);
                    }
                    // The status must be KERNEL_OK even for the degenerate splines and NaN sites;
                    // ASSERT ends the test before results of a failed call are compared.
                    ASSERT_EQ(eval_spline(sp, ctrl.data(), t.data(), n, v0.data(), dt, KERNEL_ISA_DEFAULT), KERNEL_OK);
                    ASSERT_EQ(eval_spline(sp, ctrl.data(), t.data(), n, v1.data(), dt, isa), KERNEL_OK);
                    ASSERT_EQ(eval_spline_components(sp, ctrl.data(), t.data(), n, cols0.data(), dt,
                                                     KERNEL_ISA_DEFAULT), KERNEL_OK);
                    ASSERT_EQ(eval_spline_components(sp, ctrl.data(), t.data(), n, cols1.data(), dt, isa),
                              KERNEL_OK);
                    // Each entry point is compared with itself across versions; the two are not
                    // compared with each other here.
                    EXPECT_TRUE(same_bits(v0, v1));
                    EXPECT_TRUE(same_bits(c0, c1));
                }
            }
        }
    }
}

TEST(KernelVersions, CollocationGivesTheSameEntriesAndRefusals)
{
    for (int32_t isa : other_versions()) {
        for (const auto& c : kSplines) {
            const SplineParams& sp = c.sp;
            // The guard keeps a negative npts from turning into a huge size_t.
            const size_t cols = sp.npts > 0 ? static_cast<size_t>(sp.npts) : 0;
            for (int32_t n : kCounts) {
                for (bool domain_only : {true, false}) {
                    const std::vector<double> t = sites_for(sp, n, domain_only);
                    for (int32_t dt = 0; dt <= 3; ++dt) {
                        SCOPED_TRACE(::testing::Message() << "isa " << isa << ", " << c.what << ", n "
                                                          << n << ", dt " << dt << ", domain only "
                                                          << domain_only);
                        // There is room for four entries per site. Both sides start from the same
                        // fill, so slots neither version writes compare equal, and a stray write
                        // by one of them shows up.
                        std::vector<double> v0(4 * n, kt::kSentinel), v1(4 * n, kt::kSentinel);
                        std::vector<uint64_t> r0(4 * n, kt::kSentinelIndex), r1(4 * n, kt::kSentinelIndex);
                        std::vector<uint64_t> s0(cols + 1, kt::kSentinelIndex), s1(cols + 1, kt::kSentinelIndex);
                        s0[0] = s1[0] = 0;
                        const int32_t st0 = assemble_collocation(sp, t.data(), n, dt, v0.data(), r0.data(),
                                                                 s0.data(), KERNEL_ISA_DEFAULT);
                        const int32_t st1 = assemble_collocation(sp, t.data(), n, dt, v1.data(), r1.data(),
                                                                 s1.data(), isa);
                        // A call may refuse its sites, so the statuses are only required to match.
                        // The arrays are compared after a refusal too, so both versions must leave
                        // the same contents behind.
                        EXPECT_EQ(st0, st1);
                        EXPECT_TRUE(same_bits(v0, v1));
                        EXPECT_EQ(r0, r1);
                        EXPECT_EQ(s0, s1);
                    }
                }
            }
        }
    }
}

}  // namespace

// Each case is reduced twice from the same inputs, first by the baseline and then by the version
// under test, and everything the reduction hands back is compared.
TEST(KernelVersions, FitReductionGivesTheSameBits)
{
    // Sorted sites (long runs), sites in any order (site by site), weights
    // with zeros, closed curves, many and few sites per interval, samples
    // near realmax (a second reduction with a shift), and sites outside or
    // samples not finite (refused, the first one named alike).
    struct Case {
        const char* what;
        int32_t n, npts, valdim;
        bool sorted, weights, periodic;
        // Multiplies samples drawn from -0.5 to 0.5. With 0x1p1020 they reach 2^1019, and 32 of
        // that size already sum to 2^1024, beyond the largest double.
        double scale;
        int bad;  // 0 none, 1 a site outside, 2 a NaN sample
    };
    const Case cases[] = {
        {"sorted, many per interval", 30000, 40, 1, true, false, false, 1, 0},
        {"sorted, few per interval", 30000, 6000, 3, true, true, false, 1, 0},
        {"any order", 4097, 30, 2, false, true, false, 1, 0},
        {"closed, sorted", 20000, 50, 2, true, false, true, 1, 0},
        {"closed, any order", 257, 12, 5, false, true, true, 1, 0},
        {"samples near realmax", 5000, 20, 1, true, false, false, 0x1p1020, 0},
        {"a site outside", 3000, 20, 1, true, false, false, 1, 1},
        {"a NaN sample", 3000, 20, 2, false, false, false, 1, 2},
    };
    for (int32_t isa : other_versions()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "isa " << isa << ", " << c.what);
            std::mt19937_64 rng(static_cast<uint64_t>(c.n));
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            std::vector<double> t(c.n), y(static_cast<size_t>(c.n) * c.valdim), w(c.n);
            for (double& v : t) v = unit(rng);
            if (c.sorted) std::sort(t.begin(), t.end());
            for (double& v : y) v = c.scale * (unit(rng) - 0.5);
            // Every fifth weight is exactly zero, starting with the first sample.
            for (int32_t i = 0; i < c.n; ++i) w[i] = i % 5 == 0 ? 0.0 : unit(rng);
            // The bad values go in after sorting, so their places are known: site 1500 of 3000,
            // and value 2000 of 6000.
            if (c.bad == 1) t[c.n / 2] = 1.5;
            if (c.bad == 2) y[y.size() / 3] = kNaN;
            FitProblem p{};
            p.tmin = 0.0;
            p.tmax = 1.0;
            p.npts = c.npts;
            p.valdim = c.valdim;
            p.sites = t.data();
            p.values = y.data();
            p.weights = c.weights ? w.data() : nullptr;
            p.n = c.n;
            p.periodic = c.periodic;
            // The largest weight is computed once and shared, so a difference can only come from
            // the reduction itself; without weights it is 1.
            const double wmax = c.weights ? scan_weights(w.data(), c.n).max : 1.0;
            std::vector<double> records[2];
            FitResult results[2] = {fit_result(0), fit_result(0)};
            int32_t shifts[2] = {0, 0};
            const int32_t versions[2] = {KERNEL_ISA_DEFAULT, isa};
            for (int v = 0; v < 2; ++v) {
                // Records, shift, result and memory start afresh for each version, so nothing
                // carries over from the baseline run.
                records[v].assign(static_cast<size_t>(interval_count(c.npts) * record_stride(c.valdim)), 0.0);
                FitMemory memory(INFINITY);
                reduce_samples(p, wmax, memory, records[v].data(), shifts[v], results[v], versions[v]);
            }
            EXPECT_EQ(results[0].status, c.bad == 0 ? FIT_OK : c.bad == 1 ? FIT_SITE_OUTSIDE : FIT_BAD_SAMPLE);
            EXPECT_EQ(results[0].status, results[1].status);
            EXPECT_EQ(results[0].detail1, results[1].detail1);
            // The shift goes with the records: equal bits under different shifts would not mean
            // equal sums.
            EXPECT_EQ(shifts[0], shifts[1]);
            // This holds for the refused cases as well, so whatever was written before the refusal
            // must match.
            EXPECT_TRUE(same_bits(records[0], records[1]));
        }
    }
}
