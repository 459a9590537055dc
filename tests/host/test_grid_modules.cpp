// The grid modules in the stand-in host: refused calls create nothing and
// hold no memory (a cell element a host never set included), the domain
// refusals come after the result, successful calls leave exactly their
// outputs with every element written, and counts and sizes the kernels
// cannot take are refused before any output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "module_fixture.h"

using namespace mexhost;
using namespace quvo_test;

namespace {

// Holds the four modules as one object, so that building it loads them all in the order of the
// members.
struct GridModules {
    Module sample{module_path("quvo_grid_sample")};
    Module gradient{module_path("quvo_grid_gradient")};
    Module basis{module_path("quvo_grid_basis")};
    Module adjoint{module_path("quvo_grid_adjoint")};
};

// Built on first use and then shared by the tests of this file, which saves reloading four modules
// per test.
GridModules& modules()
{
    static GridModules m;
    return m;
}

// tmin, tmax, npts as rows of d numbers.
ArrayPtr grid_spline(const std::vector<double>& tmin, const std::vector<double>& tmax,
                     const std::vector<double>& npts, double valdim)
{
    // The dimension d of the grid is not passed on its own; it shows in the length of the three
    // rows, which therefore have to agree. Two entries in each describe a surface grid, one entry
    // a curve.
    ArrayPtr s = make_struct({1, 1}, {"tmin", "tmax", "npts", "valdim"});
    set_field(s.get(), 0, "tmin", row(tmin));
    set_field(s.get(), 0, "tmax", row(tmax));
    set_field(s.get(), 0, "npts", row(npts));
    set_field(s.get(), 0, "valdim", make_scalar(valdim));
    return s;
}

// No element of the 0xA5 pattern the host fills unset elements with.
bool fully_written(const mxArray* a)
{
    // The size of the dense storage: four bytes per element for single, eight otherwise. A 4 x 3
    // single array gives 48 bytes.
    const size_t bytes = mxGetNumberOfElements(a) * (mexhost_class_of(a) == mxSINGLE_CLASS ? 4 : 8);
    const unsigned char* p = static_cast<const unsigned char*>(mxGetData(a));
    // Compares four bytes at a time, the size of a single, so the same loop finds an unset single
    // and an unset half of a double. One 0xA5 byte inside a written number does not count. An
    // empty array passes, having nothing to write.
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        if (p[i] == MEXHOST_UNINIT_BYTE && p[i + 1] == MEXHOST_UNINIT_BYTE &&
            p[i + 2] == MEXHOST_UNINIT_BYTE && p[i + 3] == MEXHOST_UNINIT_BYTE) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(GridRefusals, LeaveNoArrayAndNoHostMemory)
{
    GridModules& m = modules();
    // Control points are stored with the component first, so this spline of valdim 2 on a 5 x 6
    // grid goes with the 2 x 5 x 6 array below, and the one of valdim 3 with the 3 x 5 x 6 array.
    ArrayPtr sp = grid_spline({0, 0}, {1, 1}, {5, 6}, 2);
    ArrayPtr sp3 = grid_spline({0, 0}, {1, 1}, {5, 6}, 3);
    ArrayPtr negative = grid_spline({0, 0}, {1, 1}, {5, -6}, 2);
    ArrayPtr ctrl = make_double({2, 5, 6});
    ArrayPtr ctrl3 = make_double({3, 5, 6});
    ArrayPtr x = make_double({2, 3}, {0.5, 0.5, 0, 0, 1, 1});
    ArrayPtr r = make_double({2, 3});
    ArrayPtr unset = make_cell({1, 2});  // elements never set: null from mxGetCell
    set_cell(unset.get(), 0, row({0.5}));
    ArrayPtr axes = make_cell({1, 2});
    set_cell(axes.get(), 0, row({0.5}));
    set_cell(axes.get(), 1, row({0.25, 0.75}));
    // One point more than the limit of 2147483647 = 2^31 - 1 that the message names. The spline
    // has one dimension, so a single row is a valid matrix of points and the count is what is left
    // to refuse.
    ArrayPtr mapped_points = make_mapped({1, size_t{1} << 31});  // 2^31 points of one coordinate
    ArrayPtr sp1 = grid_spline({0}, {1}, {7}, 1);
    ArrayPtr ctrl1 = make_double({1, 7});
    // Each axis of 2^21 values is well below the limit on points; their product is what cannot be
    // held. Sampling two components in double would need 2^42 x 2 x 8 = 2^46 bytes, or 64 TiB.
    ArrayPtr huge_grid = make_cell({1, 2});  // 2^42 points
    set_cell(huge_grid.get(), 0, make_mapped({1, size_t{1} << 21}));
    set_cell(huge_grid.get(), 1, make_mapped({1, size_t{1} << 21}));
    // The first order is valid and the second is one above the highest, so the check has to look
    // at both dimensions.
    ArrayPtr orders = row({0, 4});
    ArrayPtr text = make_string("tmin");

    const char* const no_memory = "Not enough memory for this call.";
    // Each row is meant to break one rule, with the other arguments fitting together. For the
    // determinant, valdim 3 over two dimensions gives a 3 x 2 Jacobian, which has none. For the
    // adjoint, three points of valdim 3 call for 3 x 3 residuals, and r is 2 x 3.
    const std::vector<Refusal> cases = {
        {"sample: input count", &m.sample, 1, {sp.get(), ctrl.get()}, "Three or four input arguments required."},
        {"sample: a string for the structure", &m.sample, 1, {text.get(), ctrl.get(), x.get()},
         "The spline structure is not a structure."},
        {"sample: ctrlpts size", &m.sample, 1, {sp3.get(), ctrl.get(), x.get()},
         "The control points must be an array of size 3 x 5 x 6."},
        {"sample: unset cell element", &m.sample, 1, {sp.get(), ctrl.get(), unset.get()},
         "Axis 2 of the grid must be a real vector."},
        {"sample: order 4", &m.sample, 1, {sp.get(), ctrl.get(), x.get(), orders.get()},
         "The derivative order must be 0, 1, 2 or 3."},
        {"sample: output count", &m.sample, 3, {sp.get(), ctrl.get(), x.get()},
         "The number of output arguments must be equal to 1 or to the dimension of the B-spline."},
        {"sample: too many points", &m.sample, 1, {sp1.get(), ctrl1.get(), mapped_points.get()},
         "Too many points: at most 2147483647 are supported."},
        {"sample: a grid larger than memory", &m.sample, 1, {sp.get(), ctrl.get(), huge_grid.get()}, no_memory},
        {"gradient: det of 3 x 2", &m.gradient, 2, {sp3.get(), ctrl3.get(), axes.get()},
         "The determinant of I + J needs valdim equal to the number of dimensions (2)."},
        {"gradient: a grid larger than memory", &m.gradient, 1, {sp.get(), ctrl.get(), huge_grid.get()}, no_memory},
        {"basis: negative npts", &m.basis, 1, {negative.get(), x.get()}, "Value npts must not be negative."},
        {"basis: grid axes", &m.basis, 1, {sp.get(), axes.get()},
         "The points must be a real matrix of 2 rows (one point per column)."},
        {"basis: two outputs", &m.basis, 2, {sp.get(), x.get()}, "One output argument is required."},
        {"adjoint: residuals size", &m.adjoint, 1, {sp3.get(), x.get(), r.get()},
         "The residuals matrix must be of size (3 x 3)."},
        {"adjoint: no output", &m.adjoint, 0, {sp.get(), x.get(), r.get()}, "One output argument is required."},
    };
    expect_clean_refusals(cases);
}

TEST(GridRefusals, DomainRefusalsComeAfterTheResultAndHoldNoMemory)
{
    GridModules& m = modules();
    ArrayPtr sp = grid_spline({0, 0}, {1, 1}, {5, 6}, 2);
    // Points are columns, so these are (0.5, 0.5), (0, 1.5) and (1, 1). The middle one leaves the
    // domain in its second coordinate, while the upper corner (1, 1) still belongs to it.
    ArrayPtr x = make_double({2, 3}, {0.5, 0.5, 0, 1.5, 1, 1});
    ArrayPtr r = make_double({2, 3});
    const struct {
        const Module* module;
        std::vector<const mxArray*> inputs;
        const char* message;
    } cases[] = {
        {&m.basis, {sp.get(), x.get()}, "A colocation site was outside of the spline definition domain."},
        {&m.adjoint, {sp.get(), x.get(), r.get()}, "A point was outside of the spline definition domain."},
    };
    for (const auto& c : cases) {
        const CallResult res = c.module->call(1, c.inputs);
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.message, c.message);
        // The one array is the result, made before the points were gone through. It counts as
        // created although the call failed, unlike in the refusals above.
        EXPECT_EQ(res.arrays_created, 1u);
        EXPECT_EQ(res.blocks_outstanding, 0u);
    }
}

TEST(GridCalls, LeaveExactlyTheirOutputsEveryElementWritten)
{
    GridModules& m = modules();
    ArrayPtr sp = grid_spline({0, 0}, {1, 1}, {5, 6}, 2);
    // 2 x 5 x 6 = 60 values, which vary from element to element.
    std::vector<double> c(60);
    for (size_t i = 0; i < c.size(); ++i) c[i] = std::sin(static_cast<double>(i));
    ArrayPtr ctrl = make_double({2, 5, 6}, c);
    std::vector<float> cf(c.begin(), c.end());
    ArrayPtr ctrl_single = make_single({2, 5, 6}, cf);
    // 5000 points: past one chunk, so the team runs; inside and outside.
    std::vector<double> pts(2 * 5000);
    // Multiples of an irrational-like step, folded into [0, 1.2) and shifted to [-0.1, 1.1),
    // spread the coordinates over the domain and a little past both ends without a random
    // generator. The first three are -0.1, about 0.518 and about -0.064.
    for (size_t i = 0; i < pts.size(); ++i) pts[i] = std::fmod(0.618033988749895 * i, 1.2) - 0.1;
    ArrayPtr x = make_double({2, 5000}, pts);
    std::vector<double> inside(pts);
    // Clamps to [0, 1] for the basis and adjoint calls, which refuse a point outside the domain;
    // sampling and gradient get the unclamped points.
    for (double& v : inside) v = std::fmin(1.0, std::fmax(0.0, v));
    ArrayPtr xin = make_double({2, 5000}, inside);
    ArrayPtr r = make_double({2, 5000}, std::vector<double>(10000, 0.5));
    ArrayPtr axes = make_cell({1, 2});
    // Four values on the first axis and three on the second, one given as a row and the other as a
    // column, with 1.5 and -1 outside the domain. The grid results must therefore end in 4 x 3.
    set_cell(axes.get(), 0, row({0.5, 0, 1, 1.5}));
    set_cell(axes.get(), 1, make_double({3, 1}, {0.25, 0.75, -1}));

    struct Case {
        const char* what;
        const Module* module;
        int nlhs;
        std::vector<const mxArray*> inputs;
        std::vector<std::vector<size_t>> dims;  // of each output
    };
    // The sizes follow one scheme: components first, then for a gradient the two directions, then
    // the points as 5000 columns or as the 4 x 3 grid. One output per component drops the leading
    // size on a grid and leaves 1 on a matrix. The adjoint has the size of the control points.
    const std::vector<Case> cases = {
        {"sample matrix", &m.sample, 1, {sp.get(), ctrl.get(), x.get()}, {{2, 5000}}},
        {"sample per component", &m.sample, 2, {sp.get(), ctrl.get(), x.get()}, {{1, 5000}, {1, 5000}}},
        {"sample grid", &m.sample, 1, {sp.get(), ctrl.get(), axes.get()}, {{2, 4, 3}}},
        {"sample grid per component, single", &m.sample, 2, {sp.get(), ctrl_single.get(), axes.get()},
         {{4, 3}, {4, 3}}},
        {"gradient with det", &m.gradient, 2, {sp.get(), ctrl.get(), x.get()}, {{2, 2, 5000}, {1, 5000}}},
        {"gradient grid, single", &m.gradient, 2, {sp.get(), ctrl_single.get(), axes.get()},
         {{2, 2, 4, 3}, {4, 3}}},
        {"adjoint", &m.adjoint, 1, {sp.get(), xin.get(), r.get()}, {{2, 5, 6}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        // The inputs exist by now, so the count after the outputs are dropped must come back to
        // this same number.
        const size_t alive = mexhost_arrays_alive();
        CallResult res = cs.module->call(cs.nlhs, cs.inputs);
        ASSERT_TRUE(res.ok) << res.message;
        EXPECT_EQ(res.blocks_outstanding, 0u);  // the pointer table released
        EXPECT_EQ(res.stray_arrays, 0u);
        EXPECT_EQ(res.arrays_created, static_cast<size_t>(cs.nlhs));
        for (int k = 0; k < cs.nlhs; ++k) {
            EXPECT_EQ(dims_of(res.outputs[k].get()), cs.dims[k]);
            // This reads dense storage for the full element count. The sparse matrix stores fewer
            // values than rows times columns, so it is checked apart after the loop.
            EXPECT_TRUE(fully_written(res.outputs[k].get()));
        }
        res.outputs.clear();
        EXPECT_EQ(mexhost_arrays_alive(), alive);
    }
    // The sparse matrix: 16 entries per point, m x prod(npts).
    const CallResult b = m.basis.call(1, {sp.get(), xin.get()});
    ASSERT_TRUE(b.ok) << b.message;
    EXPECT_EQ(dims_of(b.outputs[0].get()), (std::vector<size_t>{5000, 30}));
    // The entry after the last column start is the number of stored values. Four cubic basis
    // functions in each of two dimensions give 4 x 4 = 16 per point, over 5 x 6 = 30 columns, so
    // 80000 in total.
    EXPECT_EQ(mxGetJc(b.outputs[0].get())[30], 16u * 5000);
}
