// Site locator: maps every site to its knot interval and local parameter.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/isa.h"

// Interval index of a NaN site, and of a quotient whose floor has no 32-bit
// value.
constexpr int32_t kNanSiteIndex = INT32_MIN;

// For each of the n sites: index[i] is the interval k (0 ... npts - 4 inside
// the domain, -1 below tmin, npts - 3 above tmax, kNanSiteIndex for NaN) and
// u[i] the local parameter. tmax itself lands at the end of the last
// interval (index npts - 4, u = 1). Writes every position once; n <= 0
// writes nothing. Requires npts >= INT32_MIN + 4. isa picks the
// instruction-set version (core/isa.h); every version gives the same bits.
void locate_sites(double tmin, double tmax, int32_t npts, const double* sites,
                  int32_t n, double* u, int32_t* index, int32_t isa = KERNEL_ISA_AUTO);

// What every site's location needs, formed once per call.
struct LocateGrid {
    double tmin;
    double tmax;
    double h;        // knot spacing
    double m_d;      // interval count as a double
    int32_t m;       // interval count, the index above tmax
    int32_t last;    // last interval, the index of tmax
    double last_d;   // the same as a double
};

LocateGrid locate_grid(double tmin, double tmax, int32_t npts);

// floor(q) in double, bit for bit what std::floor gives for every double
// (signed zeros, infinities and NaN included), in operations that vectorize
// without SSE4.1: below 2^52, adding and removing 2^52 rounds |q| to the
// nearest integer exactly; the sign is put back (so -0 and -0.3 give -0,
// then -1) and a rounded-up value steps down by one. From 2^52 on every
// double is an integer, and NaN fails the comparison and passes through.
// Assumes the default rounding to nearest, as all the kernels do.
inline double floor_exact(double q)
{
    const double two52 = 4503599627370496.0;
    const double a = std::fabs(q);
    double r = std::copysign((a + two52) - two52, q);
    r = r > q ? r - 1.0 : r;
    return a < two52 ? r : q;
}

// Index and local parameter of one site. Every branch divides the same
// difference by h first, so the quotient is formed once and the branches
// become selects: no mispredictions when sites inside and outside the
// domain mix. The index is carried as a double through the selects and
// converted once at the end (every value it can take is an integer of 32
// bits), so that a vectorized loop keeps all its lanes in one width. The
// selects run in reverse order of precedence (tmax, then below tmin, then
// above tmax, then the floor). A NaN site fails all three ordered
// comparisons and keeps the floor's marker.
inline void locate_one(const LocateGrid& g, double t, double& u, int32_t& index)
{
    const double q = (t - g.tmin) / g.h;
    // floor(q) has a 32-bit value exactly when q is in this range; both
    // comparisons are false for NaN. Adding +0 turns a floor of -0 into the
    // +0 that the integer index converts back to.
    const bool in_range = q >= -2147483648.0 && q < 2147483648.0;
    double k = in_range ? floor_exact(q) + 0.0 : static_cast<double>(kNanSiteIndex);
    double ui = q - k;
    if (t > g.tmax) {
        ui = q - g.m_d;  // divide first, then step back by the count
        k = g.m_d;
    }
    if (g.tmin > t) {
        ui = q;
        k = -1.0;
    }
    if (t == g.tmax) {
        ui = 1.0;
        k = g.last_d;
    }
    u = ui;
    index = static_cast<int32_t>(k);
}

// The one rule for a site of the domain whose quotient (t - tmin) / h
// rounded up to the interval count (a site just below tmax): it ends the
// last interval, as tmax itself does. quvo_sample, quvo_fit and the grid
// evaluation take such a site this way; the collocation modules and the
// grid collocation and adjoint refuse it like a site above tmax.
inline void end_last_interval(const LocateGrid& g, double t, int32_t& index, double& u)
{
    if (index == g.m && g.last >= 0 && !(t > g.tmax)) {
        index = g.last;
        u = 1.0;
    }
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
