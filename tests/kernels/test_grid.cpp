// Grid kernels: d = 1 against the 1-D kernels bit for bit, d = 2 to 4
// against a direct tensor sum, the grid form against the scattered form,
// the Jacobian against the evaluation, the collocation matrix and the
// adjoint against each other and against a plain sequential sum in the
// documented order, single against double, and every instruction-set
// version against the baseline.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "basis/collocation.h"
#include "core/basis.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "grid/grid_adjoint.h"
#include "grid/grid_axes.h"
#include "grid/grid_basis.h"
#include "grid/grid_eval.h"
#include "sample/eval_spline.h"
#include "test_support.h"

namespace {

using kt::kInf;
using kt::kNaN;
using kt::same_double;

// The dimension comes from the length of tmin, so tmax and npts must have at least as many
// entries. Each vector holds one entry per axis, axis 0 first.
GridParams grid(std::vector<double> tmin, std::vector<double> tmax, std::vector<int32_t> npts,
                int32_t valdim)
{
    // Value-initialised so the slots of the unused axes hold zero instead of stack garbage.
    GridParams g{};
    g.dims = static_cast<int32_t>(tmin.size());
    g.valdim = valdim;
    for (int32_t j = 0; j < g.dims; ++j) {
        g.tmin[j] = tmin[j];
        g.tmax[j] = tmax[j];
        g.npts[j] = npts[j];
    }
    return g;
}

// One coefficient per control point and component, with the components of a point adjacent:
// component c of control point p sits at p * valdim + c, the indexing that reference() reads with.
// The count depends on g.valdim, so a test that changes valdim must do so before calling this.
std::vector<double> random_ctrl(const GridParams& g, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> coef(-3.0, 3.0);
    std::vector<double> c(static_cast<size_t>(grid_ctrl_count(g) * g.valdim));
    for (double& x : c) x = coef(rng);
    return c;
}

// m points, d coordinates each, mostly inside; with edges, some outside.
std::vector<double> random_points(const GridParams& g, int32_t m, uint64_t seed, bool inside_only)
{
    std::mt19937_64 rng(seed);
    std::vector<double> x(static_cast<size_t>(m) * g.dims);
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < g.dims; ++j) {
            const double w = g.tmax[j] - g.tmin[j];
            std::uniform_real_distribution<double> in(g.tmin[j], g.tmax[j]);
            // Drawn even when one of the rules below overwrites it. The generator therefore
            // advances alike with either value of inside_only, and two calls with the same seed
            // differ only in the points that were pushed outside.
            double v = in(rng);
            // Later rules win over earlier ones. Point 0 meets both end rules and ends up at tmax
            // on each axis, and point 13 is the first one at tmin.
            if (i % 13 == 0) v = g.tmin[j];
            if (i % 17 == 0) v = g.tmax[j];
            // Puts a single coordinate outside: point 29 leaves the domain along axis 0 alone,
            // point 30 along axis 1 alone. A kernel that checked only some of the axes would miss
            // one of them.
            if (!inside_only && i % 29 == j) v = g.tmax[j] + 0.1 * w;
            // Does not depend on j, so such a point (3, 34, 65 and so on) is NaN in every
            // coordinate.
            if (!inside_only && i % 31 == 3) v = kNaN;
            x[static_cast<size_t>(i) * g.dims + j] = v;
        }
    }
    return x;
}

// Scattered evaluation into one block, component c of point i at i * valdim + c. The number of
// points follows from the length of x, which must be a multiple of g.dims. A status other than
// KERNEL_OK is recorded as a failure but does not stop the caller, so points outside have to come
// back as NaN with KERNEL_OK.
std::vector<double> eval(const GridParams& g, const std::vector<double>& ctrl,
                         const std::vector<double>& x, std::vector<int32_t> dt)
{
    const int32_t m = static_cast<int32_t>(x.size() / g.dims);
    // Filled with the sentinel so that an element the kernel leaves unwritten shows up in the
    // comparison instead of passing as a plausible zero.
    std::vector<double> v(static_cast<size_t>(m) * g.valdim, kt::kSentinel);
    const GridOut out{v.data(), nullptr, g.valdim, false};
    EXPECT_EQ(grid_eval_points(g, RealData{ctrl.data(), false}, RealData{x.data(), false}, m,
                               dt.data(), out),
              KERNEL_OK);
    return v;
}

// The value by the definition: the sum over the 4^d control points of the
// product of the per-axis weights (1-D locator and basis, scaled per axis),
// in long double. NaN outside.
std::vector<long double> reference(const GridParams& g, const std::vector<double>& ctrl,
                                   const double* x, const int32_t* dt, long double* magnitude)
{
    // Room for four axes, the largest dimension in grids().
    int32_t k[4];
    BasisWeights w[4];
    long double scale = 1.0L;
    for (int32_t j = 0; j < g.dims; ++j) {
        const LocateGrid lg = locate_grid(g.tmin[j], g.tmax[j], g.npts[j]);
        double u;
        // Evaluation passes the located interval through end_last_interval before the range test.
        // The collocation and adjoint checks further down call locate_one alone, and the two sides
        // do differ for a site just below tmax that rounds up to the interval count.
        locate_one(lg, x[j], u, k[j]);
        end_last_interval(lg, x[j], k[j], u);
        // Must come before the sum: with an interval outside 0 to lg.last the control point index
        // below would run out of the array or into a neighbouring row.
        if (k[j] < 0 || k[j] > lg.last) {
            *magnitude = 0;
            return std::vector<long double>(g.valdim, NAN);
        }
        // The weights are functions of the local coordinate u, so each derivative along an axis
        // brings a factor 1 / h. On the first axis of the first grid, 9 control points make 6
        // intervals over a width of 3, so h is 0.5 and a second derivative is scaled by 4.
        select_basis(dt[j])(u, w[j]);
        scale *= 1.0L / std::pow(static_cast<long double>(lg.h), dt[j]);
    }
    std::vector<long double> v(g.valdim, 0.0L);
    *magnitude = 0;
    int32_t total = 1;
    for (int32_t j = 0; j < g.dims; ++j) total *= 4;
    // The base-4 digits of r select one of the four weights on each axis, axis 0 in the lowest
    // digit. For r = 6 the digits are 2 and 1, so with npts {9, 6} the control point is (k0 + 2) +
    // (k1 + 1) * 9.
    for (int32_t r = 0; r < total; ++r) {
        long double W = 1.0L;
        int64_t p = 0, stride = 1;
        int32_t rest = r;
        for (int32_t j = 0; j < g.dims; ++j) {
            W *= w[j].w[rest % 4];
            p += (k[j] + rest % 4) * stride;
            stride *= g.npts[j];
            rest /= 4;
        }
        for (int32_t c = 0; c < g.valdim; ++c) {
            // The magnitude adds the absolute values of the same terms over all components. It
            // measures the size of what is summed and not of the result, which may be tiny after
            // cancellation, so rounding errors can be bounded against it.
            v[c] += W * ctrl[p * g.valdim + c];
            *magnitude += std::fabs(W * ctrl[p * g.valdim + c]);
        }
    }
    // The derivative scale goes into the magnitude as well, which keeps tolerances built on it in
    // the units of the result.
    for (long double& e : v) e *= scale;
    *magnitude *= scale;
    return v;
}

