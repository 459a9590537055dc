// Interpolation kernel: the control points satisfy the equations that
// define them (values at the knots and each end condition, checked in long
// double), on short lines and on lines long enough to be cut into joined
// segments; a grid is the 1-D solve applied axis by axis, bit for bit; and
// the screens of the samples.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/kernel_status.h"
#include "interp/interp_grid.h"
#include "test_support.h"

namespace {

using Real = long double;

InterpProblem line_problem(int32_t ends, int64_t n, int64_t valdim, double h, const double* slopes)
{
    InterpProblem p = InterpProblem();
    p.axes = 1;
    p.valdim = valdim;
    p.samples[0] = n;
    p.ends[0] = ends;
    p.spacing[0] = h;
    p.slopes = slopes;
    return p;
}

std::vector<double> solve(const InterpProblem& p, const std::vector<double>& y)
{
    std::vector<double> c(static_cast<size_t>(interp_ctrlpts_count(p)), kt::kSentinel);
    EXPECT_EQ(interp_grid(p, y.data(), c.data()), KERNEL_OK);
    return c;
}

// Samples of a wiggly function plus noise, valdim x n; periodic ones end on
// their first sample.
std::vector<double> samples(int64_t n, int64_t valdim, bool periodic, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    std::vector<double> y(static_cast<size_t>(n * valdim));
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t v = 0; v < valdim; ++v) {
            y[i * valdim + v] = std::sin(0.37 * i + v) * (v + 1) + noise(rng);
        }
    }
    if (periodic) {
        for (int64_t v = 0; v < valdim; ++v) {
            y[(n - 1) * valdim + v] = y[v];
        }
    }
    return y;
}

// Largest residual of the defining equations of one component's line,
// each relative to the sum of its coefficients' magnitudes times the
// largest sample or control point (the rounding any solve leaves).
Real worst_residual(int32_t ends, int64_t n, const double* y, const double* c, int64_t stride,
                    Real ha, Real hb)
{
    const auto Y = [&](int64_t i) { return static_cast<Real>(y[i * stride]); };
    const auto C = [&](int64_t i) { return static_cast<Real>(c[i * stride]); };
    Real scale = 0;
    for (int64_t i = 0; i < n; ++i) {
        scale = std::max(scale, std::fabs(Y(i)));
    }
    for (int64_t i = 0; i < n + 2; ++i) {
        scale = std::max(scale, std::fabs(C(i)));
    }
    std::vector<Real> r;  // residuals, each over its row's coefficient sum
    const int64_t rows = ends == INTERP_PERIODIC ? n - 1 : n;
    for (int64_t i = 0; i < rows; ++i) {
        r.push_back((C(i) + 4 * C(i + 1) + C(i + 2) - 6 * Y(i)) / 12);
    }
    const auto diff2 = [&](int64_t i) { return C(i) - 2 * C(i + 1) + C(i + 2); };
    const auto diff3 = [&](int64_t i) { return -C(i) + 3 * C(i + 1) - 3 * C(i + 2) + C(i + 3); };
    const auto diff4 = [&](int64_t i) { return C(i) - 4 * C(i + 1) + 6 * C(i + 2) - 4 * C(i + 3) + C(i + 4); };
    switch (ends) {
    case INTERP_NATURAL:
        r.push_back(diff2(0) / 4);
        r.push_back(diff2(n - 1) / 4);
        break;
    case INTERP_NOT_A_KNOT:
        if (n == 2) {
            r.push_back(diff2(0) / 4);
            r.push_back(diff2(1) / 4);
        } else if (n == 3) {
            r.push_back(diff3(0) / 8);
            r.push_back(diff3(1) / 8);
        } else {
            r.push_back(diff4(0) / 16);
            r.push_back(diff4(n - 3) / 16);
        }
        break;
    case INTERP_CLAMPED:
        r.push_back((C(2) - C(0) - 2 * ha) / 4);
        r.push_back((C(n + 1) - C(n - 1) - 2 * hb) / 4);
        break;
    default:
        // The last three control points repeat the first three exactly.
        for (int j = 0; j < 3; ++j) {
            r.push_back(c[(n - 1 + j) * stride] == c[j * stride] ? 0 : INFINITY);
        }
        break;
    }
    Real worst = 0;
    for (Real x : r) {
        worst = std::max(worst, std::fabs(x));
    }
    return scale > 0 ? worst / scale : worst;
}

