// Least-squares fit of a uniform cubic B-spline to weighted samples, with
// an optional penalty on the integral of |s''|^2, open or closed (periodic),
// with the penalty weight given or chosen by generalised cross-validation.
//
// The fit runs in stages, each behind its own header:
//   fit_reduce.h     the sites reduced interval by interval into 4 x 4
//                    triangles (one pass, in parallel, sites in any order),
//                    and states of separate sets of sites merged;
//   fit_factor.h     the triangles and the penalty rows merged into a
//                    banded triangular factor in O(npts), and the checks of
//                    the fit's conditioning;
//   fit_smoothing.h  one penalty weight judged by its influence trace and
//                    GCV score, and the weight chosen by GCV;
//   weak_penalty.h   the fit of a penalty too weak for the banded factor;
//   this driver      the solve of a reduced state, and the fit of samples
//                    in memory, which is their reduction and its solve.
// Each penalty weight costs O(npts) once the sites are reduced.
#pragma once

#include <cstdint>

#include "fit/fit_memory.h"
#include "fit/fit_problem.h"
#include "fit/fit_reduce.h"

// Sites of positive weight that a fit needs at least.
int64_t fit_sites_needed(int32_t npts, bool periodic, bool penalised, bool gcv);

// How a state is solved.
struct FitSolve {
    double lambda;   // >= 0; unused with gcv
    bool gcv;
    bool want_info;  // compute edf, gcv score and residual
};

// Doubles of scratch solve_state takes at most (its records not included).
double solve_scratch_doubles(int32_t npts, int32_t valdim, bool periodic, const FitSolve& how);

// Doubles of scratch fit_spline takes at most: the memory check of a fit
// in memory, and the budget of its FitMemory.
double fit_scratch_doubles(const FitProblem& problem);

// The first step of a fit, O(n) and nothing proportional to npts: the
// weights' check and the count of sites of positive weight, so that a
// hopeless call is refused before its result is even created. Gives
// FIT_OK, FIT_BAD_WEIGHT or FIT_TOO_FEW_SITES with its details, and the
// largest weight (1 without weights).
FitResult screen_fit(const FitProblem& problem, double& wmax);

// The last stage: the fit of a reduced state. Writes valdim x npts control
// points, or NaN everywhere on a refusal. The state's records are worked
// in and left changed.
void solve_state(FitState& state, const FitSolve& how, FitMemory& memory, double* ctrlpts,
                 FitResult& result);

// The fit of a problem that screen_fit accepted, wmax from it: its
// reduction and the solve of that, as one.
void fit_spline(const FitProblem& problem, double wmax, FitMemory& memory, double* ctrlpts,
                FitResult& result);