// Built once and shared by reference. The point counts differ from axis to axis so that a swapped
// stride cannot go unnoticed, and two grids have an axis with 4 control points, which is a single
// interval. Tests that need another valdim copy an entry and change the copy.
const std::vector<GridParams>& grids()
{
    static const std::vector<GridParams> g = {
        grid({-1.0, 0.0}, {2.0, 1.0}, {9, 6}, 1),
        grid({0.0, -2.5}, {1.0, 4.0}, {5, 12}, 2),
        grid({0.0, 0.0, -1.0}, {1.0, 3.0, 1.0}, {7, 5, 8}, 3),
        grid({0.0, 1.0, 0.0, -1.0}, {1.0, 2.0, 0.5, 0.0}, {5, 6, 4, 7}, 2),
        grid({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {6, 4, 5}, 5),  // valdim of the general path
    };
    return g;
}

// The 1-D kernel is the standard here: with one axis, both the scattered and the grid form have to
// reproduce its result exactly, for every derivative order from 0 to 3.
TEST(GridEval, OneAxisIsQuvoSampleBitForBit)
{
    // The same sites as 1-D sites and as 1-D grid points, inside, on the
    // ends, outside, rounded up to the interval count (npts 6).
    std::vector<double> t = {0.0, 1.0, 0.375, 0.5, std::nextafter(1.0, 0.0), -0.25, 1.5, kNaN,
                             kInf, -kInf, 0.999, 1e-300};
    for (int32_t valdim : {1, 2, 3, 7}) {
        // With npts 3 there is no interval at all, so this also covers a spline whose domain
        // contains no usable site.
        for (int32_t npts : {6, 7, 40, 3}) {
            const SplineParams sp{0.0, 1.0, npts, valdim};
            const GridParams g = grid({0.0}, {1.0}, {npts}, valdim);
            const std::vector<double> ctrl = random_ctrl(g, 7 + npts);
            for (int32_t dt = 0; dt <= 3; ++dt) {
                SCOPED_TRACE(::testing::Message() << "valdim " << valdim << ", npts " << npts << ", dt " << dt);
                std::vector<double> want(t.size() * valdim);
                // KERNEL_OK is required although the list holds sites outside, NaN and infinities:
                // evaluation reports those in the values and not in the status.
                ASSERT_EQ(eval_spline(sp, ctrl.data(), t.data(), static_cast<int32_t>(t.size()),
                                      want.data(), dt),
                          KERNEL_OK);
                const std::vector<double> got = eval(g, ctrl, t, {dt});
                // A plain == would fail wherever both results are NaN, as they are for the sites
                // outside.
                for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(same_double(got[i], want[i])) << i;
                // The grid form of one axis.
                std::vector<double> axes_out(want.size(), kt::kSentinel);
                // With one axis the arrays of axes, lengths and orders have one element each, so
                // the addresses of single variables serve.
                const RealData axis{t.data(), false};
                const int32_t n = static_cast<int32_t>(t.size());
                ASSERT_EQ(grid_eval_axes(g, RealData{ctrl.data(), false}, &axis, &n, &dt,
                                         GridOut{axes_out.data(), nullptr, valdim, false}),
                          KERNEL_OK);
                for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(same_double(axes_out[i], want[i])) << i;
            }
        }
    }
}

// The reference is computed in another precision and in another order of operations, so only
// closeness can be asked for here. The exact comparisons are left to the tests that compare
// kernels with each other.
TEST(GridEval, AgreesWithTheTensorSumInEveryOrder)
{
    for (const GridParams& g : grids()) {
        const std::vector<double> ctrl = random_ctrl(g, 11);
        const std::vector<double> x = random_points(g, 300, 3, false);
        std::mt19937_64 rng(5);
        for (int round = 0; round < 6; ++round) {
            std::vector<int32_t> dt(g.dims);
            // The orders are drawn independently per axis, so mixed derivatives such as order 3
            // along one axis and 1 along another occur. The first round is then set to zero orders
            // to be sure that plain values are covered.
            for (int32_t& o : dt) o = static_cast<int32_t>(rng() % 4);
            if (round == 0) std::fill(dt.begin(), dt.end(), 0);
            SCOPED_TRACE(::testing::Message() << "d " << g.dims << ", valdim " << g.valdim << ", round " << round);
            const std::vector<double> v = eval(g, ctrl, x, dt);
            for (int32_t i = 0; i < 300; ++i) {
                long double mag;
                const std::vector<long double> ref = reference(g, ctrl, &x[i * g.dims], dt.data(), &mag);
                for (int32_t c = 0; c < g.valdim; ++c) {
                    const double got = v[static_cast<size_t>(i) * g.valdim + c];
                    // The reference is NaN only for a point outside, so this demands NaN in every
                    // component of such a point.
                    if (std::isnan(static_cast<double>(ref[c]))) {
                        ASSERT_TRUE(std::isnan(got)) << "point " << i;
                    } else {
                        // About 45 units of DBL_EPSILON relative to the sum of absolute terms. A
                        // tolerance relative to the result would fail under cancellation, and the
                        // tiny constant keeps the bound above zero when all terms vanish.
                        ASSERT_NEAR(got, static_cast<double>(ref[c]), 1e-14 * static_cast<double>(mag) + 1e-300)
                            << "point " << i << ", component " << c;
                    }
                }
            }
        }
    }
}

// Storage must not affect the numbers: separate arrays per component have to hold the same bits as
// the interleaved block, and single data has to behave like double data that is rounded only at
// the end.
TEST(GridEval, PerComponentArraysAndSingleHoldTheSameNumbers)
{
    for (const GridParams& g : grids()) {
        const std::vector<double> ctrl = random_ctrl(g, 2);
        const std::vector<double> x = random_points(g, 5000, 9, false);  // past one chunk
        const int32_t m = 5000;
        const std::vector<int32_t> dt(g.dims, 1);
        const std::vector<double> v = eval(g, ctrl, x, dt);
        std::vector<std::vector<double>> comp(g.valdim, std::vector<double>(m));
        // One destination pointer per component. The vectors in comp are not resized after this,
        // so the pointers stay valid during the call.
        std::vector<void*> cols;
        for (auto& c : comp) cols.push_back(c.data());
        ASSERT_EQ(grid_eval_points(g, RealData{ctrl.data(), false}, RealData{x.data(), false}, m,
                                   dt.data(), GridOut{nullptr, cols.data(), 0, false}),
                  KERNEL_OK);
        // Single control points and points: the double arithmetic of their
        // double copies, rounded once.
        std::vector<float> cf(ctrl.begin(), ctrl.end()), xf(x.begin(), x.end());
        // Widening float to double is exact, so this run sees precisely the values that the single
        // run reads. Comparing with the results of the original doubles would mix in the rounding
        // of the input.
        const std::vector<double> cd(cf.begin(), cf.end()), xd(xf.begin(), xf.end());
        const std::vector<double> vd = eval(g, cd, xd, dt);
        std::vector<float> vf(v.size());
        // The last flag of each descriptor marks single data, and inputs and output carry their
        // own flags. The void pointers give no type information, so flag and buffer must agree.
        ASSERT_EQ(grid_eval_points(g, RealData{cf.data(), true}, RealData{xf.data(), true}, m,
                                   dt.data(), GridOut{vf.data(), nullptr, g.valdim, true}),
                  KERNEL_OK);
        for (int32_t i = 0; i < m; ++i) {
            for (int32_t c = 0; c < g.valdim; ++c) {
                const size_t e = static_cast<size_t>(i) * g.valdim + c;
                ASSERT_TRUE(same_double(comp[c][i], v[e]));
                // The double result is narrowed here once. A kernel that computed in float, or
                // rounded in between, would differ in the last bits.
                ASSERT_TRUE(same_double(vf[e], static_cast<float>(vd[e])));
            }
        }
    }
}

// The grid's points, column-major, as scattered points.
std::vector<double> grid_points(const std::vector<std::vector<double>>& axes)
{
    std::vector<double> x;
    const int32_t d = static_cast<int32_t>(axes.size());
    int64_t total = 1;
    for (const auto& a : axes) total *= static_cast<int64_t>(a.size());
    // Splits p into one index per axis, axis 0 running fastest. With axes of 3 and 2 points, p = 4
    // gives index 1 on axis 0 and index 1 on axis 1. Results of the grid form are in this order,
    // so element p of both forms belongs to the same point.
    for (int64_t p = 0; p < total; ++p) {
        int64_t rest = p;
        for (int32_t j = 0; j < d; ++j) {
            x.push_back(axes[j][rest % axes[j].size()]);
            rest /= static_cast<int64_t>(axes[j].size());
        }
    }
    return x;
}

// Axes of different lengths with their points in random order, so the grid form cannot rely on
// sorted input. With outside set, one entry per axis leaves the domain; all other entries are the
// same as without it for an equal seed.
std::vector<std::vector<double>> axes_for(const GridParams& g, uint64_t seed, bool outside)
{
    std::mt19937_64 rng(seed);
    std::vector<std::vector<double>> axes(g.dims);
    for (int32_t j = 0; j < g.dims; ++j) {
        // At least 3 points, since entries 0 to 2 are overwritten below. Axis 0 gets 23 to 28
        // points and the others 3 to 8, which makes the fastest axis long while the total stays
        // small even with four axes.
        const int32_t n = 3 + static_cast<int32_t>(rng() % 6) + (j == 0 ? 20 : 0);
        std::uniform_real_distribution<double> in(g.tmin[j], g.tmax[j]);
        for (int32_t i = 0; i < n; ++i) axes[j].push_back(in(rng));
        axes[j][0] = g.tmax[j];
        axes[j][1] = g.tmin[j];
        // Even axes go below tmin and odd axes to NaN, so both kinds of outside coordinate occur
        // in one grid. Each makes a whole slice of the grid NaN.
        if (outside) axes[j][2] = j % 2 ? kNaN : g.tmin[j] - 1.0;
    }
    return axes;
}

// The two forms may round differently, so they are compared within a tolerance and not bit for
// bit. Which points are NaN must agree exactly.
TEST(GridAxes, TheGridFormIsTheScatteredFormToAFewUnitsInTheLastPlace)
{
    for (const GridParams& g : grids()) {
        for (bool outside : {false, true}) {
            const std::vector<double> ctrl = random_ctrl(g, 21);
            const auto axes = axes_for(g, 4, outside);
            std::vector<RealData> ad;
            std::vector<int32_t> n;
            for (const auto& a : axes) {
                ad.push_back(RealData{a.data(), false});
                n.push_back(static_cast<int32_t>(a.size()));
            }
            const std::vector<double> x = grid_points(axes);
            const int32_t m = static_cast<int32_t>(x.size() / g.dims);
            for (int32_t order = 0; order <= 2; ++order) {
                std::vector<int32_t> dt(g.dims, 0);
                // Moves the derivative to another axis as the order changes: order 1 acts on axis
                // 1, and order 2 on axis 2, or on axis 0 when there are only two axes.
                dt[order % g.dims] = order;
                SCOPED_TRACE(::testing::Message() << "d " << g.dims << ", order " << order << ", outside " << outside);
                const std::vector<double> scattered = eval(g, ctrl, x, dt);
                std::vector<double> gridded(scattered.size(), kt::kSentinel);
                ASSERT_EQ(grid_eval_axes(g, RealData{ctrl.data(), false}, ad.data(), n.data(), dt.data(),
                                         GridOut{gridded.data(), nullptr, g.valdim, false}),
                          KERNEL_OK);
                for (int32_t i = 0; i < m; ++i) {
                    long double mag;
                    // Called for the magnitude alone; the value it returns is not used.
                    reference(g, ctrl, &x[static_cast<size_t>(i) * g.dims], dt.data(), &mag);
                    for (int32_t c = 0; c < g.valdim; ++c) {
                        const size_t e = static_cast<size_t>(i) * g.valdim + c;
                        if (std::isnan(scattered[e])) {
                            ASSERT_TRUE(std::isnan(gridded[e])) << i;
                        } else {
                            ASSERT_NEAR(gridded[e], scattered[e], 8 * DBL_EPSILON * static_cast<double>(mag)) << i;
                        }
                    }
                }
            }
        }
    }
}

// Each Jacobian column must carry the bits of a separate first-derivative evaluation along its
// axis. The determinant has no such counterpart, so it is checked against an elimination in long
// double.
TEST(GridGradient, ColumnsAreTheFirstDerivativesAndTheDeterminantIsDetOfIPlusJ)
{
    for (const GridParams& g0 : grids()) {
        for (bool square : {false, true}) {
            GridParams g = g0;
            // I + J exists only for a square J. The change comes before random_ctrl so that the
            // control array has the matching size.
            if (square) g.valdim = g.dims;
            const std::vector<double> ctrl = random_ctrl(g, 31);
            const std::vector<double> x = random_points(g, 4500, 8, false);
            const int32_t m = 4500;
            const int64_t per = static_cast<int64_t>(g.valdim) * g.dims;
            std::vector<double> jac(static_cast<size_t>(per * m), kt::kSentinel), det(m, kt::kSentinel);
            // The determinant is optional: a null destination asks for the Jacobian alone, which
            // is the form used when valdim need not equal dims.
            ASSERT_EQ(grid_gradient_points(g, RealData{ctrl.data(), false}, RealData{x.data(), false}, m,
                                           RealOut{jac.data(), false}, RealOut{square ? det.data() : nullptr, false}),
                      KERNEL_OK);
            // The Jacobian of a point is a valdim by dims block stored by columns, one block after
            // another. With valdim 3 and 3 axes, the derivative of component 1 along axis 2 at
            // point 5 is at 1 + 3 * (2 + 3 * 5) = 52.
            for (int32_t j = 0; j < g.dims; ++j) {
                std::vector<int32_t> dt(g.dims, 0);
                dt[j] = 1;
                const std::vector<double> v = eval(g, ctrl, x, dt);
                for (int32_t i = 0; i < m; ++i)
                    for (int32_t c = 0; c < g.valdim; ++c)
                        ASSERT_TRUE(same_double(jac[c + g.valdim * (j + g.dims * static_cast<int64_t>(i))],
                                                v[static_cast<size_t>(i) * g.valdim + c]));
            }
            if (!square) continue;
            for (int32_t i = 0; i < m; ++i) {
                // Gaussian elimination with partial pivoting in long double.
                long double a[4][4];
                const double* J = &jac[per * i];
                // J is stored by columns while a is indexed by row first, hence r + g.dims * c.
                // The identity is added in long double, so the reference does not lose digits in
                // that step.
                for (int32_t r = 0; r < g.dims; ++r)
                    for (int32_t c = 0; c < g.dims; ++c) a[r][c] = J[r + g.dims * c] + (r == c ? 1.0L : 0.0L);
                long double ref = 1.0L, size = 1.0L;
                for (int32_t c = 0; c < g.dims; ++c) {
                    int32_t piv = c;
                    for (int32_t r = c + 1; r < g.dims; ++r)
                        if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
                    // Each row exchange flips the sign of the determinant, so ref has to follow
                    // it.
                    if (piv != c) { for (int32_t q = 0; q < g.dims; ++q) std::swap(a[c][q], a[piv][q]); ref = -ref; }
                    // The determinant is the product of the pivots, collected as the elimination
                    // goes. Columns left of c are no longer needed, so the update below starts at
                    // q = c.
                    ref *= a[c][c];
                    for (int32_t r = c + 1; r < g.dims; ++r) {
                        const long double f = a[r][c] / a[c][c];
                        for (int32_t q = c; q < g.dims; ++q) a[r][q] -= f * a[c][q];
                    }
                }
                // The determinant of I + J is a sum of signed products of distinct entries of J,
                // plus 1. Expanding this product gives the absolute value of each of those terms
                // and more, so size bounds the sum of their magnitudes and is a fair scale for the
                // rounding error.
                for (int32_t r = 0; r < per; ++r) size *= 1.0L + std::fabs(J[r]);
                // For a point outside, the whole block is NaN by the comparison above, so its
                // first entry is enough to tell, and the determinant has to be NaN too.
                if (std::isnan(J[0])) {
                    ASSERT_TRUE(std::isnan(det[i]));
                } else {
                    ASSERT_NEAR(det[i], static_cast<double>(ref), 64 * DBL_EPSILON * static_cast<double>(size)) << i;
                }
            }
        }
    }
}

// Takes the grid form as far as its own evaluation counterpart, grid_eval_axes, so the derivatives
// can be compared bit for bit. One entry of each axis is outside, which carries NaN through the
// Jacobian and the determinant.
TEST(GridGradient, GridFormAndSingleOutputs)
{
    for (const GridParams& g0 : grids()) {
        GridParams g = g0;
        g.valdim = g.dims;
        const std::vector<double> ctrl = random_ctrl(g, 41);
        const auto axes = axes_for(g, 6, true);
        std::vector<RealData> ad;
        std::vector<int32_t> n;
        for (const auto& a : axes) {
            ad.push_back(RealData{a.data(), false});
            n.push_back(static_cast<int32_t>(a.size()));
        }
        int64_t points = 1;
        for (int32_t v : n) points *= v;
        const int64_t per = static_cast<int64_t>(g.dims) * g.dims;
        std::vector<double> jac(static_cast<size_t>(per * points)), det(static_cast<size_t>(points));
        ASSERT_EQ(grid_gradient_axes(g, RealData{ctrl.data(), false}, ad.data(), n.data(),
                                     RealOut{jac.data(), false}, RealOut{det.data(), false}),
                  KERNEL_OK);
        for (int32_t j = 0; j < g.dims; ++j) {
            std::vector<int32_t> dt(g.dims, 0);
            dt[j] = 1;
            std::vector<double> v(static_cast<size_t>(g.valdim * points));
            ASSERT_EQ(grid_eval_axes(g, RealData{ctrl.data(), false}, ad.data(), n.data(), dt.data(),
                                     GridOut{v.data(), nullptr, g.valdim, false}),
                      KERNEL_OK);
            for (int64_t i = 0; i < points; ++i)
                for (int32_t c = 0; c < g.valdim; ++c)
                    ASSERT_TRUE(same_double(jac[c + g.valdim * (j + g.dims * i)], v[i * g.valdim + c]));
        }
        // The stored determinant must be what det_identity_plus gives for the stored Jacobian of
        // the same point, NaN blocks included.
        for (int64_t i = 0; i < points; ++i) ASSERT_TRUE(same_double(det[i], det_identity_plus(&jac[per * i], g.dims)));
        // Single: the double numbers of the rounded control points, rounded once.
        std::vector<float> cf(ctrl.begin(), ctrl.end());
        const std::vector<double> cd(cf.begin(), cf.end());
        // Overwrites jac and det with the results for the rounded control points. They are the
        // reference for the single outputs below, so this call has to stay after the comparisons
        // with the first results.
        ASSERT_EQ(grid_gradient_axes(g, RealData{cd.data(), false}, ad.data(), n.data(),
                                     RealOut{jac.data(), false}, RealOut{det.data(), false}),
                  KERNEL_OK);
        std::vector<float> jf(jac.size()), df(det.size());
        // Control points and outputs are single while the axes stay double, so the descriptors are
        // also exercised with mixed precision.
        ASSERT_EQ(grid_gradient_axes(g, RealData{cf.data(), true}, ad.data(), n.data(),
                                     RealOut{jf.data(), true}, RealOut{df.data(), true}),
                  KERNEL_OK);
        for (size_t e = 0; e < jac.size(); ++e) ASSERT_TRUE(same_double(jf[e], static_cast<float>(jac[e])));
        // The single determinant is the rounded double one. One computed from the already rounded
        // Jacobian in jf would generally differ.
        for (size_t e = 0; e < det.size(); ++e) ASSERT_TRUE(same_double(df[e], static_cast<float>(det[e])));
    }
}

// A compressed-column matrix with one row per point and one column per control point. Column p
// occupies the positions from colstart[p] up to but not including colstart[p + 1] in rows and
// values.
struct Csc {
    int32_t status;
    std::vector<double> values;
    std::vector<uint64_t> rows, colstart;
};

Csc grid_matrix(const GridParams& g, const std::vector<double>& x)
{
    const int32_t m = static_cast<int32_t>(x.size() / g.dims);
    // Each point touches 4 control points per axis, so the matrix has m * 4^d entries: 16 per
    // point for two axes and 256 for four.
    int64_t entries = m;
    for (int32_t j = 0; j < g.dims; ++j) entries *= 4;
    Csc c;
    c.values.assign(static_cast<size_t>(entries), kt::kSentinel);
    c.rows.assign(static_cast<size_t>(entries), kt::kSentinelIndex);
    c.colstart.assign(static_cast<size_t>(grid_ctrl_count(g) + 1), kt::kSentinelIndex);
    // Only the first column start is set here; the others keep the sentinel. After a refusal the
    // entries from colstart[1] on therefore reveal whether the kernel wrote anything.
    c.colstart[0] = 0;
    c.status = grid_assemble_basis(g, RealData{x.data(), false}, m, c.values.data(), c.rows.data(),
                                   c.colstart.data());
    return c;
}

// The sizes run from no points at all to 20000, so the empty matrix is compared as well: all its
// column starts must be 0.
TEST(GridBasis, OneAxisIsQuvoBasisEntryForEntry)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> in(-1.0, 2.0);
    for (int32_t n : {0, 1, 300, 20000}) {
        std::vector<double> t(n);
        for (double& x : t) x = in(rng);
        // Pins both ends of the domain when there are enough points, since random draws would
        // hardly hit them.
        if (n > 2) { t[0] = -1.0; t[1] = 2.0; }
        const SplineParams sp{-1.0, 2.0, 40, 1};
        Csc want;
        want.values.assign(4 * n, 0.0);
        want.rows.assign(4 * n, 0);
        // One start per control point plus the final end, so 41 for npts 40.
        want.colstart.assign(41, 0);
        ASSERT_EQ(assemble_collocation(sp, t.data(), n, 0, want.values.data(), want.rows.data(),
                                       want.colstart.data()),
                  KERNEL_OK);
        const Csc got = grid_matrix(grid({-1.0}, {2.0}, {40}, 1), t);
        ASSERT_EQ(got.status, KERNEL_OK);
        EXPECT_EQ(got.colstart, want.colstart);
        EXPECT_EQ(got.rows, want.rows);
        for (size_t e = 0; e < want.values.size(); ++e) ASSERT_TRUE(same_double(got.values[e], want.values[e]));
    }
}