const char* ends_name(int32_t ends)
{
    static const char* const names[] = {"not-a-knot", "natural", "periodic", "clamped"};
    return names[ends];
}

void expect_defining_equations(int32_t ends, int64_t n, int64_t valdim, unsigned seed)
{
    const double h = 0.3;
    std::vector<double> slopes(static_cast<size_t>(2 * valdim));
    for (int64_t k = 0; k < 2 * valdim; ++k) {
        slopes[k] = 1.5 - 0.75 * k;
    }
    const bool clamped = ends == INTERP_CLAMPED;
    const InterpProblem p = line_problem(ends, n, valdim, h, clamped ? slopes.data() : nullptr);
    const std::vector<double> y = samples(n, valdim, ends == INTERP_PERIODIC, seed);
    const std::vector<double> c = solve(p, y);
    for (int64_t v = 0; v < valdim; ++v) {
        const Real ha = clamped ? static_cast<Real>(h * slopes[v]) : 0;
        const Real hb = clamped ? static_cast<Real>(h * slopes[valdim + v]) : 0;
        const Real r = worst_residual(ends, n, y.data() + v, c.data() + v, valdim, ha, hb);
        EXPECT_LE(r, 8 * 2.220446049250313e-16)
            << ends_name(ends) << ", n = " << n << ", valdim " << valdim << ", component " << v;
    }
}

TEST(InterpLine, SatisfiesItsEquationsOnShortLines)
{
    for (int32_t ends = 0; ends < 4; ++ends) {
        for (int64_t n : {2, 3, 4, 5, 6, 7, 9, 17, 33, 34, 35, 100}) {
            for (int64_t valdim : {1, 3, 9}) {
                expect_defining_equations(ends, n, valdim, static_cast<unsigned>(n * 7 + ends));
            }
        }
    }
}

// From 16400 unknowns on a line is cut into segments of 8200 to 16399
// unknowns, solved on their own and joined; around the cut (whose sample
// count depends on the ends), at several segments, with the last one
// long, and on lanes that are neighbours.
TEST(InterpLine, SatisfiesItsEquationsOnSegmentedLines)
{
    for (int32_t ends = 0; ends < 4; ++ends) {
        for (int64_t n : {16399, 16400, 16401, 16402, 16403, 16404, 24603, 24604, 41010}) {
            expect_defining_equations(ends, n, 1, static_cast<unsigned>(n + ends));
        }
        expect_defining_equations(ends, 16500, 11, 5u + ends);
    }
}

