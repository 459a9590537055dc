// Counts the 32-bit kernels cannot represent are refused before any output,
// without reading the sites. The sites are reserve-free mappings that claim
// far more elements than the tests could fill.
#include <gtest/gtest.h>

#include "module_fixture.h"

using namespace mexhost;
using namespace quvo_test;

TEST(SiteCounts, BeyondThe32BitLimitsAreRefused)
{
    Modules m;
    ArrayPtr sp1 = spline(0, 1, 7, 1);
    ArrayPtr sp2 = spline(0, 1, 7, 2);
    ArrayPtr pts1 = make_double({1, 7});
    ArrayPtr pts2 = make_double({2, 7});
    ArrayPtr lo = make_scalar(0);
    ArrayPtr hi = make_scalar(1);
    ArrayPtr npts = make_scalar(7);
    ArrayPtr order = make_scalar(1);
    ArrayPtr past_int32 = make_mapped({size_t{1} << 31, 1});         // 2^31 sites
    ArrayPtr past_collocation = make_mapped({size_t{1} << 29, 1});   // 536870912
    ArrayPtr half_int32 = make_mapped({size_t{1} << 30, 1});         // 2 x 2^30 values

    const std::vector<Refusal> cases = {
        {"sample", &m.sample, 1, {sp1.get(), pts1.get(), past_int32.get()},
         "Too many sites: at most 2147483647 are supported."},
        {"localize", &m.localize, 2, {lo.get(), hi.get(), npts.get(), past_int32.get()},
         "Too many sites: at most 2147483647 are supported."},
        {"basis", &m.basis, 1, {sp1.get(), past_collocation.get()},
         "Too many sites: at most 536870911 are supported."},
        {"basis_ord", &m.basis_ord, 1, {sp1.get(), past_collocation.get(), order.get()},
         "Too many sites: at most 536870911 are supported."},
        {"sample per component", &m.sample, 2, {sp2.get(), pts2.get(), half_int32.get()},
         "Too many values: valdim times the number of sites must be below 2147483648."},
    };
    expect_clean_refusals(cases);
}
