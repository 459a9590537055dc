// Cubic basis weights, the choice of routine by order, and the derivative
// scale.
#include <cmath>
#include <random>
#include <vector>

#include "core/basis.h"
#include "core/locate.h"
#include "test_support.h"

namespace {

using kt::kInf;
using kt::kNaN;
using kt::same_double;

// A row pairs one routine with a u and the four weights it must give there, in the order w0 to w3.
// The routine is called through the pointer in basis, while the string only labels failures, so
// the two must be kept in step by hand.
struct WeightCase {
    const char* routine;
    BasisRoutine basis;
    double u;
    double w[4];
};

// At these u every numerator is an exact double, so each order-0 weight is
// the correctly rounded quotient: the same double as the constant n / d.
// Each weight is a cubic in u, so matching at four u pins it down.
const WeightCase kWeightCases[] = {
    {"d0", basis_d0, 0.0, {1.0 / 6, 4.0 / 6, 1.0 / 6, 0.0}},
    {"d0", basis_d0, 1.0, {0.0, 1.0 / 6, 4.0 / 6, 1.0 / 6}},
    {"d0", basis_d0, 0.5, {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48}},
    {"d0", basis_d0, 0.25, {27.0 / 384, 235.0 / 384, 121.0 / 384, 1.0 / 384}},
    {"d1", basis_d1, 0.0, {-0.5, 0.0, 0.5, 0.0}},
    {"d1", basis_d1, 1.0, {0.0, -0.5, 0.0, 0.5}},
    {"d1", basis_d1, 0.5, {-0.125, -0.625, 0.625, 0.125}},
    {"d1", basis_d1, 0.25, {-0.28125, -0.40625, 0.65625, 0.03125}},
    {"d2", basis_d2, 0.0, {1.0, -2.0, 1.0, 0.0}},
    {"d2", basis_d2, 1.0, {0.0, 1.0, -2.0, 1.0}},
    {"d2", basis_d2, 0.5, {0.5, -0.5, -0.5, 0.5}},
    {"d2", basis_d2, 0.25, {0.75, -1.25, 0.25, 0.25}},
    {"d3", basis_d3, 0.0, {-1.0, 3.0, -3.0, 1.0}},
    {"d3", basis_d3, 0.3, {-1.0, 3.0, -3.0, 1.0}},
    {"d3", basis_d3, 1.0, {-1.0, 3.0, -3.0, 1.0}},
};

// EXPECT_EQ compares with ==, so a zero of either sign satisfies an expected 0.0, but any other
// difference fails, down to the last bit. No tolerance is needed because the expected constants
// are themselves the correctly rounded results.
TEST(BasisWeights, ExactAtTableValues)
{
    for (const auto& c : kWeightCases) {
        SCOPED_TRACE(::testing::Message() << c.routine << " at u = " << c.u);
        // The NaN prefill exposes a weight the routine does not write: NaN compares unequal to
        // everything, so a skipped entry fails instead of passing on leftover stack contents.
        BasisWeights bw{{kNaN, kNaN, kNaN, kNaN}};
        c.basis(c.u, bw);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(bw.w[j], c.w[j]) << "w" << j;
        }
    }
}

