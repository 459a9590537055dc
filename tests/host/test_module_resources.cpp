// What a call leaves behind: a refused call creates no array and holds no
// host memory; a successful one leaves exactly its outputs in their slots
// and no host memory.
#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cmath>

#include "module_fixture.h"

using namespace mexhost;
using namespace quvo_test;

namespace {

// One set of modules for the whole file, loaded when the first test asks for it.
Modules& modules()
{
    static Modules m;
    return m;
}

// Returns the size as double because the test compares it with a product beyond 32 bits. A failed
// query gives a small or negative number, so the memory test then runs instead of being skipped.
double physical_memory_bytes()
{
#if defined(_WIN32)
    MEMORYSTATUSEX status;
    // The call reads this size to know which structure it is given and fails if it is not set
    // beforehand.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) != 0 ? static_cast<double>(status.ullTotalPhys) : 0.0;
#else
    // Both factors become double before they are multiplied, so the product cannot overflow a long
    // where that type has 32 bits.
    return static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace

TEST(RefusedCalls, LeaveNoArrayAndNoHostMemory)
{
    Modules& m = modules();
    // The splines differ in a single property, so that a case can pair one with arrays that fit or
    // do not fit: 1 x 7 control points go with valdim 1 and 3 x 7 with valdim 3, while 2 x 7 fits
    // neither.
    ArrayPtr sp1 = spline(0, 1, 7, 1);
    ArrayPtr sp3 = spline(0, 1, 7, 3);
    ArrayPtr negative = spline(0, 1, -2, 1);
    ArrayPtr nan_npts = spline(0, 1, NAN, 1);
    ArrayPtr pts1 = make_double({1, 7});
    ArrayPtr pts3 = make_double({3, 7});
    ArrayPtr pts_wrong = make_double({2, 7});
    ArrayPtr t = row({0.0, 0.5, 1.0});
    ArrayPtr sparse_t = make_sparse(1, 2, {0, 1, 1}, {0}, {0.5});
    ArrayPtr complex_t = make_complex({1, 1}, {0.5}, {1.0});
    ArrayPtr one = make_scalar(1);
    // Serves two purposes: as a derivative order it is above the highest of 3, and for localize it
    // is a valid tmax and npts, so that those cases fail for the argument under test.
    ArrayPtr five = make_scalar(5);
    ArrayPtr nan = make_scalar(NAN);
    ArrayPtr pair = row({1, 2});
    ArrayPtr text = make_string("abc");

    // The arguments of localize are tmin, tmax, npts and t as plain values, not a structure. For
    // sample, two outputs are refused with valdim 3 since they are neither one nor three, and a
    // call without outputs is refused too.
    const std::vector<Refusal> cases = {
        {"sample: input count", &m.sample, 1, {sp1.get(), pts1.get()},
         "Three or four input arguments required."},
        {"sample: not a structure", &m.sample, 1, {t.get(), pts1.get(), t.get()},
         "The spline structure is not a structure."},
        {"sample: ctrlpts size", &m.sample, 1, {sp1.get(), pts_wrong.get(), t.get()},
         "The control points matrix must be of size (1 x 7)."},
        {"sample: sparse t", &m.sample, 1, {sp1.get(), pts1.get(), sparse_t.get()},
         "Value t must not be sparse."},
        {"sample: order", &m.sample, 1, {sp1.get(), pts1.get(), t.get(), five.get()},
         "The derivative order must be 0, 1, 2 or 3."},
        {"sample: NaN npts", &m.sample, 1, {nan_npts.get(), pts1.get(), t.get()},
         "Value npts must have an integer part between -2147483644 and 2147483647."},
        {"sample: no output", &m.sample, 0, {sp1.get(), pts1.get(), t.get()},
         "At least one output argument is required."},
        {"sample: output count", &m.sample, 2, {sp3.get(), pts3.get(), t.get()},
         "The number of output arguments must be equal to 1 or to the dimension of the B-spline."},
        {"basis: input count", &m.basis, 1, {sp1.get()}, "Two input arguments are required."},
        {"basis: complex t", &m.basis, 1, {sp1.get(), complex_t.get()},
         "Value t must be a real scalar."},
        {"basis: negative npts", &m.basis, 1, {negative.get(), t.get()},
         "Value npts must not be negative."},
        {"basis: output count", &m.basis, 2, {sp1.get(), t.get()},
         "One output argument is required."},
        {"basis_ord: order NaN", &m.basis_ord, 1, {sp1.get(), t.get(), nan.get()},
         "The derivative order must be 0, 1, 2 or 3."},
        {"basis_ord: 1x2 dt", &m.basis_ord, 1, {sp1.get(), t.get(), pair.get()},
         "Value dt must be a real scalar."},
        {"localize: input count", &m.localize, 1, {one.get()}, "Four inputs required."},
        {"localize: output count", &m.localize, 3, {one.get(), five.get(), five.get(), t.get()},
         "One or two outputs required."},
        {"localize: char tmax", &m.localize, 1, {one.get(), text.get(), five.get(), t.get()},
         "Value tmax must be a real scalar."},
        {"localize: sparse t", &m.localize, 2, {one.get(), five.get(), five.get(), sparse_t.get()},
         "Value t must not be sparse."},
    };
    expect_clean_refusals(cases);
}

TEST(RefusedCalls, MoreMemoryThanTheMachineHasBeforeAnyOutput)
{
    // 2^31 - 1 columns need 24 bytes each of result and scratch, about
    // 51.5 GB; only a machine with less memory can show the refusal.
    const double needed = 24.0 * 2147483647.0;
    const double physical = physical_memory_bytes();
    // With this much memory or more the allocation could succeed, and the call would then really
    // try to build the huge result, so the test is skipped.
    if (physical >= needed) {
        GTEST_SKIP() << "this machine has " << physical << " bytes";
    }
    Modules& m = modules();
    // The largest npts that the range check lets through, so the refusal comes from the memory
    // needed and not from the value itself.
    ArrayPtr sp = spline(0, 1, 2147483647.0, 1);
    ArrayPtr t = row({0.0, 0.5, 1.0});
    ArrayPtr dt = make_scalar(1);
    // The shared check asks for zero created arrays, which here means that the lack of memory was
    // found before the sparse result was made.
    expect_clean_refusals({
        {"basis", &m.basis, 1, {sp.get(), t.get()}, "Not enough memory for this call."},
        {"basis_ord", &m.basis_ord, 1, {sp.get(), t.get(), dt.get()},
         "Not enough memory for this call."},
    });
}

TEST(RefusedCalls, DomainErrorComesAfterTheResultAndHoldsNoMemory)
{
    // The collocation result sits in its slot before the assembly runs; the
    // host disposes of it when the assembly refuses a site.
    Modules& m = modules();
    ArrayPtr sp = spline(0, 1, 7, 1);
    // The bad site 2.0 stands between two good ones, so the assembly has to refuse after it has
    // already accepted a site.
    ArrayPtr t = row({0.25, 2.0, 0.5});
    ArrayPtr dt = make_scalar(1);
    // The vector type is spelled out in both pairs because a braced list in a loop needs elements
    // of one type. The third input, dt, is what tells the basis_ord call from the basis call.
    for (const auto& [module, inputs] :
         {std::pair{&m.basis, std::vector<const mxArray*>{sp.get(), t.get()}},
          std::pair{&m.basis_ord, std::vector<const mxArray*>{sp.get(), t.get(), dt.get()}}}) {
        const CallResult r = module->call(1, inputs);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "A colocation site was outside of the spline definition domain.");
        EXPECT_EQ(r.arrays_created, 1u);
        EXPECT_EQ(r.blocks_outstanding, 0u);
    }
}

TEST(SuccessfulCalls, LeaveExactlyTheirOutputsAndNoHostMemory)
{
    Modules& m = modules();
    ArrayPtr sp1 = spline(0, 1, 7, 1);
    ArrayPtr sp3 = spline(0, 1, 7, 3);
    ArrayPtr pts1 = make_double({1, 7}, {0, 1, 2, 3, 4, 5, 6});
    ArrayPtr pts3 = make_double({3, 7}, std::vector<double>(21, 2.0));
    // Six sites in a 2 x 3 array and not in a row, so that a result that copies the shape of t can
    // be told from one that lists the sites in a line.
    ArrayPtr t = make_double({2, 3}, {0.0, 0.125, 0.375, 0.5, 0.75, 1.0});
    ArrayPtr lo = make_scalar(0);
    ArrayPtr hi = make_scalar(1);
    ArrayPtr npts = make_scalar(7);
    ArrayPtr dt = make_scalar(2);

    struct Case {
        const char* what;
        const Module* module;
        int nlhs;
        std::vector<const mxArray*> inputs;
        std::vector<size_t> dims;  // of every output
    };
    // With as many outputs as components, each takes the shape of t, 2 x 3; this covers valdim 1
    // with one output. One output for valdim 3 is a matrix of components by sites, 3 x 6. The
    // collocation matrices have a row per site and a column per control point, 6 x 7.
    const std::vector<Case> cases = {
        {"sample per component, valdim 1", &m.sample, 1, {sp1.get(), pts1.get(), t.get()}, {2, 3}},
        {"sample per component, valdim 3", &m.sample, 3, {sp3.get(), pts3.get(), t.get()}, {2, 3}},
        {"sample matrix", &m.sample, 1, {sp3.get(), pts3.get(), t.get()}, {3, 6}},
        {"basis", &m.basis, 1, {sp1.get(), t.get()}, {6, 7}},
        {"basis_ord", &m.basis_ord, 1, {sp1.get(), t.get(), dt.get()}, {6, 7}},
        {"localize u", &m.localize, 1, {lo.get(), hi.get(), npts.get(), t.get()}, {2, 3}},
        {"localize u, index", &m.localize, 2, {lo.get(), hi.get(), npts.get(), t.get()}, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t alive_before = mexhost_arrays_alive();
        CallResult r = c.module->call(c.nlhs, c.inputs);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.blocks_outstanding, 0u);  // value buffer and pointer table released
        EXPECT_EQ(r.stray_arrays, 0u);
        EXPECT_EQ(r.foreign_outputs, 0u);
        EXPECT_EQ(r.arrays_created, static_cast<size_t>(c.nlhs));
        ASSERT_EQ(r.outputs.size(), static_cast<size_t>(c.nlhs));
        for (const ArrayPtr& out : r.outputs) {
            // Stops the test on an empty slot, since the size of a missing array cannot be read.
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(dims_of(out.get()), c.dims);
        }
        // Dropped by hand so that the count below is taken while the outputs are gone but the
        // inputs still exist, as when alive_before was read.
        r.outputs.clear();
        EXPECT_EQ(mexhost_arrays_alive(), alive_before);
    }
}

TEST(SuccessfulCalls, PerComponentOutputsHoldTheirComponent)
{
    // Scatter from the site-major buffer: output d + 1 holds component d.
    Modules& m = modules();
    ArrayPtr sp = spline(0, 1, 7, 2);
    std::vector<double> pts(14);
    // The 2 x 7 array is stored by columns, so the two components of control point p lie side by
    // side at 2p and 2p + 1.
    for (int p = 0; p < 7; ++p) {
        pts[2 * p] = p;       // component 1: the linear spline p
        pts[2 * p + 1] = 10;  // component 2: constant
    }
    ArrayPtr ctrl = make_double({2, 7}, pts);
    ArrayPtr t = make_double({2, 2}, {0.0, 0.5, 1.0, 0.375});
    const CallResult r = m.sample.call(2, {sp.get(), ctrl.get(), t.get()});
    ASSERT_TRUE(r.ok) << r.message;
    // Four intervals on [0, 1] make the first component 1 + 4t, hence 1, 3, 5 and 2.5 at the sites
    // 0, 0.5, 1 and 0.375. The last value is the next double above 2.5: the comparison is exact
    // and fixes the rounding of the evaluation as well.
    EXPECT_EQ(doubles_of(r.outputs[0].get()), (std::vector<double>{1.0, 3.0, 5.0, 2.5000000000000004}));
    for (double v : doubles_of(r.outputs[1].get())) {
        // The basis functions sum to 1, so a constant comes back as itself up to rounding.
        EXPECT_NEAR(v, 10.0, 1e-14);
    }
}

TEST(SuccessfulCalls, SparseResultUnderUnsignedIndices)
{
    // This host's mwIndex is unsigned, Octave's signed: the same bits either
    // way. Sites 0 and 1 on four intervals.
    Modules& m = modules();
    ArrayPtr sp = spline(0, 1, 7, 1);
    // The sites run downwards, so row 0 is site 1 and row 1 is site 0. The filled columns of the
    // two rows then appear in the opposite order, which shows whether the entries were sorted by
    // column.
    ArrayPtr t = row({1.0, 0.0});
    const CallResult r = m.basis.call(1, {sp.get(), t.get()});
    ASSERT_TRUE(r.ok) << r.message;
    const mxArray* a = r.outputs[0].get();
    const mwIndex* jc = mxGetJc(a);
    const mwIndex* ir = mxGetIr(a);
    const double* pr = mxGetPr(a);
    // Seven columns need eight starts. Site 0 fills columns 0 to 3 and site 1 fills columns 3 to
    // 6, so column 3 holds two entries and its start jumps from 3 to 5, while the others grow by
    // one.
    EXPECT_EQ(std::vector<mwIndex>(jc, jc + 8), (std::vector<mwIndex>{0, 1, 2, 3, 5, 6, 7, 8}));
    // Within column 3 the row numbers 0 and 1 ascend, as the sparse format requires.
    EXPECT_EQ(std::vector<mwIndex>(ir, ir + 8), (std::vector<mwIndex>{1, 1, 1, 0, 1, 0, 0, 0}));
    // At a knot the four cubic weights are 1/6, 4/6, 1/6 and 0. The zero is stored like the other
    // weights, which keeps four entries per site; both zeros meet in column 3. Site 1 belongs to
    // the last interval, so its zero comes first.
    EXPECT_EQ(std::vector<double>(pr, pr + 8),
              (std::vector<double>{1.0 / 6, 4.0 / 6, 1.0 / 6, 0.0, 0.0, 1.0 / 6, 4.0 / 6, 1.0 / 6}));
}