// Where the result sits at a knot in exact arithmetic, the solve gives it
// back exactly or to rounding: a cubic is reproduced by not-a-knot ends (and
// by clamped ends given its slopes), a line by natural ends, a constant by
// periodic ends.
TEST(InterpLine, ReproducesPolynomialsOfItsEnds)
{
    struct Case {
        int32_t ends;
        int degree;
        int64_t n;
    };
    const Case cases[] = {
        {INTERP_NOT_A_KNOT, 3, 4}, {INTERP_NOT_A_KNOT, 3, 50},  {INTERP_NOT_A_KNOT, 3, 20000},
        {INTERP_NOT_A_KNOT, 2, 3}, {INTERP_NOT_A_KNOT, 1, 2},   {INTERP_NATURAL, 1, 2},
        {INTERP_NATURAL, 1, 30000}, {INTERP_CLAMPED, 3, 2},     {INTERP_CLAMPED, 3, 300},
        {INTERP_PERIODIC, 0, 2},   {INTERP_PERIODIC, 0, 17000},
    };
    for (const Case& k : cases) {
        const double tmin = -1.0;
        const double h = 2.0 / static_cast<double>(k.n - 1);
        const auto f = [&](Real t) -> Real {
            Real s = 0.5;
            for (int d = 1; d <= k.degree; ++d) {
                s = s * t + (d % 2 == 0 ? -0.25 : 0.75);
            }
            return s;
        };
        const auto df = [&](Real t) {
            const Real e = 1e-6L;
            return (f(t + e) - f(t - e)) / (2 * e);
        };
        std::vector<double> y(static_cast<size_t>(k.n));
        for (int64_t i = 0; i < k.n; ++i) {
            y[i] = static_cast<double>(f(tmin + i * static_cast<Real>(h)));
        }
        const double slopes[2] = {static_cast<double>(df(-1.0L)), static_cast<double>(df(1.0L))};
        const InterpProblem p =
            line_problem(k.ends, k.n, 1, h, k.ends == INTERP_CLAMPED ? slopes : nullptr);
        const std::vector<double> c = solve(p, y);
        // The control point of knot i of a cubic f is f - h^2 f'' / 6 there
        // (f'' is linear, so its blossom is its value).
        Real worst = 0;
        for (int64_t j = 0; j < k.n + 2; ++j) {
            const Real t = tmin + (j - 1) * static_cast<Real>(h);
            const Real e = 1e-4L;
            const Real f2 = (f(t + e) - 2 * f(t) + f(t - e)) / (e * e);
            const Real expected = f(t) - static_cast<Real>(h) * h * f2 / 6;
            worst = std::max(worst, std::fabs(c[j] - expected));
        }
        EXPECT_LE(worst, 1e-6L) << ends_name(k.ends) << ", degree " << k.degree << ", n = " << k.n;
    }
}

// A grid is solved along each axis in turn: the same bits as 1-D solves of
// the lines of each axis, whatever the axes' lengths (a segmented axis
// included), kinds of ends and valdim.
TEST(InterpGrid, IsTheLineSolveAxisByAxis)
{
    struct Case {
        int32_t axes;
        int64_t valdim;
        int64_t n[4];
        int32_t ends[4];
    };
    const Case cases[] = {
        {2, 1, {5, 7}, {INTERP_NOT_A_KNOT, INTERP_NATURAL}},
        {2, 2, {3, 2}, {INTERP_PERIODIC, INTERP_CLAMPED}},
        {3, 1, {6, 4, 9}, {INTERP_CLAMPED, INTERP_PERIODIC, INTERP_NOT_A_KNOT}},
        {3, 3, {2, 3, 4}, {INTERP_NATURAL, INTERP_NOT_A_KNOT, INTERP_PERIODIC}},
        {4, 1, {3, 4, 5, 6}, {INTERP_NOT_A_KNOT, INTERP_CLAMPED, INTERP_NATURAL, INTERP_PERIODIC}},
        {2, 1, {16405, 3}, {INTERP_NOT_A_KNOT, INTERP_PERIODIC}},
        {2, 2, {3, 16402}, {INTERP_NATURAL, INTERP_PERIODIC}},
        {2, 3, {2, 24700}, {INTERP_CLAMPED, INTERP_NOT_A_KNOT}},
        {2, 1, {300, 200}, {INTERP_NOT_A_KNOT, INTERP_NOT_A_KNOT}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.axes) + "-D case with n_1 = " + std::to_string(k.n[0]));
        InterpProblem p = InterpProblem();
        p.axes = k.axes;
        p.valdim = k.valdim;
        int64_t count = k.valdim;
        for (int32_t j = 0; j < k.axes; ++j) {
            p.samples[j] = k.n[j];
            p.ends[j] = k.ends[j];
            p.spacing[j] = 0.5 + j;
            count *= k.n[j];
        }
        std::mt19937_64 rng(static_cast<unsigned>(count));
        std::uniform_real_distribution<double> value(-1, 1);
        std::vector<double> y(static_cast<size_t>(count));
        for (double& v : y) {
            v = value(rng);
        }
        // Periodic axes: the last slab equal to the first.
        for (int32_t j = 0; j < k.axes; ++j) {
            if (k.ends[j] != INTERP_PERIODIC) {
                continue;
            }
            int64_t inner = k.valdim;
            for (int32_t i = 0; i < j; ++i) {
                inner *= k.n[i];
            }
            for (int64_t b = 0; b < count / (inner * k.n[j]); ++b) {
                for (int64_t a = 0; a < inner; ++a) {
                    y[(b * k.n[j] + k.n[j] - 1) * inner + a] = y[b * k.n[j] * inner + a];
                }
            }
        }
        const std::vector<double> grid = solve(p, y);

        // Axis by axis, one line at a time (valdim 1: the kernel's path for
        // lines apart in memory, while the grid's later axes take the path
        // for neighbouring lanes).
        std::vector<double> cur = y;
        int64_t inner = k.valdim;
        for (int32_t j = 0; j < k.axes; ++j) {
            const int64_t n = k.n[j];
            const int64_t outer = static_cast<int64_t>(cur.size()) / (inner * n);
            std::vector<double> next(static_cast<size_t>(outer * inner * (n + 2)));
            const InterpProblem line = line_problem(k.ends[j], n, 1, p.spacing[j], nullptr);
            std::vector<double> samples(static_cast<size_t>(n));
            for (int64_t b = 0; b < outer; ++b) {
                for (int64_t a = 0; a < inner; ++a) {
                    for (int64_t i = 0; i < n; ++i) {
                        samples[i] = cur[(b * n + i) * inner + a];
                    }
                    const std::vector<double> solved = solve(line, samples);
                    for (int64_t i = 0; i < n + 2; ++i) {
                        next[(b * (n + 2) + i) * inner + a] = solved[i];
                    }
                }
            }
            cur.swap(next);
            inner *= n + 2;
        }
        ASSERT_EQ(cur.size(), grid.size());
        size_t differ = 0;
        for (size_t i = 0; i < grid.size(); ++i) {
            differ += kt::bits(cur[i]) != kt::bits(grid[i]) ? 1 : 0;
        }
        EXPECT_EQ(differ, 0u) << k.axes << "-D case with n_1 = " << k.n[0];
    }
}

