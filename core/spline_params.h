// Record of a uniform cubic B-spline and the quantities every consumer
// derives from it. The interval count and the knot spacing have exactly one
// home: every kernel calls these helpers, so all modules see the same h bit
// for bit.
#pragma once

#include <cfloat>
#include <cstdint>

struct SplineParams {
    double tmin;     // start of the parameter domain
    double tmax;     // end of the parameter domain
    int32_t npts;    // number of control points
    int32_t valdim;  // components of one spline value (rows of ctrlpts)
};

// npts - 3 in 32-bit arithmetic. Callers guarantee npts >= INT32_MIN + 4, so
// neither this nor npts - 4 (the last interval) overflows.
inline int32_t interval_count(int32_t npts) { return npts - 3; }

// h = (tmax - tmin) / (npts - 3): difference in double, count converted to
// double, one division. The grouping is part of the contract.
inline double knot_spacing(double tmin, double tmax, int32_t npts)
{
    return (tmax - tmin) / static_cast<double>(interval_count(npts));
}

inline double knot_spacing(const SplineParams& sp)
{
    return knot_spacing(sp.tmin, sp.tmax, sp.npts);
}

// Whether [tmin, tmax] holds knot intervals at all: tmin < tmax and a
// finite width. A bound that is infinite or NaN, tmin >= tmax or a width
// that overflows leaves none, as npts < 4 does; the locator's arithmetic
// would still hand such a domain's sites in-range indices (with tmax = Inf
// every finite site lands on tmin), so the kernels that read control
// points or fill a matrix ask this first. The width of tmin < tmax is
// never 0: subnormals keep two distinct doubles from having no difference.
inline bool domain_is_valid(double tmin, double tmax)
{
    const double width = tmax - tmin;
    return width > 0.0 && width <= DBL_MAX;  // both false for NaN
}

inline bool domain_is_valid(const SplineParams& sp) { return domain_is_valid(sp.tmin, sp.tmax); }
