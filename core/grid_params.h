// Record of a tensor-product uniform cubic B-spline in 1 to 4 dimensions and
// what every grid kernel derives from it. Axis j is a 1-D spline of its own:
// its interval count, knot spacing and locator are the 1-D ones
// (core/spline_params.h, core/locate.h), bit for bit.
#pragma once

#include <cstdint>

#include "core/spline_params.h"

constexpr int32_t kGridMaxDims = 4;

struct GridParams {
    int32_t dims;    // d, 1 to 4
    int32_t valdim;  // components of one value
    double tmin[kGridMaxDims];
    double tmax[kGridMaxDims];
    int32_t npts[kGridMaxDims];  // control points along each axis
};

// Axis j as the 1-D record its locator and knot spacing are formed from.
inline SplineParams grid_axis(const GridParams& g, int32_t j)
{
    return SplineParams{g.tmin[j], g.tmax[j], g.npts[j], g.valdim};
}

// Whether axis j has any interval: at least 4 control points and bounds
// that hold intervals (domain_is_valid, the 1-D rule). A spline with an
// axis without intervals has no point in its domain.
inline bool grid_axis_has_intervals(const GridParams& g, int32_t j)
{
    return g.npts[j] >= 4 && domain_is_valid(g.tmin[j], g.tmax[j]);
}

// Whether every axis' bounds hold intervals, whatever npts is: the
// collocation refuses a record that breaks this, as the 1-D one does.
inline bool grid_bounds_valid(const GridParams& g)
{
    for (int32_t j = 0; j < g.dims; ++j) {
        if (!domain_is_valid(g.tmin[j], g.tmax[j])) {
            return false;
        }
    }
    return true;
}

inline bool grid_has_domain(const GridParams& g)
{
    for (int32_t j = 0; j < g.dims; ++j) {
        if (!grid_axis_has_intervals(g, j)) {
            return false;
        }
    }
    return true;
}

// Control points of the whole grid, npts(1) * ... * npts(d); callers have
// checked that every npts is at least 0 and that the product fits.
inline int64_t grid_ctrl_count(const GridParams& g)
{
    int64_t n = 1;
    for (int32_t j = 0; j < g.dims; ++j) {
        n *= g.npts[j];
    }
    return n;
}

// Read-only real data of class double or single (the arithmetic is double
// either way). Empty arrays may have null data.
struct RealData {
    const void* data;
    bool single;
};

// Writable real data of class double or single.
struct RealOut {
    void* data;
    bool single;
};
