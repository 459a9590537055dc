% QUVO_FIT_ENGINE  Least-squares control points of a uniform cubic spline.
%
%   CTRLPTS = QUVO_FIT_ENGINE(TMIN, TMAX, NPTS, T, Y, W, LAMBDA, PERIODIC)
%   [CTRLPTS, INFO] = QUVO_FIT_ENGINE(...)
%
%   The compiled engine behind QUVO_FIT, which is the function to call: it
%   checks its arguments with error identifiers, accepts more forms of
%   them and explains refusals. QUVO_FIT_ENGINE minimises
%
%     sum_i W(i) |Y(:,i) - s(T(i))|^2  +  LAMBDA * integral |s''(t)|^2 dt
%
%   over the valdim x NPTS control points of the uniform cubic spline on
%   [TMIN, TMAX], in one pass over the sites on 4 threads (sites in any
%   order), with no matrix of size NPTS x NPTS.
%
%   Arguments (all real double, not sparse)
%     TMIN, TMAX  scalars, finite, TMIN < TMAX, TMAX - TMIN finite and the
%                 knot spacing (TMAX - TMIN) / (NPTS - 3) a normal double
%     NPTS        a whole number in [4, 2147483647]
%     T           the n sites, any shape
%     Y           valdim x n samples (valdim >= 1), column i at T(i)
%     W           [] for unit weights, or n weights (finite, >= 0)
%     LAMBDA      a scalar in [0, realmax], or [] to choose it by
%                 generalised cross-validation
%     PERIODIC    0, or 1 for a closed curve: [TMIN, TMAX] is one period,
%                 every finite site is wrapped into it, the penalty wraps,
%                 and the last three control points equal the first three
%
%   Outputs
%     CTRLPTS  valdim x NPTS; NaN where the fit is refused (second output),
%              or 0 x 0 for refusals 3 and 4 below, which an O(n) scan
%              finds before anything proportional to NPTS is done
%     INFO     1 x 9: [status, lambda, edf, gcv, wrms, method, detail1,
%              detail2, condest]: lambda used (chosen with []), trace of
%              the influence matrix, GCV score n*RSS/(n-edf)^2 (n sites of
%              positive weight, RSS weighted), weighted RMS residual,
%              method (1: banded QR by Givens rotations), and the 1-norm
%              condition estimate of the factor. status 0 is a fit; the
%              refusals of the data are
%                1  a site outside [TMIN, TMAX] (or not finite): detail1
%                   the first one (1-based), detail2 how many
%                2  a sample not finite: detail1 the first site with one
%                3  a weight negative or not finite: detail1 the first
%                4  too few sites of positive weight: detail1 of them,
%                   detail2 needed (NPTS, closed NPTS-3, for LAMBDA = 0;
%                   2, closed 1, for LAMBDA > 0; one more for GCV)
%                5  condest > 1e8 (with a penalty: and the change of the
%                   control points after moving the samples by 2^-26 of
%                   their scale is above 1e8 times that; condest then that
%                   ratio): detail1 the control point least determined,
%                   detail2 the free ones
%                6  LAMBDA > 0 and the straight line (open fits) is not
%                   determined: condition of the weighted line fit > 1e8
%                7  the control points overflow
%              With one output a refusal ends the call with its message
%              instead; with two it comes back in INFO.
%
%   See also QUVO_FIT.
