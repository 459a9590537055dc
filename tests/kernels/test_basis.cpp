// Cubic basis weights, the choice of routine by order, and the derivative
// scale.
#include <cmath>
#include <vector>

#include "core/basis.h"
#include "test_support.h"

namespace {

using kt::kInf;
using kt::kNaN;
using kt::same_double;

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

TEST(BasisWeights, ExactAtTableValues)
{
    for (const auto& c : kWeightCases) {
        SCOPED_TRACE(::testing::Message() << c.routine << " at u = " << c.u);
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
        double tol;
    } const cases[] = {
        {"d0", basis_d0, 1.0, 4e-16},
        {"d1", basis_d1, 0.0, 1e-15},
        {"d2", basis_d2, 0.0, 2e-15},
        {"d3", basis_d3, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        for (int i = 0; i <= 1000; ++i) {
            const double u = i / 1000.0;
            BasisWeights bw;
            c.basis(u, bw);
            const double s = ((bw.w[0] + bw.w[1]) + bw.w[2]) + bw.w[3];
            ASSERT_NEAR(s, c.sum, c.tol) << c.routine << " at u = " << u;
        }
    }
}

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

TEST(DerivativeScale, PowersOfTheKnotSpacing)
{
    const struct {
        double h;
        int32_t dt;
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
