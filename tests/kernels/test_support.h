// Small helpers shared by the kernel tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kt {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fill values for output arrays whose untouched state is checked.
constexpr double kSentinel = -777.25;
constexpr uint64_t kSentinelIndex = 0xDEADBEEFDEADBEEFull;
constexpr int32_t kSentinelInt = 0x5EED5EED;

// Domains that hold no knot interval: a bound not finite, tmin >= tmax,
// or a width that overflows. The kernels that read control points or fill
// a matrix must treat every site of them as having no interval.
struct DomainRecord {
    const char* what;
    double tmin, tmax;
};
constexpr DomainRecord kInvalidDomains[] = {
    {"tmax +inf", 0.0, kInf},
    {"tmin -inf", -kInf, 1.0},
    {"both infinite", -kInf, kInf},
    {"both +inf", kInf, kInf},
    {"both -inf", -kInf, -kInf},
    {"tmin NaN", kNaN, 1.0},
    {"tmax NaN", 0.0, kNaN},
    {"tmin = tmax", 1.0, 1.0},
    {"tmin > tmax", 1.0, 0.0},
    {"width overflows", -1e308, 1e308},
};

inline uint64_t bits(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Equal bit for bit, so the sign of zero counts; any NaN matches any NaN,
// since the payload of a propagated NaN is not part of any result.
inline ::testing::AssertionResult same_double(double actual, double expected)
{
    if ((std::isnan(actual) && std::isnan(expected)) || bits(actual) == bits(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << std::hexfloat << "got " << actual << ", expected " << expected;
}

}  // namespace kt
