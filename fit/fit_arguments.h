// The arguments both fitting engines read, checked and read into a
// FitProblem. Each routine returns normally or ends the call through the
// host's error report: callers hold no object with a destructor.
#pragma once

#include "fit/fit_problem.h"
#include "mex.h"

// tmin, tmax, npts: a finite domain of normal knot spacing.
void read_fit_grid(const mxArray* tmin, const mxArray* tmax, const mxArray* npts, FitProblem& p);

// t, y (valdim x n) and w (empty or n weights) against each other.
void read_fit_samples(const mxArray* t, const mxArray* y, const mxArray* w, FitProblem& p);

// lambda: a scalar in [0, realmax], or empty for the automatic choice.
void read_fit_lambda(const mxArray* lambda, FitProblem& p);

// periodic: 0 or 1.
bool read_fit_periodic(const mxArray* periodic);
