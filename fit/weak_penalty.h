// The fit of a weak penalty: where the data leave control points
// undetermined and the penalty rows are below kRhoWeak of the data's, the
// fit refined on the augmented least-squares system (Bjorck, 1967), and
// its influence trace from the constrained form of the same minimum. See
// weak_penalty.cpp.
#pragma once

#include <cstdint>

#include "fit/fit_memory.h"
#include "fit/fit_record.h"

struct WeakFit {
    int32_t status;      // FIT_OK or FIT_NO_MEMORY
    bool applies;        // the data leave control points undetermined
    double rank;         // rows of the data's own factor
    double edf;          // NaN where the constrained form cannot give it
    double sensitivity;  // change of the unknowns per step of the samples
};

// Doubles of scratch fit_weak_penalty takes at most.
double weak_scratch_doubles(const FitShape& s);

// The fit of penalty scale rho (from kRhoWeakFloor to kRhoWeak) into x (the
// fit's unknowns, ncols x valdim), when the data's own factor has rows
// that no site reached; otherwise applies is false and nothing else is
// done. With check, also the fit's sensitivity to the samples as
// perturbed_sensitivity measures it; with want_edf the trace of the
// influence matrix. The records come back unchanged.
WeakFit fit_weak_penalty(const FitShape& s, double* records, double scale, double rho,
                         const double* free_part, bool check, bool want_edf, double* x,
                         FitMemory& memory);
