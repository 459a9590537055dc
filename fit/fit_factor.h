// The second stage of a fit: the banded factor of the reduced records and
// the penalty rows for one penalty scale, the part of the fit the penalty
// leaves free, residuals, and the check of the fit's sensitivity to its
// samples.
#pragma once

#include <cstdint>

#include "fit/fit_memory.h"
#include "fit/fit_record.h"

// The penalty weight enters as rho = sigma / s, the scale of the penalty
// rows relative to the largest data triangle. Beyond these bounds the fit
// no longer changes in double precision (it differs from the limit by
// about rho^2, resp. 1 / rho^2, relative), so rho is held there.
constexpr double kRhoLow = 1e-30;
constexpr double kRhoHigh = 1e30;

// Below kRhoWeak a given penalty weight whose data leave control points
// undetermined is fitted by refinement (weak_penalty.h): the banded factor
// of data and penalty rows alone is off by about eps / rho there. Below
// kRhoWeakFloor such a fit is held: it differs from the limit by about
// (rho / d)^2 relative, d the weakest direction the data fix, which stays
// below the fit's own rounding of eps / d for every fit the condition
// bound accepts. The automatic choice of lambda never goes below kRhoWeak.
constexpr double kRhoWeak = 1e-4;
constexpr double kRhoWeakFloor = 1e-12;

// Penalty rows of interval k. With d_k = c_k - 2 c_{k+1} + c_{k+2}, s'' runs
// linearly from d_k / h^2 to d_{k+1} / h^2 over the interval, so its
// integral of s''^2 is (a^2 + ab + b^2) / (3 h^3) with a = d_k, b = d_{k+1};
// a^2 + ab + b^2 = (a + b/2)^2 + (sqrt(3)/2 b)^2. The two rows below are
// those two terms; sigma^2 carries lambda / (3 h^3), so no site coordinate
// enters the penalty.
constexpr double kPenaltyRow0[4] = {1.0, -1.5, 0.0, 0.5};
constexpr double kHalfSqrt3 = 0.8660254037844386;
constexpr double kPenaltyRow1[4] = {0.0, kHalfSqrt3, -2.0 * kHalfSqrt3, kHalfSqrt3};

// Builds the factor of the records' rows and, with sigma > 0, the penalty
// rows scaled by sigma (penalty rows of an interval before its data rows,
// interval by interval); returns the residual of the rows merged (the
// sites' own rest included). rhs is scratch of valdim.
double build_factor(const FitShape& s, const double* records, double sigma, double* factor,
                    double* rhs);

// Largest Frobenius norm of an interval's triangle: the scale the penalty
// rows are measured against.
double data_scale(const FitShape& s, const double* records);

// The part of the fit the penalty leaves free: the weighted least-squares
// straight line of an open fit, c_j = a + b x_j with x_j = (j - 1) / m (the
// control points of a + b (t - tmin) / (tmax - tmin)), or the weighted mean
// of a closed one (b = 0), reduced from the triangles. free_part receives
// valdim values of a, then valdim of b; row is scratch of valdim. Returns
// the 2-norm condition of that fit (infinite if undetermined).
double fit_free_part(const FitShape& s, const double* records, double* free_part, double* row);

// Value component d of the free part at control point j.
inline double free_part_at(const FitShape& s, const double* free_part, int64_t j, int32_t d)
{
    const int32_t valdim = s.layout.nrhs;
    return free_part[d] + free_part[valdim + d] * (static_cast<double>(j - 1) /
                                                   static_cast<double>(s.intervals));
}

// Subtracts the free part from the samples held in the triangles (Z <- Z -
// T c_free), leaving each interval's rest unchanged. Any penalised fit
// reproduces the free part exactly, so the fit of what remains plus the
// free part is the fit; and what remains has no free part, which the
// penalty rows, however large, then need not resolve against the rounding
// of their own entries.
void deflate_samples(const FitShape& s, double* records, const double* free_part);

// Weighted residual sum of squares of the unknowns x against the sites, from
// the triangles: each interval's rest plus |Z - T x|^2 over its rows.
double residual_of(const FitShape& s, const double* records, const double* x);

// The samples' scale, which the sensitivity check moves them by 2^-26 of:
// the largest rotated sample against the data's scale or the free part's
// line at either end, whichever is larger.
double sample_size(const FitShape& s, const double* records, const double* free_part);

// Moves every rotated sample by zstep in a fixed pattern of signs, keeping
// the samples in saved (intervals x 4 valdim); restore_samples puts them
// back.
void move_samples(const FitShape& s, double* records, double zstep, double* saved);
void restore_samples(const FitShape& s, double* records, const double* saved);

// Scratch of perturbed_sensitivity, in doubles.
double sensitivity_scratch_doubles(const FitShape& s);

// Change of the control points per change of the samples, both relative
// to the samples' scale, from one solve with every rotated sample moved by
// 2^-26 of that scale in a fixed pattern of signs. x are the unknowns of
// the fit (without the free part, which the samples in the records no
// longer hold); the free part gives the samples' scale its line. The
// records come back unchanged; factor and rhs (valdim) are overwritten.
// NaN when memory runs out (memory.failed is then set).
double perturbed_sensitivity(const FitShape& s, double* records, double* factor, double* rhs,
                             double sigma, const double* x, const double* free_part,
                             FitMemory& memory);