// Dense rows of the compressed-column matrix: row i, column p.
std::map<std::pair<uint64_t, uint64_t>, double> entries_of(const Csc& c)
{
    std::map<std::pair<uint64_t, uint64_t>, double> e;
    for (size_t col = 0; col + 1 < c.colstart.size(); ++col) {
        for (uint64_t p = c.colstart[col]; p < c.colstart[col + 1]; ++p) {
            // The strict comparison also rules out the same row twice in one column, which the map
            // would silently merge.
            if (p > c.colstart[col]) {
                EXPECT_LT(c.rows[p - 1], c.rows[p]) << "rows ascend";
            }
            e[{c.rows[p], col}] = c.values[p];
        }
    }
    return e;
}

// Rebuilds the entries of a sample of rows from the 1-D locator and weights, then checks that a
// single bad point makes the whole assembly fail without output.
TEST(GridBasis, RowsHoldTheProductsOfTheAxisWeightsAndRefuseOutsidePoints)
{
    for (const GridParams& g : grids()) {
        const int32_t m = 5000;
        const std::vector<double> x = random_points(g, m, 12, true);
        const Csc c = grid_matrix(g, x);
        ASSERT_EQ(c.status, KERNEL_OK);
        const auto e = entries_of(c);
        int64_t per = 1;
        for (int32_t j = 0; j < g.dims; ++j) per *= 4;
        // The map keeps one value per (row, column), so this size is reached only if no two
        // entries coincide and none is lacking.
        ASSERT_EQ(static_cast<int64_t>(e.size()), per * m) << "distinct entries";
        for (int32_t i = 0; i < m; i += 7) {
            int32_t k[4];
            BasisWeights w[4];
            for (int32_t j = 0; j < g.dims; ++j) {
                double u;
                // Located without end_last_interval, as the collocation accepts a point only where
                // the plain locator puts it in an interval.
                locate_one(locate_grid(g.tmin[j], g.tmax[j], g.npts[j]), x[i * g.dims + j], u, k[j]);
                basis_d0(u, w[j]);
            }
            for (int64_t r = 0; r < per; ++r) {
                double W = 0.0;
                int64_t p = 0, stride = 1, rest = r;
                for (int32_t j = 0; j < g.dims; ++j) {
                    // Multiplied from axis 0 upwards, because the comparison is exact: with three
                    // or more axes another grouping of the factors can round differently.
                    W = j == 0 ? w[0].w[rest % 4] : W * w[j].w[rest % 4];
                    p += (k[j] + rest % 4) * stride;
                    stride *= g.npts[j];
                    rest /= 4;
                }
                // The lookup throws if the control point has no entry for this row, so a misplaced
                // weight fails the test and not only a wrong one.
                ASSERT_TRUE(same_double(e.at({static_cast<uint64_t>(i), static_cast<uint64_t>(p)}), W));
            }
        }
        // One point outside (or rounded up to the interval count, below
        // tmax) anywhere: refused, nothing written.
        for (int32_t pos : {0, m / 2, m - 1}) {
            // NaN, a little above tmax, and the nearest double below tmin. Placing them at the
            // first, middle and last point shows that the check covers all points before the
            // output is touched.
            for (double bad : {kNaN, g.tmax[0] + 1e-9, std::nextafter(g.tmin[0], -kInf)}) {
                std::vector<double> y = x;
                y[static_cast<size_t>(pos) * g.dims] = bad;
                const Csc r = grid_matrix(g, y);
                EXPECT_EQ(r.status, KERNEL_SITE_OUTSIDE);
                for (double v : r.values) ASSERT_TRUE(same_double(v, kt::kSentinel));
                // The first start is set by grid_matrix itself, so the second is the first one
                // that can show a write.
                EXPECT_EQ(r.colstart[1], kt::kSentinelIndex);
            }
        }
    }
    // The largest double below 1 with 3 intervals (npts 6) locates at the
    // interval count: collocation refuses it, as quvo_basis does.
    const GridParams g = grid({0.0, 0.0}, {1.0, 1.0}, {7, 6}, 1);
    EXPECT_EQ(grid_matrix(g, {0.5, std::nextafter(1.0, 0.0)}).status, KERNEL_SITE_OUTSIDE);
    EXPECT_EQ(grid_matrix(g, {0.5, 1.0}).status, KERNEL_OK);
}

