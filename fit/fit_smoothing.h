// The choice of the smoothing: one penalty scale factored, solved and
// judged by its residual and the trace of its influence matrix, and the
// penalty scale chosen by generalised cross-validation.
//
// The trace comes from the band of (R'R)^-1 that selected inversion gives
// (band_factor.h; Erisman and Tinney, 1975), as Hutchinson and de Hoog
// (1985) compute it for smoothing splines; the score is the GCV function
// of Craven and Wahba (1979) and Golub, Heath and Wahba (1979),
// n RSS / (n - trace(A))^2.
#pragma once

#include <cstdint>

#include "fit/fit_record.h"

// The arrays one penalty scale is factored, solved and judged in.
struct FitWork {
    double* records;
    double* factor;     // ncols x factor_stride
    double* x;          // ncols x valdim
    double* best_x;     // ncols x valdim, the choice of the GCV search
    double* work;       // 3 ncols
    double* inverse;    // ncols x kRhsSlot
    double* rhs;        // valdim
    double* free_part;  // 2 valdim
};

// Doubles of a FitWork besides the records.
double work_doubles(const FitShape& s);

// Trace of the influence matrix A = D S D' (D the data rows, S = (R'R)^-1
// from selected inversion, R'R = D'D + sigma^2 P'P); see the source for the
// two forms and the choice between them. work (ncols doubles) for the sum
// row by row where both cancel, or null to go without.
double influence_trace(const FitShape& s, const double* records, const double* inverse,
                       double sigma, const double* factor, double* work);

// trace(A) as a sum of nonnegative terms, one solve per data row: O(ncols^2).
double exact_trace(const FitShape& s, const double* records, const double* factor, double* work);

struct Evaluation {
    double residual;  // weighted RSS, weights scaled by 1 / wmax
    double edf;
    double score;     // n * RSS / (n - edf)^2, same scale
};

// Factor, solve and, with judge, judge one penalty scale; w.x holds the
// unknowns.
Evaluation evaluate(const FitShape& s, const FitWork& w, double sigma, double nsites, bool judge);

struct GcvChoice {
    double log_rho;
    Evaluation e;
};

// The penalty scale of least GCV score, scale * 10^log_rho, and its fit in
// w.best_x.
GcvChoice choose_by_gcv(const FitShape& s, const FitWork& w, double scale, double nsites);
