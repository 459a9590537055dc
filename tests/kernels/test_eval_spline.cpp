// Evaluation kernel: values and derivatives at sites, the NaN rule for sites
// without control points, and the calls that must write nothing.
#include <cmath>
#include <random>
#include <vector>

#include "core/kernel_status.h"
#include "core/scratch.h"
#include "sample/eval_spline.h"
#include "test_support.h"

namespace {

using kt::kInf;
using kt::kNaN;
using kt::same_double;

// Evaluates into a sentinel-filled buffer of valdim x n doubles.
std::vector<double> eval(const SplineParams& sp, const std::vector<double>& ctrlpts,
                         const std::vector<double>& t, int32_t dt)
{
    EXPECT_EQ(ctrlpts.size(), static_cast<size_t>(sp.npts) * sp.valdim);
    std::vector<double> values(t.size() * sp.valdim, kt::kSentinel);
    EXPECT_EQ(eval_spline(sp, ctrlpts.data(), t.data(), static_cast<int32_t>(t.size()),
                          values.data(), dt),
              KERNEL_OK);
    return values;
}

// Control points 0 ... 6 on [0, 1] with h = 0.25: the spline is the
// straight line t / h + 1, so its derivatives are 4, 0 and 0.
const SplineParams kLine{0.0, 1.0, 7, 1};
const std::vector<double> kLineCtrl = {0, 1, 2, 3, 4, 5, 6};

TEST(EvalSpline, LinearSplineAtExactSites)
{
    const struct {
        double t;
        int32_t dt;
        double expected;
    } cases[] = {
        {0.0, 0, 1.0}, {0.375, 0, 2.5000000000000004}, {0.5, 0, 3.0}, {1.0, 0, 5.0},
        {0.0, 1, 4.0}, {0.375, 1, 4.0}, {0.5, 1, 4.0}, {1.0, 1, 4.0},
        {0.0, 2, 0.0}, {0.375, 2, 0.0}, {0.5, 2, 0.0}, {1.0, 2, 0.0},
        {0.0, 3, 0.0}, {0.375, 3, 0.0}, {0.5, 3, 0.0}, {1.0, 3, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eval(kLine, kLineCtrl, {c.t}, c.dt)[0], c.expected)
            << "t = " << c.t << ", dt = " << c.dt;
    }
}

TEST(EvalSpline, LinearSplineAcrossTheDomain)
{
    std::vector<double> t;
    for (int i = 0; i <= 1000; ++i) t.push_back(i / 1000.0);
    const struct {
        int32_t dt;
        double slope, offset, tol;
    } cases[] = {
        {0, 4.0, 1.0, 4e-15},  // value: t / h + 1
        {1, 0.0, 4.0, 8e-15},
        {2, 0.0, 0.0, 6e-14},
        {3, 0.0, 0.0, 0.0},  // integer control points: the third difference is exact
    };
    for (const auto& c : cases) {
        const std::vector<double> v = eval(kLine, kLineCtrl, t, c.dt);
        for (size_t i = 0; i < t.size(); ++i) {
            ASSERT_NEAR(v[i], c.slope * t[i] + c.offset, c.tol)
                << "t = " << t[i] << ", dt = " << c.dt;
        }
    }
}

TEST(EvalSpline, TwoComponentsAreIndependent)
{
    // Second component 10 everywhere: a constant, whose derivatives vanish.
    const SplineParams sp{0.0, 1.0, 7, 2};
    std::vector<double> ctrl;
    for (double p : kLineCtrl) {
        ctrl.push_back(p);
        ctrl.push_back(10.0);
    }
    std::vector<double> t;
    for (int i = 0; i <= 200; ++i) t.push_back(i / 200.0);
    const double tol[] = {4e-15, 4e-14, 4e-13, 0.0};
    for (int32_t dt = 0; dt <= 3; ++dt) {
        const std::vector<double> line = eval(kLine, kLineCtrl, t, dt);
        const std::vector<double> v = eval(sp, ctrl, t, dt);
        const double constant = dt == 0 ? 10.0 : 0.0;
        for (size_t i = 0; i < t.size(); ++i) {
            ASSERT_TRUE(same_double(v[2 * i], line[i])) << "t = " << t[i] << ", dt = " << dt;
            ASSERT_NEAR(v[2 * i + 1], constant, tol[dt]) << "t = " << t[i] << ", dt = " << dt;
        }
    }
}

TEST(EvalSpline, SumStartsAtPositiveZero)
{
    // The value weights are not negative, so every product is -0 here; only
    // a sum started at +0 comes out +0.
    const std::vector<double> ctrl(7, -0.0);
    for (double x : eval(kLine, ctrl, {0.0, 0.375, 1.0}, 0)) EXPECT_TRUE(same_double(x, 0.0));
}

TEST(EvalSpline, IdentityControlPointsPickTheIntervalColumns)
{
    // valdim = npts and control point p = unit vector p: each result column
    // is the site's row of basis weights, placed at its four control points.
    const SplineParams sp{0.0, 1.0, 7, 7};
    std::vector<double> ctrl(49, 0.0);
    for (int p = 0; p < 7; ++p) ctrl[p * 7 + p] = 1.0;
    const struct {
        const char* what;
        double t;
        double row[7];
    } cases[] = {
        {"tmin", 0.0, {1.0 / 6, 4.0 / 6, 1.0 / 6, 0, 0, 0, 0}},
        {"tmax", 1.0, {0, 0, 0, 0, 1.0 / 6, 4.0 / 6, 1.0 / 6}},
        {"mid interval 1", 0.375, {0, 1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::vector<double> v = eval(sp, ctrl, {c.t}, 0);
        for (int p = 0; p < 7; ++p) {
            EXPECT_EQ(v[p], c.row[p]) << c.what << ", control point " << p;
        }
    }
}

TEST(EvalSpline, NoSitesOrNoComponentsWriteNothing)
{
    const double t[3] = {0.0, 0.5, 1.0};
    const SplineParams no_components{0.0, 1.0, 7, 0};
    const struct {
        const char* what;
        SplineParams sp;
        const double* ctrlpts;
        const double* sites;
        int32_t n;
    } cases[] = {
        // Empty host arrays may come with null data.
        {"n = 0", kLine, kLineCtrl.data(), nullptr, 0},
        {"n < 0", kLine, kLineCtrl.data(), t, -1},
        {"valdim = 0", no_components, nullptr, t, 3},
    };
    for (const auto& c : cases) {
        for (int32_t dt = 0; dt <= 3; ++dt) {
            double values[4] = {kt::kSentinel, kt::kSentinel, kt::kSentinel, kt::kSentinel};
            EXPECT_EQ(eval_spline(c.sp, c.ctrlpts, c.sites, c.n, values, dt), KERNEL_OK);
            for (double v : values) {
                EXPECT_TRUE(same_double(v, kt::kSentinel)) << c.what << ", dt = " << dt;
            }
        }
    }
}

TEST(EvalSpline, SitesWithoutControlPointsGiveNaN)
{
    // Control points are sized exactly, so any read past them is caught by
    // the address sanitizer. The sites in the domain beside the bad one keep
    // their values.
    const struct {
        const char* what;
        int32_t npts;
        double bad;
    } cases[] = {
        {"below tmin", 7, -0.5},
        {"just below tmin", 7, std::nextafter(0.0, -1.0)},
        {"above tmax", 7, 1.5},
        {"just above tmax", 7, std::nextafter(1.0, 2.0)},
        {"+inf", 7, kInf},
        {"-inf", 7, -kInf},
        {"NaN", 7, kNaN},
        {"npts 3, inside", 3, 0.5},
        {"npts 3, tmax", 3, 1.0},
        {"npts 2, inside", 2, 0.5},
        {"npts 0, tmin", 0, 0.0},
    };
    for (const auto& c : cases) {
        const SplineParams sp{0.0, 1.0, c.npts, 2};
        std::vector<double> ctrl(static_cast<size_t>(c.npts) * 2);
        for (size_t i = 0; i < ctrl.size(); ++i) ctrl[i] = 1.0 + static_cast<double>(i);
        const bool has_interval = c.npts >= 4;
        for (int32_t dt = 0; dt <= 3; ++dt) {
            SCOPED_TRACE(::testing::Message() << c.what << ", dt = " << dt);
            const std::vector<double> v = eval(sp, ctrl, {c.bad, 0.3, c.bad}, dt);
            for (int d = 0; d < 2; ++d) {
                EXPECT_TRUE(std::isnan(v[d]));
                EXPECT_TRUE(std::isnan(v[4 + d]));
            }
            if (has_interval) {
                const std::vector<double> alone = eval(sp, ctrl, {0.3}, dt);
                EXPECT_TRUE(same_double(v[2], alone[0]));
                EXPECT_TRUE(same_double(v[3], alone[1]));
            } else {
                EXPECT_TRUE(std::isnan(v[2]) && std::isnan(v[3]));
            }
        }
    }
}

TEST(EvalSpline, DomainWithoutIntervalsGivesNaNAtEverySite)
{
    // Control points 1 ... 6: the locator alone would put every finite site
    // of [0, inf] on tmin and give it the value 2.
    const SplineParams shape{0.0, 1.0, 6, 2};
    std::vector<double> ctrl(12);
    for (size_t i = 0; i < ctrl.size(); ++i) ctrl[i] = 1.0 + static_cast<double>(i / 2);
    for (const auto& d : kt::kInvalidDomains) {
        const SplineParams sp{d.tmin, d.tmax, shape.npts, shape.valdim};
        std::vector<double> t = {-1.0, 0.0, 0.5, 1.0, 2.0, 1e300, d.tmin, d.tmax, kNaN, kInf, -kInf};
        t.resize(300, 0.5);  // past one block of sites
        const int32_t n = static_cast<int32_t>(t.size());
        for (int32_t dt = 0; dt <= 3; ++dt) {
            SCOPED_TRACE(::testing::Message() << d.what << ", dt = " << dt);
            std::vector<std::vector<double>> comp(2, std::vector<double>(t.size(), kt::kSentinel));
            double* columns[2] = {comp[0].data(), comp[1].data()};
            ASSERT_EQ(eval_spline_components(sp, ctrl.data(), t.data(), n, columns, dt), KERNEL_OK);
            const std::vector<double> v = eval(sp, ctrl, t, dt);
            for (size_t i = 0; i < t.size(); ++i) {
                ASSERT_TRUE(std::isnan(v[2 * i]) && std::isnan(v[2 * i + 1])) << "site " << i;
                ASSERT_TRUE(std::isnan(comp[0][i]) && std::isnan(comp[1][i])) << "site " << i;
            }
        }
    }
    // The narrowest and the widest domains that hold intervals keep values.
    const struct {
        const char* what;
        double tmin, tmax;
    } edges[] = {{"width of one subnormal", 0.0, 0x1p-1074}, {"width DBL_MAX", -0x1.fffffffffffffp1022, 0x1.fffffffffffffp1022}};
    for (const auto& e : edges) {
        const SplineParams sp{e.tmin, e.tmax, 4, 2};
        const std::vector<double> v = eval(sp, std::vector<double>(ctrl.begin(), ctrl.begin() + 8), {e.tmin, e.tmax}, 0);
        for (double x : v) EXPECT_TRUE(std::isfinite(x)) << e.what;
    }
}

TEST(EvalSpline, RoundedUpQuotientIsEvaluatedAtTheDomainEnd)
{
    // npts 6: the largest double below tmax locates at the interval count;
    // it is evaluated like tmax itself, at the end of the last interval.
    const SplineParams sp{0.0, 1.0, 6, 2};
    const std::vector<double> ctrl = {3, -1, 0.5, 2, 7, 1, -2, 4, 1, 1, 5, -3};
    for (int32_t dt = 0; dt <= 3; ++dt) {
        const std::vector<double> v = eval(sp, ctrl, {std::nextafter(1.0, 0.0), 1.0}, dt);
        for (int d = 0; d < 2; ++d) {
            EXPECT_FALSE(std::isnan(v[d])) << "dt = " << dt;
            EXPECT_TRUE(same_double(v[d], v[2 + d])) << "dt = " << dt << ", component " << d;
        }
    }
}

TEST(EvalSpline, UnsupportedOrderWritesNothing)
{
    const double t[2] = {0.25, 0.5};
    for (int32_t dt : {-1, 4, INT32_MIN, INT32_MAX}) {
        double values[2] = {kt::kSentinel, kt::kSentinel};
        EXPECT_EQ(eval_spline(kLine, kLineCtrl.data(), t, 2, values, dt), KERNEL_BAD_ORDER);
        EXPECT_TRUE(same_double(values[0], kt::kSentinel)) << "dt = " << dt;
        EXPECT_TRUE(same_double(values[1], kt::kSentinel)) << "dt = " << dt;
    }
}

TEST(EvalSpline, PerComponentArraysHoldTheValueBufferBitForBit)
{
    // Site counts around the block (256) and chunk (4096) boundaries, sites
    // inside and outside the domain, and a valdim without a fixed-size path.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> around(-0.2, 1.2), coef(-5.0, 5.0);
    for (int32_t valdim : {1, 2, 3, 5}) {
        const SplineParams sp{0.0, 1.0, 11, valdim};
        std::vector<double> ctrl(static_cast<size_t>(sp.npts) * valdim);
        for (double& c : ctrl) c = coef(rng);
        for (int32_t n : {1, 255, 257, 4096, 4097, 20000}) {
            std::vector<double> t(n);
            for (double& x : t) x = around(rng);
            t[0] = 1.0;
            t[n / 2] = kNaN;
            for (int32_t dt = 0; dt <= 3; ++dt) {
                SCOPED_TRACE(::testing::Message() << "valdim " << valdim << ", n " << n << ", dt " << dt);
                const std::vector<double> buffer = eval(sp, ctrl, t, dt);
                std::vector<std::vector<double>> comp(valdim, std::vector<double>(n, kt::kSentinel));
                std::vector<double*> columns;
                for (auto& c : comp) columns.push_back(c.data());
                ASSERT_EQ(eval_spline_components(sp, ctrl.data(), t.data(), n, columns.data(), dt),
                          KERNEL_OK);
                for (int32_t i = 0; i < n; ++i) {
                    for (int32_t d = 0; d < valdim; ++d) {
                        ASSERT_TRUE(same_double(comp[d][i], buffer[static_cast<size_t>(i) * valdim + d]))
                            << "site " << i << ", component " << d;
                    }
                }
            }
        }
    }
}

TEST(EvalSpline, TakesNoScratch)
{
    const SplineParams sp{0.0, 1.0, 7, 3};
    const std::vector<double> ctrl(21, 1.0);
    const std::vector<double> t(100000, 0.3);
    std::vector<double> values(3 * t.size());
    std::vector<double*> columns = {values.data(), values.data() + t.size(),
                                    values.data() + 2 * t.size()};
    scratch_reset_peak();
    const size_t before = scratch_peak_bytes();
    EXPECT_EQ(eval_spline(sp, ctrl.data(), t.data(), 100000, values.data(), 0), KERNEL_OK);
    EXPECT_EQ(eval_spline_components(sp, ctrl.data(), t.data(), 100000, columns.data(), 1), KERNEL_OK);
    EXPECT_EQ(scratch_peak_bytes(), before);
}

}  // namespace