// R * B by a plain sequential sum in the documented order: points sorted
// stably by their interval along the last axis, then each in turn.
std::vector<double> adjoint_reference(const GridParams& g, const std::vector<double>& x,
                                      const std::vector<double>& R)
{
    const int32_t m = static_cast<int32_t>(x.size() / g.dims);
    const Csc c = grid_matrix(g, x);
    EXPECT_EQ(c.status, KERNEL_OK);
    const int32_t last = g.dims - 1;
    // The documented order: the interval along the last axis, then the one
    // along the axis before taken 2^s at a time, s the least that leaves
    // at least 8 points a bucket on average (or 0), then the point.
    const int64_t intervals = g.npts[last] - 3;
    // Without a second axis there is nothing to subdivide, so a single bucket stands in.
    const int64_t before = g.dims > 1 ? g.npts[last - 1] - 3 : 1;
    // The limit is never below intervals, which makes the search for the shift end: once the axis
    // before is one bucket, the product equals intervals.
    const int64_t most = std::max<int64_t>(intervals, m / 8);
    // Worked for npts {9, 6}: 3 intervals on the last axis, 6 on the one before. With 700 points
    // the limit is 87 and 3 * 6 = 18 fits, so the shift is 0. With 1 point the limit is 3; the
    // products 18, 9 and 6 are too large, and shift 3 gives 3 * 1.
    int32_t shift = 0;
    while (g.dims > 1 && intervals * ((before + (int64_t{1} << shift) - 1) >> shift) > most) ++shift;
    std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>> order;  // ((interval, interval before), point)
    for (int32_t i = 0; i < m; ++i) {
        double u;
        int32_t k, kb = 0;
        locate_one(locate_grid(g.tmin[last], g.tmax[last], g.npts[last]), x[i * g.dims + last], u, k);
        if (g.dims > 1) {
            locate_one(locate_grid(g.tmin[last - 1], g.tmax[last - 1], g.npts[last - 1]), x[i * g.dims + last - 1], u, kb);
        }
        order.push_back({{k, kb >> shift}, i});
    }
    // Only the interval pair is compared, and the points were appended in ascending order, so
    // stability keeps points of the same bucket in that order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The inverse of order: rank[i] is the place of point i in the summation.
    std::vector<int32_t> rank(m);
    for (int32_t r = 0; r < m; ++r) rank[order[r].second] = r;
    std::vector<double> G(static_cast<size_t>(grid_ctrl_count(g) * g.valdim), 0.0);
    for (size_t col = 0; col + 1 < c.colstart.size(); ++col) {
        std::vector<std::pair<int32_t, double>> terms;
        // A column lists its terms by ascending point. Replacing the point by its rank lets the
        // sort below bring them into the summation order. A point occurs once per column, so ranks
        // are distinct and the values never decide.
        for (uint64_t p = c.colstart[col]; p < c.colstart[col + 1]; ++p) terms.push_back({rank[c.rows[p]], c.values[p]});
        std::sort(terms.begin(), terms.end());
        for (int32_t cc = 0; cc < g.valdim; ++cc) {
            double s = 0.0;
            // Floating-point addition is not associative, so the order of the terms fixes the bits
            // of the sum. The rank leads back to the point through order, and the residuals are
            // interleaved by component like the evaluation output.
            for (const auto& t : terms) s = s + R[static_cast<size_t>(order[t.first].second) * g.valdim + cc] * t.second;
            G[col * g.valdim + cc] = s;
        }
    }
    return G;
}

