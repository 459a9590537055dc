// Interpolation of samples on a uniform grid by the uniform cubic B-spline
// with one knot at every sample: the control points solve, along each axis
// in turn, the tridiagonal system of the values at the knots and two end
// conditions. Host-free; the entry point checks everything first.
#pragma once

#include <cstddef>
#include <cstdint>

enum InterpEnds : int32_t {
    INTERP_NOT_A_KNOT = 0,  // third derivative continuous at the second and last-but-one knot
    INTERP_NATURAL = 1,     // second derivative zero at both ends
    INTERP_PERIODIC = 2,    // the first sample repeats as the last; control points wrap
    INTERP_CLAMPED = 3,     // first derivative given at both ends (zero unless given)
};

constexpr int kInterpMaxAxes = 4;

struct InterpProblem {
    int32_t axes;                     // d, 1 ... kInterpMaxAxes
    int64_t valdim;                   // components of one sample, >= 1
    int64_t samples[kInterpMaxAxes];  // samples per axis, each >= 2
    int32_t ends[kInterpMaxAxes];     // InterpEnds of each axis
    double spacing[kInterpMaxAxes];   // knot spacing of each axis
    // Clamped ends of a 1-D problem: valdim x 2, the slopes at tmin and
    // tmax (column-major); null for zero slopes, the only ones on a grid.
    const double* slopes;
};

// Control points of a problem: valdim x (n_1 + 2) x ... x (n_d + 2).
int64_t interp_ctrlpts_count(const InterpProblem& p);

// The largest |y_i| of count samples in *largest; returns the index of the
// first sample that is not finite, or -1 when all are.
int64_t interp_scan_samples(const double* y, int64_t count, double* largest);

// The tolerance of the periodic ends: a line's last sample may differ from
// its first by this many times 2^-52 (eps) times the largest sample.
constexpr double kPeriodicUlps = 4.0;

// Along every periodic axis, each line's first and last samples must agree
// to kPeriodicUlps * 2^-52 * largest. Returns false, with the axis
// (0-based) and the linear indices of the first disagreeing pair (lowest
// index of the first sample, axes in order), when they do not.
bool interp_periodic_mismatch(const InterpProblem& p, const double* y, double largest,
                              int32_t* axis, int64_t* first, int64_t* last);

// Samples (and slopes scaled by the knot spacing) up to this size, 2^-40 of
// the largest double, cannot make any control point or intermediate
// overflow (each axis grows them by less than 2^7); beyond it the entry
// point checks the result.
constexpr double kInterpSafeLargest = 1.7976931348623157e308 / 1099511627776.0;

// Writes the control points of the samples y (valdim x n_1 x ... x n_d,
// column-major, all finite) into ctrlpts (interp_ctrlpts_count elements,
// every one written). Lines of an axis run in parallel on up to 4 threads;
// the result does not depend on the schedule. Returns KERNEL_OK, or
// KERNEL_NO_MEMORY when its scratch cannot be had.
int32_t interp_grid(const InterpProblem& p, const double* y, double* ctrlpts);

// Bytes of scratch interp_grid takes at most (for the memory check).
size_t interp_scratch_bytes(const InterpProblem& p);