TEST(BasisWeights, SumsOverTheInterval)
{
    // Partition of unity for the values; derivatives of a constant vanish.
    struct SumCase {
        const char* routine;
        BasisRoutine basis;
        double sum;
        // This is an absolute tolerance for ASSERT_NEAR. The 0.0 for order 3 demands an exact sum,
        // which its constants allow: ((-1 + 3) - 3) + 1 is 0 with no rounding.
        double tol;
    } const cases[] = {
        {"d0", basis_d0, 1.0, 4e-16},
        {"d1", basis_d1, 0.0, 1e-15},
        {"d2", basis_d2, 0.0, 2e-15},
        {"d3", basis_d3, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        // The upper limit is inclusive, so u takes both end values exactly: 0 / 1000.0 is 0 and
        // 1000 / 1000.0 is 1.
        for (int i = 0; i <= 1000; ++i) {
            const double u = i / 1000.0;
            BasisWeights bw;
            c.basis(u, bw);
            // The additions run left to right and round too, so the tolerances cover the error of
            // this summation as well as that of the weights. Another order of adding could need
            // other tolerances.
            const double s = ((bw.w[0] + bw.w[1]) + bw.w[2]) + bw.w[3];
            ASSERT_NEAR(s, c.sum, c.tol) << c.routine << " at u = " << u;
        }
    }
}

// The weights' exact bits at u where every numerator rounds, so that a
// change of one operation's grouping (a product formed in another order, a
// reciprocal in place of a division, (1 - u)^3 for w0) changes at least two
// entries of the table. The bits were computed outside this code base, from
// the formulas in their fixed grouping in exact rational arithmetic, each
// operation rounded to the nearest double.
struct WeightBits {
    double u;
    // Each array holds w0 to w3 for one derivative order. There is no array for order 3, whose
    // weights do not depend on u: the table of exact values expects the same four constants at
    // three different u.
    double d0[4], d1[4], d2[4];
};

// Hexadecimal literals name each double exactly, with no decimal conversion to round. For example,
// the first weight at u = 0.25 is 0x1.2p-4 = 1.125 / 16 = 0.0703125, which is the 27 / 384 of the
// exact table. New rows must likewise be computed independently of the routines, or the test would
// only compare the code with itself.
const WeightBits kWeightBits[] = {
    {0.05,
     {0x1.24a6921735ee4p-3, 0x1.5415d867c3ecep-1, 0x1.8af72015d867cp-3, 0x1.5d867c3ece2a7p-16},
     {-0x1.ce147ae147ae1p-2, -0x1.8a3d70a3d70a4p-4, 0x1.17ae147ae147bp-1, 0x1.47ae147ae147cp-10},
     {0x1.e666666666666p-1, -0x1.d99999999999ap+0, 0x1.b333333333333p-1, 0x1.999999999999ap-5}},
    {0.15,
     {0x1.a33e1f671529bp-4, 0x1.4aad65b7a3285p-1, 0x1.014237fa89e61p-2, 0x1.26e978d4fdf3bp-11},
     {-0x1.71eb851eb851fp-2, -0x1.10a3d70a3d70ap-2, 0x1.3b851eb851eb8p-1, 0x1.70a3d70a3d70ap-7},
     {0x1.b333333333333p-1, -0x1.8cccccccccccdp+0, 0x1.199999999999ap-1, 0x1.3333333333333p-3}},
    {0.25,
     {0x1.2000000000000p-4, 0x1.3955555555555p-1, 0x1.42aaaaaaaaaabp-2, 0x1.5555555555555p-9},
     {-0x1.2000000000000p-2, -0x1.a000000000000p-2, 0x1.5000000000000p-1, 0x1.0000000000000p-5},
     {0x1.8000000000000p-1, -0x1.4000000000000p+0, 0x1.0000000000000p-2, 0x1.0000000000000p-2}},
    {0.35,
     {0x1.76f46508dfea5p-5, 0x1.2196de8ca11c0p-1, 0x1.86a27983c131dp-2, 0x1.d44f3078263a9p-8},
     {-0x1.b0a3d70a3d70ap-3, -0x1.0851eb851eb85p-1, 0x1.551eb851eb852p-1, 0x1.f5c28f5c28f5bp-5},
     {0x1.4cccccccccccdp-1, -0x1.e666666666668p-1, -0x1.9999999999980p-5, 0x1.6666666666666p-2}},
    {0.45,
     {0x1.c6508dfea2795p-6, 0x1.04fb38a94d243p-1, 0x1.ca1735ee402bbp-2, 0x1.f1a9fbe76c8b5p-7},
     {-0x1.35c28f5c28f5cp-3, -0x1.3147ae147ae14p-1, 0x1.4ae147ae147aep-1, 0x1.9eb851eb851ecp-4},
     {0x1.199999999999ap-1, -0x1.4ccccccccccccp-1, -0x1.6666666666668p-2, 0x1.ccccccccccccdp-2}},
    {0.55,
     {0x1.f1a9fbe76c8b5p-7, 0x1.ca1735ee402bbp-2, 0x1.04fb38a94d243p-1, 0x1.c6508dfea279bp-6},
     {-0x1.9eb851eb851e8p-4, -0x1.4ae147ae147aep-1, 0x1.3147ae147ae14p-1, 0x1.35c28f5c28f5dp-3},
     {0x1.cccccccccccccp-2, -0x1.6666666666664p-2, -0x1.4cccccccccccep-1, 0x1.199999999999ap-1}},
    {0.65,
     {0x1.d44f307826380p-8, 0x1.86a27983c131dp-2, 0x1.2196de8ca11c0p-1, 0x1.76f46508dfea4p-5},
     {-0x1.f5c28f5c28f60p-5, -0x1.551eb851eb852p-1, 0x1.0851eb851eb85p-1, 0x1.b0a3d70a3d70bp-3},
     {0x1.6666666666666p-2, -0x1.9999999999980p-5, -0x1.e666666666668p-1, 0x1.4cccccccccccdp-1}},
    {0.75,
     {0x1.5555555555555p-9, 0x1.42aaaaaaaaaabp-2, 0x1.3955555555555p-1, 0x1.2000000000000p-4},
     {-0x1.0000000000000p-5, -0x1.5000000000000p-1, 0x1.a000000000000p-2, 0x1.2000000000000p-2},
     {0x1.0000000000000p-2, 0x1.0000000000000p-2, -0x1.4000000000000p+0, 0x1.8000000000000p-1}},
    {0.85,
     {0x1.26e978d4fdd55p-11, 0x1.014237fa89e63p-2, 0x1.4aad65b7a3284p-1, 0x1.a33e1f6715299p-4},
     {-0x1.70a3d70a3d700p-7, -0x1.3b851eb851ebap-1, 0x1.10a3d70a3d70ep-2, 0x1.71eb851eb851ep-2},
     {0x1.3333333333334p-3, 0x1.1999999999998p-1, -0x1.8ccccccccccccp+0, 0x1.b333333333333p-1}},
    {0.95,
     {0x1.5d867c3ed5555p-16, 0x1.8af72015d867bp-3, 0x1.5415d867c3ecep-1, 0x1.24a6921735ee3p-3},
     {-0x1.47ae147ae1500p-10, -0x1.17ae147ae147ap-1, 0x1.8a3d70a3d70a0p-4, 0x1.ce147ae147ae1p-2},
     {0x1.99999999999a0p-5, 0x1.b333333333330p-1, -0x1.d999999999998p+0, 0x1.e666666666666p-1}},
    {0x1.5555555555555p-2,
     {0x1.948b0fcd6e9e0p-5, 0x1.25ed097b425edp-1, 0x1.7b425ed097b43p-2, 0x1.948b0fcd6e9e0p-8},
     {-0x1.c71c71c71c71cp-3, -0x1.0000000000000p-1, 0x1.5555555555555p-1, 0x1.c71c71c71c71cp-5},
     {0x1.5555555555556p-1, -0x1.0000000000000p+0, 0.0, 0x1.5555555555555p-2}},
    {0.99999999999999933,
     {-0x1.5555555555555p-55, 0x1.5555555555560p-3, 0x1.5555555555555p-1, 0x1.5555555555549p-3},
     {0.0, -0x1.0000000000006p-1, 0x1.8000000000000p-50, 0x1.ffffffffffff4p-2},
     {0x1.8000000000000p-51, 0x1.ffffffffffff0p-1, -0x1.ffffffffffff8p+0, 0x1.ffffffffffffap-1}},
    {1e-05,
     {0x1.5552b6405c069p-3, 0x1.55555554796eap-1, 0x1.5557f46dbe3e9p-3, 0x1.804ea293472c9p-53},
     {-0x1.fffd60ea2aca9p-2, -0x1.4f8ab3a0f7740p-16, 0x1.00014f8a0eb3cp-1, 0x1.b7cdfd9d7bdbcp-35},
     {0x1.fffeb074a771dp-1, -0x1.fffe08aefb2abp+0, 0x1.fffc115df6556p-1, 0x1.4f8b588e368f1p-17}},
    {0x1.fffffffffffffp-1,
     {0.0, 0x1.555555555555bp-3, 0x1.5555555555555p-1, 0x1.5555555555553p-3},
     {0.0, -0x1.0000000000002p-1, 0x1.8000000000000p-52, 0x1.ffffffffffffep-2},
     {0x1.0000000000000p-53, 0x1.ffffffffffffcp-1, -0x1.ffffffffffffep+0, 0x1.fffffffffffffp-1}},
    {0.6180339887498949,
     {0x1.30598455ce580p-7, 0x1.9c667876a4fe8p-2, 0x1.18e661e256c07p-1, 0x1.424fbd0ff86ffp-5},
     {-0x1.2acc969c11044p-4, -0x1.538454127b096p-1, 0x1.1715609f7c746p-1, 0x1.8722191a02d62p-3},
     {0x1.8722191a02d60p-2, -0x1.2acc969c11040p-3, -0x1.b54cda58fbbf0p-1, 0x1.3c6ef372fe950p-1}},
    {0.123456789,
     {0x1.cbc1e23c6f903p-4, 0x1.4e02e81b44d4bp-1, 0x1.e16f021166e78p-3, 0x1.48d8c69bfb958p-12},
     {-0x1.896249a7a5718p-2, -0x1.cadb5c58543bep-3, 0x1.33811ca7a2484p-1, 0x1.f36fa122bfc0cp-8},
     {0x1.c0ca45918d394p-1, -0x1.a12f685a53d5ep+0, 0x1.425ed0b4a7abcp-1, 0x1.f9add3739635fp-4}},
    {0.3119019627414267,
     {0x1.bcd3524774035p-5, 0x1.2b4ad13b627d8p-1, 0x1.6ca241d1891cfp-2, 0x1.4b6c5bb0d9ecfp-8},
     {-0x1.e4d7a7b3ed0f0p-3, -0x1.e9594a0bfafd9p-2, 0x1.54fb07d2ecc8ep-1, 0x1.8e787200bf9b2p-5},
     {0x1.604e62ccef4a1p-1, -0x1.1075943366ef2p+0, 0x1.075943366ef18p-4, 0x1.3f633a66216bep-2}},
    {0.35246834461570553,
     {0x1.72b301fa9e140p-5, 0x1.20ef77dabd0a8p-1, 0x1.885189a310d9cp-2, 0x1.de499a0853b09p-8},
     {-0x1.ad5c41c595188p-3, -0x1.09841391d0534p-1, 0x1.550d5877d078ep-1, 0x1.fcdcb8b65207dp-5},
     {0x1.4b8944e60025ap-1, -0x1.e29bceb20070ep-1, -0x1.d64314dff8f20p-5, 0x1.68ed7633ffb4cp-2}},
};

TEST(BasisWeights, BitsOfTheFixedGrouping)
{
    for (const auto& c : kWeightBits) {
        // Pairs each routine with its column of the current row. The arrays decay to pointers into
        // kWeightBits, which outlives the loop, so nothing is copied.
        const struct {
            const char* routine;
            BasisRoutine basis;
            const double* w;
        } orders[] = {{"d0", basis_d0, c.d0}, {"d1", basis_d1, c.d1}, {"d2", basis_d2, c.d2}};
        for (const auto& o : orders) {
            BasisWeights bw;
            o.basis(c.u, bw);
            for (int j = 0; j < 4; ++j) {
                // The failing u is printed in hexfloat so that it can be pasted back as the very
                // same double. A default decimal print has too few digits to tell neighbouring u
                // apart.
                EXPECT_TRUE(same_double(bw.w[j], o.w[j]))
                    << o.routine << " w" << j << " at u = " << std::hexfloat << c.u;
            }
        }
    }
}

// Exact sum of the four value weights minus 1, by error-free additions.
double sum_error(const BasisWeights& bw)
{
    // s carries the rounded running sum and err collects what each rounding dropped, so the small
    // deviation from 1 is not hidden by the errors of measuring it.
    double s = 0.0, err = 0.0;
    for (double w : bw.w) {
        const double t = s + w;
        const double z = t - s;
        // This recovers the rounding error of t = s + w whichever operand is larger. With s = 1
        // and w = 2^-60, t is 1 and z is 0, so the first part gives 0 and the second gives back
        // 2^-60. It relies on the operations being done as written: a build that lets the compiler
        // reassociate floating-point arithmetic could reduce the expression to zero.
        err += (s - (t - z)) + (w - z);
        s = t;
    }
    // The 1 is subtracted before err is added. For s near 1 that subtraction is exact, whereas s +
    // err would round most or all of err away first.
    return (s - 1.0) + err;
}

TEST(BasisWeights, ValuesStayWithinTheirRoundingBounds)
{
    // The bounds derived at basis_d0 (core/basis.h), over every double just
    // below 1 and just above 0, and random u across [0, 1] and near its ends.
    const double least_w0 = -0x1.5555555555555p-54;  // -2^-52 / 3, rounded
    // About 5.4 units of 2^-52, and applied to the magnitude of the deviation, so the sum may miss
    // 1 on either side.
    const double sum_bound = 1.2e-15;
    std::vector<double> u;
    double x = 1.0;
    // Starts at 1.0 itself and steps down one double at a time. The spacing below 1 is 2^-53, so
    // these 2^20 values reach down to about 1 - 1.2e-10.
    for (int i = 0; i < (1 << 20); ++i) {
        u.push_back(x);
        x = std::nextafter(x, 0.0);
    }
    // The limit is on the total size, and 2^20 values are already in place, so this adds 2^21
    // more. They are 0.0 and the smallest subnormals above it, the largest still only about
    // 1e-317.
    for (double y = 0.0; u.size() < (3u << 20); y = std::nextafter(y, 1.0)) u.push_back(y);
    // The fixed seed gives the same generator output everywhere, but the standard leaves the
    // distributions' algorithms to the library, so the random u may differ between standard
    // libraries.
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> unit(0.0, 1.0), near_end(0.0, 1e-5);
    for (int i = 0; i < (1 << 20); ++i) {
        u.push_back(unit(rng));
        u.push_back(1.0 - near_end(rng));
        u.push_back(near_end(rng));
    }
    int negative = 0;
    double least = 0.0;
    for (double v : u) {
        BasisWeights bw;
        basis_d0(v, bw);
        // Only the first weight may dip below zero, and by no more than this bound. The other
        // three must be non-negative at every u tried. These are ASSERTs, so the first bad u ends
        // the test instead of flooding the log with millions of lines.
        ASSERT_GE(bw.w[0], least_w0) << std::hexfloat << "u = " << v;
        ASSERT_TRUE(bw.w[1] >= 0.0 && bw.w[2] >= 0.0 && bw.w[3] >= 0.0) << std::hexfloat << "u = " << v;
        ASSERT_LE(std::fabs(sum_error(bw)), sum_bound) << std::hexfloat << "u = " << v;
        negative += bw.w[0] < 0.0;
        least = std::fmin(least, bw.w[0]);
    }
    // The excursion is real and reaches the bound among these u.
    EXPECT_GT(negative, 0);
    // Together with the ASSERT_GE above, this makes the bound tight: no u may go below it and at
    // least one must land on it. A change to basis_d0 that made w0 less negative would therefore
    // fail here too, and the bound would have to be derived again.
    EXPECT_TRUE(same_double(least, least_w0));
}

TEST(BasisWeights, SitesJustBelowAKnotGetANegativeFirstWeight)
{
    // A site a few units in the last place below an inner knot: u just
    // below 1, and w0 one or two steps of 2^-52 / 6 below zero.
    const struct {
        double tmin, tmax;
        int32_t npts;
        // In the first case h is 3.75 / 10 = 0.375 and t lies 2^-52 below the knot at -0.75. The
        // offset 0.75 - 2^-52 divided by h rounds to 2 - 3 * 2^-52, which splits into index 1 and
        // u = 1 - 3 * 2^-52, the hexadecimal value listed.
        double t;
        int32_t index;
        double u, w0;
    } cases[] = {
        {-1.5, 2.25, 13, -0.75000000000000022, 1, 0x1.ffffffffffffap-1, -0x1.5555555555555p-55},
        {0.1, 0.7, 13, 0.15999999999999975, 0, 0x1.fffffffffffdap-1, -0x1.5555555555555p-55},
        {1e6, 1e6 + 1, 13, 1000000.099999996, 0, 0x1.fffffeaa00000p-1, -0x1.5555555555555p-54},
    };
    for (const auto& c : cases) {
        double u;
        int32_t k;
        // The locator works on arrays, so the single site is passed as an array of length one,
        // with u and k as its one-element outputs. Feeding its u to basis_d0 shows that ordinary
        // sites, not just hand-picked u, reach the negative weight.
        locate_sites(c.tmin, c.tmax, c.npts, &c.t, 1, &u, &k);
        EXPECT_EQ(k, c.index) << "t = " << c.t;
        EXPECT_TRUE(same_double(u, c.u)) << "t = " << c.t;
        BasisWeights bw;
        basis_d0(u, bw);
        EXPECT_TRUE(same_double(bw.w[0], c.w0)) << "t = " << c.t;
    }
}

// Compares function pointers, so each order must map to its exact routine. Orders outside 0 to 3
// give a null pointer, which a caller has to test for before calling through the result.
TEST(SelectBasis, OneRoutinePerSupportedOrder)
{
    const struct {
        int32_t dt;
        BasisRoutine expected;
    } cases[] = {
        {0, basis_d0}, {1, basis_d1}, {2, basis_d2}, {3, basis_d3},
        {-1, nullptr}, {4, nullptr}, {INT32_MIN, nullptr}, {INT32_MAX, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select_basis(c.dt), c.expected) << "dt = " << c.dt;
    }
}

// The expected value is h to the power -dt, so a negative dt multiplies by h instead of dividing.
// The function also accepts orders that select_basis refuses, such as 5.
TEST(DerivativeScale, PowersOfTheKnotSpacing)
{
    const struct {
        double h;
        int32_t dt;
        // The 0.1 rows fix how the result is formed. The power is built first and inverted once,
        // giving 99.99999999999999 for order 2. Squaring the reciprocal, which is exactly 10.0 for
        // order 1, would give 100 instead.
        double expected;
    } cases[] = {
        {0.25, 0, 1.0},
        {0.25, 1, 4.0},
        {0.25, 2, 16.0},
        {0.25, 3, 64.0},
        {3.0, 5, 1.0 / 243},
        // 1 / (0.1 * 0.1): the rounded square is 0.010000000000000002.
        {0.1, 2, 99.99999999999999},
        {0.1, 1, 10.0},
        // Order 0 never looks at h.
        {kInf, 0, 1.0},
        {-kInf, 0, 1.0},
        {kNaN, 0, 1.0},
        {0.0, 0, 1.0},
        {0.25, -1, 0.25},
        {0.25, -2, 0.0625},
        // |INT32_MIN| is 2^31: the powers overflow or underflow, nothing worse.
        {1.0, INT32_MIN, 1.0},
        {2.0, INT32_MIN, kInf},
        {0.5, INT32_MIN, 0.0},
        {0.5, INT32_MAX, kInf},
        {1.0, INT32_MAX, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(same_double(derivative_scale(c.h, c.dt), c.expected))
            << "h = " << c.h << ", dt = " << c.dt;
    }
}

}  // namespace