TEST(InterpScreens, FindTheFirstSampleThatIsNotFinite)
{
    std::vector<double> y(200000, 1.5);
    y[77] = -3.0;
    double largest = 0;
    EXPECT_EQ(interp_scan_samples(y.data(), static_cast<int64_t>(y.size()), &largest), -1);
    EXPECT_EQ(largest, 3.0);
    y[150001] = kt::kNaN;
    y[190000] = -kt::kInf;
    EXPECT_EQ(interp_scan_samples(y.data(), static_cast<int64_t>(y.size()), &largest), 150001);
    EXPECT_EQ(interp_scan_samples(y.data(), 0, &largest), -1);
    EXPECT_EQ(largest, 0.0);
}

TEST(InterpScreens, PeriodicEndsAgreeToFourUnitsOfTheLargestSample)
{
    // 2 x 3 x 2 samples, periodic along the second axis (valdim 2).
    InterpProblem p = InterpProblem();
    p.axes = 2;
    p.valdim = 2;
    p.samples[0] = 3;
    p.samples[1] = 2;
    p.ends[0] = INTERP_PERIODIC;
    p.ends[1] = INTERP_NATURAL;
    std::vector<double> y = {1, 2, 5, 6, 1, 2, -1, -2, 8, 9, -1, -2};
    int32_t axis = -1;
    int64_t first = -1;
    int64_t last = -1;
    const double eps = 2.220446049250313e-16;
    EXPECT_TRUE(interp_periodic_mismatch(p, y.data(), 9.0, &axis, &first, &last));
    y[11] = -2 - 4 * eps * 9;  // within the tolerance
    EXPECT_TRUE(interp_periodic_mismatch(p, y.data(), 9.0, &axis, &first, &last));
    y[11] = -2 - 8 * eps * 9;
    EXPECT_FALSE(interp_periodic_mismatch(p, y.data(), 9.0, &axis, &first, &last));
    EXPECT_EQ(axis, 0);
    EXPECT_EQ(first, 7);
    EXPECT_EQ(last, 11);
}

}  // namespace
