// Record of a uniform cubic B-spline and the quantities every consumer
// derives from it. The interval count and the knot spacing have exactly one
// home: every kernel calls these helpers, so all modules see the same h bit
// for bit.
#pragma once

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