// The exact comparison only holds because the kernel promises one summation order whatever the
// number of threads. A change to how it sorts or buckets points has to be repeated in
// adjoint_reference.
TEST(GridAdjoint, IsRTimesBInItsFixedOrderOnOneThreadOrTheTeam)
{
    for (const GridParams& g : grids()) {
        // With m = 0 the expected result is all zeros while G starts out as sentinels, so the
        // kernel must clear the output even without points.
        for (int32_t m : {0, 1, 700, 30000}) {
            SCOPED_TRACE(::testing::Message() << "d " << g.dims << ", m " << m);
            const std::vector<double> x = random_points(g, m, 13, true);
            std::mt19937_64 rng(1);
            std::uniform_real_distribution<double> res(-1.0, 1.0);
            std::vector<double> R(static_cast<size_t>(m) * g.valdim);
            for (double& r : R) r = res(rng);
            const std::vector<double> want = adjoint_reference(g, x, R);
            // Repeated so that a result that depended on how threads were scheduled would have a
            // chance to show.
            for (int rep = 0; rep < 3; ++rep) {
                std::vector<double> G(want.size(), kt::kSentinel);
                ASSERT_EQ(grid_adjoint(g, RealData{x.data(), false}, m, RealData{R.data(), false},
                                       RealOut{G.data(), false}),
                          KERNEL_OK);
                for (size_t e = 0; e < want.size(); ++e) ASSERT_TRUE(same_double(G[e], want[e])) << e;
            }
            // Single residuals and result: the double sums of the rounded
            // residuals, rounded once.
            std::vector<float> Rf(R.begin(), R.end());
            // Again the exact double copies of the rounded residuals, so both runs sum the same
            // numbers. The points stay double in both.
            const std::vector<double> Rd(Rf.begin(), Rf.end());
            std::vector<double> Gd(want.size());
            std::vector<float> Gf(want.size());
            ASSERT_EQ(grid_adjoint(g, RealData{x.data(), false}, m, RealData{Rd.data(), false},
                                   RealOut{Gd.data(), false}),
                      KERNEL_OK);
            // The sums are accumulated in double and narrowed at the end; accumulating in float
            // would give other bits.
            ASSERT_EQ(grid_adjoint(g, RealData{x.data(), false}, m, RealData{Rf.data(), true},
                                   RealOut{Gf.data(), true}),
                      KERNEL_OK);
            for (size_t e = 0; e < want.size(); ++e) ASSERT_TRUE(same_double(Gf[e], static_cast<float>(Gd[e])));
        }
        // A point outside the domain: refused before anything is written.
        std::vector<double> x = random_points(g, 5000, 2, true);
        // The bad coordinate is on the last axis, the one that determines the summation order, and
        // deep in the list, so many valid points come before it.
        x[4321 * g.dims + g.dims - 1] = kNaN;
        std::vector<double> R(5000 * static_cast<size_t>(g.valdim), 1.0);
        std::vector<double> G(static_cast<size_t>(grid_ctrl_count(g) * g.valdim), kt::kSentinel);
        EXPECT_EQ(grid_adjoint(g, RealData{x.data(), false}, 5000, RealData{R.data(), false},
                               RealOut{G.data(), false}),
                  KERNEL_SITE_OUTSIDE);
        for (double v : G) ASSERT_TRUE(same_double(v, kt::kSentinel));
    }
}

