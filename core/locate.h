// Site locator: maps every site to its knot interval and local parameter.
#pragma once

#include <cstdint>

// Interval index of a NaN site, and of a quotient whose floor has no 32-bit
// value.
constexpr int32_t kNanSiteIndex = INT32_MIN;

// For each of the n sites: index[i] is the interval k (0 ... npts - 4 inside
// the domain, -1 below tmin, npts - 3 above tmax, kNanSiteIndex for NaN) and
// u[i] the local parameter. tmax itself lands at the end of the last
// interval (index npts - 4, u = 1). Writes every position once; n <= 0
// writes nothing. Requires npts >= INT32_MIN + 4.
void locate_sites(double tmin, double tmax, int32_t npts, const double* sites,
                  int32_t n, double* u, int32_t* index);

// floor(q) as a 32-bit index, kNanSiteIndex when q is NaN or its floor lies
// outside the 32-bit range (the conversion would be undefined there).
inline int32_t floor_index(double q)
{
    const double f = __builtin_floor(q);
    // Both comparisons are false for NaN.
    if (f >= -2147483648.0 && f <= 2147483647.0) {
        return static_cast<int32_t>(f);
    }
    return kNanSiteIndex;
}
