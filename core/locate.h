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

// What every site's location needs, formed once per call.
struct LocateGrid {
    double tmin;
    double tmax;
    double h;        // knot spacing
    double m_d;      // interval count as a double
    int32_t m;       // interval count, the index above tmax
    int32_t last;    // last interval, the index of tmax
};

LocateGrid locate_grid(double tmin, double tmax, int32_t npts);

// floor(q) as a 32-bit index, kNanSiteIndex when q is NaN or its floor lies
// outside the 32-bit range (the conversion would be undefined there).
// Truncation plus a step down for negative fractions is floor exactly, and
// unlike a call of floor it vectorizes on every x86-64.
inline int32_t floor_index(double q)
{
    // floor(q) is in range exactly when q is; both comparisons are false
    // for NaN.
    const bool in_range = q >= -2147483648.0 && q < 2147483648.0;
    const int32_t toward_zero = static_cast<int32_t>(in_range ? q : 0.0);
    // No overflow: toward_zero > q implies q < 0 and toward_zero > INT32_MIN.
    const int32_t k = toward_zero - (static_cast<double>(toward_zero) > q ? 1 : 0);
    return in_range ? k : kNanSiteIndex;
}

// Index and local parameter of one site. Every branch divides the same
// difference by h first, so the quotient is formed once and the branches
// become selects: no mispredictions when sites inside and outside the
// domain mix. The selects run in reverse order of precedence (tmax, then
// below tmin, then above tmax, then the floor). A NaN site fails all three
// ordered comparisons and keeps the floor's marker.
inline void locate_one(const LocateGrid& g, double t, double& u, int32_t& index)
{
    const double q = (t - g.tmin) / g.h;
    const int32_t k = floor_index(q);
    double ui = q - static_cast<double>(k);
    int32_t ki = k;
    if (t > g.tmax) {
        ui = q - g.m_d;  // divide first, then step back by the count
        ki = g.m;
    }
    if (g.tmin > t) {
        ui = q;
        ki = -1;
    }
    if (t == g.tmax) {
        ui = 1.0;
        ki = g.last;
    }
    u = ui;
    index = ki;
}

// locate_one over count consecutive sites, on the calling thread: the body
// of every per-block locator, in a loop that vectorizes.
inline void locate_run(const LocateGrid& g, const double* sites, int32_t count, double* u,
                       int32_t* index)
{
    for (int32_t j = 0; j < count; ++j) {
        locate_one(g, sites[j], u[j], index[j]);
    }
}