// Evaluation and the matrix kernels treat the same defect differently: evaluation succeeds and
// returns NaN, while the collocation and the adjoint report a status.
TEST(GridKernels, AxesWithoutIntervalsGiveNaNOrARefusal)
{
    // {spline, status of the collocation and the adjoint}: bounds without
    // intervals are the record's fault, refused even without points; too
    // few control points leave every point outside.
    const struct {
        GridParams g;
        int32_t status;
    } cases[] = {
        {grid({0.0, 0.0}, {1.0, 1.0}, {7, 3}, 2), KERNEL_SITE_OUTSIDE},
        {grid({0.0, 1.0}, {1.0, 1.0}, {7, 6}, 2), KERNEL_BAD_DOMAIN},
        {grid({0.0, 0.0}, {kInf, 1.0}, {7, 6}, 2), KERNEL_BAD_DOMAIN},
        {grid({kNaN, 0.0}, {1.0, 1.0}, {7, 6}, 2), KERNEL_BAD_DOMAIN},
        {grid({-1e308, 0.0}, {1e308, 1.0}, {7, 6}, 2), KERNEL_BAD_DOMAIN},  // width overflows
    };
    for (const auto& c : cases) {
        const GridParams& g = c.g;
        const std::vector<double> ctrl(static_cast<size_t>(grid_ctrl_count(g) * g.valdim), 1.0);
        // Two points with two coordinates each, (0.5, 0.5) and (0, 1). They look ordinary, so the
        // expected outcome comes from the spline and not from the points.
        const std::vector<double> x = {0.5, 0.5, 0.0, 1.0};
        for (double v : eval(g, ctrl, x, {0, 0})) EXPECT_TRUE(std::isnan(v));
        EXPECT_EQ(grid_matrix(g, x).status, c.status);
        std::vector<double> G(ctrl.size());
        const std::vector<double> R(4, 1.0);
        EXPECT_EQ(grid_adjoint(g, RealData{x.data(), false}, 2, RealData{R.data(), false}, RealOut{G.data(), false}),
                  c.status);
        // Without points nothing can be outside, so the case with too few control points turns
        // into success. Bad bounds are still refused.
        const int32_t none = c.status == KERNEL_BAD_DOMAIN ? KERNEL_BAD_DOMAIN : KERNEL_OK;
        EXPECT_EQ(grid_matrix(g, {}).status, none);
        // Null data is acceptable for the points and the residuals when there are none to read.
        EXPECT_EQ(grid_adjoint(g, RealData{nullptr, false}, 0, RealData{nullptr, false}, RealOut{G.data(), false}),
                  none);
    }
}

