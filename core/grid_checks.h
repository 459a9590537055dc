// Checks of the grid modules' host arguments and the reader of the grid
// spline structure. As in core/checks.h, each routine returns normally or
// ends the call through mexErrMsgTxt; callers hold no object with a
// destructor while calling them.
#pragma once

#include <cstdint>

#include "core/grid_params.h"
#include "mex.h"

// Fills g from the spline structure: exactly the fields tmin, tmax, npts,
// valdim; tmin a real row of 1 to 4 numbers (its length is d), tmax and
// npts real rows of d numbers, valdim a real scalar; npts and valdim
// truncated toward zero to 32 bits.
void read_grid_struct(const mxArray* structure, GridParams& g);

// A full real array of class double or single.
RealData read_real_data(const mxArray* array, const char* name);

// The control points: valdim x npts(1) x ... x npts(d), column-major; for
// valdim 1 the leading singleton may be left out.
RealData read_grid_ctrlpts(const mxArray* array, const GridParams& g);

struct GridPoints {
    bool grid;                      // a cell of axes: the full grid
    int32_t dims;                   // d
    int32_t m;                      // scattered: the number of points
    RealData coords;                // scattered: d x m, point after point
    int32_t n[kGridMaxDims];        // grid: the number of coordinates per axis
    RealData axis[kGridMaxDims];    // grid: the coordinates of each axis
    double count;                   // points in all (a product for a grid)
};

// The points: a d x m real matrix (one point per column; [] for none) or,
// when grid_form is allowed, a cell of d real vectors, the grid's axes.
void read_grid_points(const mxArray* x, const GridParams& g, bool grid_form, GridPoints& p);

// The derivative orders: a real vector of d numbers, each truncated toward
// zero, each 0 to 3.
void read_grid_orders(const mxArray* dt, const GridParams& g, int32_t* orders);

// Control points in all, npts(1) * ... * npts(d), as a double (it need not
// fit an integer); 0 when some npts is negative.
double grid_ctrl_count_double(const GridParams& g);

// Modules whose output has npts extents refuse a negative npts.
void require_grid_npts_not_negative(const GridParams& g);

// The extents of a result: the nlead leading extents, then the points'
// own (the count m of scattered points, the axes' lengths of a grid),
// padded to two. Returns the number written into dims (room for
// kGridMaxDims + 2).
int32_t grid_result_dims(const GridPoints& p, const mwSize* lead, int32_t nlead, mwSize* dims);

// The extents of a result shaped like the points: 1 x m for scattered
// points, n1 x ... x nd for a grid (n1 x 1 for one axis).
int32_t grid_points_dims(const GridPoints& p, mwSize* dims);

// Refuses a call whose outputs and scratch would need more bytes than the
// machine has (core/checks.h), or than any count of the kernels can hold.
void require_grid_memory(double bytes);