// Runs the evaluation, gradient, grid form and adjoint once per supported version and compares
// every output bit with the default run. A version that fused or reordered operations differently
// would fail.
TEST(GridKernels, EveryInstructionSetVersionGivesTheBaselineBits)
{
    std::vector<int32_t> versions;
    // Starts at 1, leaving out version 0, and asks the machine first, since running unsupported
    // instructions would crash the process.
    for (int32_t isa = 1; isa < kKernelIsaCount; ++isa)
        if (kernel_isa_supported(isa)) versions.push_back(isa);
    if (versions.empty()) GTEST_SKIP() << "no other version on this machine";
    for (const GridParams& g0 : grids()) {
        GridParams g = g0;
        g.valdim = g.dims;  // square, for the determinant
        const std::vector<double> ctrl = random_ctrl(g, 51);
        const int32_t m = 6000;
        const std::vector<double> x = random_points(g, m, 14, false);
        // The adjoint refuses points outside, so it gets its own set. The equal seed makes it the
        // same points as x, apart from those that were pushed out.
        const std::vector<double> xi = random_points(g, m, 14, true);
        const std::vector<double> R(static_cast<size_t>(m) * g.valdim, 0.25);
        const auto axes = axes_for(g, 15, true);
        std::vector<RealData> ad;
        std::vector<int32_t> n;
        int64_t points = 1;
        for (const auto& a : axes) {
            ad.push_back(RealData{a.data(), false});
            n.push_back(static_cast<int32_t>(a.size()));
            points *= static_cast<int64_t>(a.size());
        }
        const std::vector<int32_t> dt(g.dims, 2);
        // Allocates fresh buffers on each call, so no version can pass by finding the results of
        // an earlier one in place.
        const auto run = [&](int32_t isa) {
            std::vector<double> all(static_cast<size_t>(m) * g.valdim), jac(static_cast<size_t>(m) * g.valdim * g.dims),
                det(m), ax(static_cast<size_t>(points) * g.valdim), G(static_cast<size_t>(grid_ctrl_count(g)) * g.valdim);
            int32_t s = grid_eval_points(g, RealData{ctrl.data(), false}, RealData{x.data(), false}, m, dt.data(),
                                         GridOut{all.data(), nullptr, g.valdim, false}, isa);
            // The statuses are combined so that one expectation covers all four calls.
            s |= grid_gradient_points(g, RealData{ctrl.data(), false}, RealData{x.data(), false}, m,
                                      RealOut{jac.data(), false}, RealOut{det.data(), false}, isa);
            s |= grid_eval_axes(g, RealData{ctrl.data(), false}, ad.data(), n.data(), dt.data(),
                                GridOut{ax.data(), nullptr, g.valdim, false}, isa);
            s |= grid_adjoint(g, RealData{xi.data(), false}, m, RealData{R.data(), false}, RealOut{G.data(), false}, isa);
            EXPECT_EQ(s, KERNEL_OK);
            std::vector<double> v;
            // Joined in a fixed order, so equal positions in two runs mean the same output element
            // and one loop can compare everything. A failing index counts through the five parts
            // in this order.
            for (const auto* part : {&all, &jac, &det, &ax, &G}) v.insert(v.end(), part->begin(), part->end());
            return v;
        };
        const std::vector<double> base = run(KERNEL_ISA_DEFAULT);
        for (int32_t isa : versions) {
            const std::vector<double> other = run(isa);
            ASSERT_EQ(other.size(), base.size());
            for (size_t e = 0; e < base.size(); ++e) ASSERT_TRUE(same_double(other[e], base[e])) << "isa " << isa << ", " << e;
        }
    }
}

}  // namespace
