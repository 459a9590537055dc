function [sp, ctrlpts, info] = quvo_fit(t, y, tmin, tmax, npts, varargin)
% QUVO_FIT  Least-squares uniform cubic B-spline through samples.
%
%   [SP, CTRLPTS] = QUVO_FIT(T, Y, TMIN, TMAX, NPTS)
%   [SP, CTRLPTS] = QUVO_FIT(T, Y, TMIN, TMAX, NPTS, LAMBDA)
%   [SP, CTRLPTS, INFO] = QUVO_FIT(..., 'Weights', W, 'Periodic', TF)
%
%   Finds the control points of the uniform cubic spline with NPTS control
%   points on [TMIN, TMAX] that minimise
%
%     sum_i W(i) |Y(:,i) - s(T(i))|^2  +  LAMBDA * integral_TMIN^TMAX |s''(t)|^2 dt
%
%   (|.| the Euclidean norm over the value components, W = 1 unless given).
%   LAMBDA = 0, the default, is a plain least-squares fit; LAMBDA > 0 adds a
%   smoothing penalty that bends the fit toward straight lines, which tames
%   noise and lets the fit bridge intervals without samples. LAMBDA = 'gcv'
%   chooses the weight by generalised cross-validation.
%
%   Arguments
%     T       the sample sites, a real array of any shape; its elements,
%             in column-major order, are the n sites. Every site must lie
%             in [TMIN, TMAX] (closed fits: any finite site). Sites may
%             repeat and need not be sorted.
%     Y       the samples: a valdim x n matrix, column i the sample at
%             T(i); or, for a scalar spline (valdim = 1), a vector of n
%             samples in either orientation or an array shaped like T. All
%             finite.
%     TMIN,
%     TMAX    the domain, finite real scalars, TMIN < TMAX, whose width
%             TMAX - TMIN and knot spacing (TMAX - TMIN) / (NPTS - 3) are
%             finite, normal doubles.
%     NPTS    the number of control points, an integer of at least 4; the
%             domain is cut into NPTS-3 equal intervals.
%     LAMBDA  the weight of the smoothing penalty, a finite real number
%             >= 0 (a logical is refused), or 'gcv'. A guide for picking it: with n sites spread
%             evenly and unit weights, the fit smooths away features
%             shorter than about (LAMBDA * (TMAX - TMIN) / n)^(1/4) in t,
%             whatever NPTS is (NPTS only bounds the detail the spline can
%             hold). Every LAMBDA gives the minimiser: as LAMBDA grows the
%             fit tends to the weighted least-squares straight line (a
%             closed curve: to the weighted mean), as it shrinks to the
%             least-squares fit of smallest penalty; beyond the range where
%             LAMBDA still changes the result within the accuracy the fit's
%             conditioning allows, the limit itself is returned.
%             'gcv' minimises n * RSS / (n - trace(A))^2 over log LAMBDA
%             (n the sites of positive weight, RSS the weighted residual
%             sum of squares, A the influence matrix, which maps the
%             samples to the fitted values): a grid of one point per decade
%             of LAMBDA from negligible to dominant smoothing, then a
%             golden-section search around the best point.
%   Options (name-value pairs after NPTS or LAMBDA; names in any case)
%     'Weights', W    one finite weight >= 0 per site (an array with n
%                     elements). Sites of weight 0 take no part in the fit.
%     'Periodic', TF  true (or 1) for a closed curve, false (or 0, the
%                     default) for an open one; other values are refused.
%                     Closed: [TMIN, TMAX] is one period, every finite site
%                     is wrapped into it, the penalty wraps too, and the
%                     result is an ordinary spline structure whose last
%                     three control points equal the first three exactly,
%                     so that the value and the first two derivatives at
%                     TMAX equal those at TMIN. NPTS-3 control points are
%                     free.
%
%   Outputs, ready for QUVO_SAMPLE
%     SP       the spline structure: struct with fields tmin, tmax, npts
%              and valdim (all double).
%     CTRLPTS  the control points, valdim x NPTS.
%     INFO     struct: lambda (the weight used, the chosen one for 'gcv'),
%              edf (effective degrees of freedom, trace(A)), gcv (the GCV
%              score n * RSS / (n - edf)^2), wrms (weighted RMS residual,
%              sqrt(sum W r^2 / sum W)), condest (1-norm condition estimate
%              of the triangular factor of the fit), method (how it was
%              solved). edf comes from the band of the inverse of the
%              factor's normal matrix (Hutchinson and de Hoog); where that
%              sum cancels (weights many orders apart), from the data rows
%              one by one, for NPTS up to 2000.
%     Samples anywhere in the range of the doubles are fitted alike:
%     scaling Y by a power of two scales CTRLPTS and wrms by it exactly
%     and leaves lambda and edf as they are; gcv, a sum of squares, is
%     then Inf or 0 where its value lies beyond the doubles.
%
%   Method
%     One pass over the sites (on 4 threads, in any order) rotates the
%     rows of each knot interval into a 4 x 4 triangle by Givens rotations;
%     the triangles and the penalty rows, two per interval and formed from
%     the knot spacing alone, are then merged into a banded triangular
%     factor (closed curves: with a border of 3 columns) and solved, in
%     O(n) + O(NPTS) time with no matrix of size NPTS x NPTS anywhere. The
%     orthogonal factorisation keeps the conditioning of the problem itself
%     (normal equations would square it); for 'gcv' the sites are reduced
%     once and each candidate LAMBDA costs O(NPTS), its trace(A) coming
%     from the band of the inverse by selected inversion. Where the samples
%     leave control points undetermined and LAMBDA is small (the penalty
%     rows below 1e-4 of the data's), the banded solve alone would lose
%     accuracy as LAMBDA shrinks: there it is refined on the augmented
%     least-squares system with the same factor, and trace(A) comes from
%     the equations of the constrained minimum, so that every LAMBDA is
%     fitted to the accuracy its conditioning allows; below about 1e-12
%     of the data's the fit is held, equal to its limit within that
%     accuracy.
%
%   When the fit is refused (quvo:fit:underdetermined)
%     LAMBDA = 0: with fewer sites of positive weight than free control
%       points (NPTS, closed curves NPTS-3), before any work in NPTS; or
%       when the samples do not determine the control points to working
%       accuracy: the 1-norm condition estimate of the triangular factor
%       exceeds 1e8. This covers intervals without samples, too few
%       distinct sites in some stretch (the Schoenberg-Whitney condition,
%       whose failure makes the factor singular) and sites so close
%       together, or so close to a knot, that they no longer count as
%       distinct in double precision (for instance sites a few rounding
%       steps apart, or the only site of a control point within 1e-3 of
%       the knot spacing from the end of that point's support).
%     LAMBDA > 0: with fewer than 2 sites of positive weight (closed
%       curves: 1), or when those sites do not determine the straight line
%       the penalty leaves free: the condition of the weighted line fit
%       exceeds 1e8 (for instance all sites within about 1e-8 of the
%       domain's width of each other). 'gcv' needs one site more (3,
%       closed curves 2). And when the factor's condition estimate exceeds
%       1e8 (which a weak penalty bridging intervals without samples may
%       cause harmlessly), the fit's sensitivity is measured by one more
%       solve with the samples moved by 2^-26 of their scale; a change of
%       the control points above 1e8 times that is refused (for instance
%       a tiny LAMBDA where a control point's only site lies within 1e-5 h
%       of its support's end).
%     Sites that coincide up to rounding count as one: after the sites of
%     a knot interval are reduced, what is left below 1e-8 of the
%     interval's own scale (sites within about 1e-8 of the knot spacing of
%     each other, or of weight below about 1e-16 of their neighbours')
%     joins the residual.
%
%   Errors (identifiers)
%     quvo:fit:badSites        T is not a real numeric array
%     quvo:fit:badSamples      Y is not real numeric, or not finite
%     quvo:fit:sizeMismatch    Y matches neither valdim x n nor an n-vector
%     quvo:fit:badDomain       TMIN, TMAX not finite scalars with TMIN < TMAX,
%                              the width or the knot spacing not representable
%     quvo:fit:badNpts         NPTS not an integer in [4, 2147483647]
%     quvo:fit:badLambda       LAMBDA not a finite real number >= 0 nor 'gcv'
%                              (with an odd count of arguments after NPTS,
%                              a first text that names no option is LAMBDA)
%     quvo:fit:badWeights      W not one finite weight >= 0 per site
%     quvo:fit:badOption       an unknown option, a missing value, or a
%                              'Periodic' value other than true, false, 1, 0
%     quvo:fit:outsideDomain   a site lies outside [TMIN, TMAX] or is NaN
%                              (closed curves: a site is NaN or infinite)
%     quvo:fit:underdetermined the samples do not determine the fit (above)
%     quvo:missingModules      the compiled modules are not on the path
%
%   Example
%     t = linspace(0, 2*pi, 200);
%     y = [cos(t); sin(t)] + 0.01 * sin(40 * t);      % a noisy circle
%     [sp, c] = quvo_fit(t, y, 0, 2*pi, 16, 1e-4);
%     xy = quvo_sample(sp, c, linspace(0, 2*pi, 1000));
%     err = max(abs(hypot(xy(1,:), xy(2,:)) - 1))     % below the noise
%     [sp, c, info] = quvo_fit(t, y, 0, 2*pi, 16, 'gcv', 'Periodic', true);
%
%   Samples that do not fit in memory at once, or that lie on other
%   machines, are fitted in stages: QUVO_FIT_REDUCE, QUVO_FIT_MERGE,
%   QUVO_FIT_SOLVE give this fit from states of parts of them.
%
%   See also QUVO_SAMPLE, QUVO_BASIS, QUVO_BASIS_ORD, QUVO_FIT_REDUCE, QUVO_DEMO.

% Plain tests rather than narginchk, an m-file that costs more than a
% small fit.
if nargin < 5
    error('quvo_fit: not enough input arguments (at least 5).');
end
if nargin > 10
    error('quvo_fit: too many input arguments (at most 10).');
end
% The engine, once found, stays found until functions are cleared; its
% status codes and info layout with it.
persistent f
if isempty(f)
    require_modules('quvo_fit', {'quvo_fit_engine'});
    f = fit_facts();
end
% The common call (double arrays, no options, a numeric lambda or none)
% goes straight to the engine: every argument it accepts there, the full
% reading below would accept as it is, so the result is the same. Any
% call the engine refuses by an error takes the full reading, which names
% the fault with its identifier. In Octave's interpreter the reading costs
% more than a fit of a few thousand sites.
lambda = 0;
w = [];
periodic = false;
res = [];
if nargin <= 6 && isa(t, 'double') && isa(y, 'double') && ndims(y) == 2 && ...
   size(y, 2) == numel(t) && isa(tmin, 'double') && isa(tmax, 'double') && isa(npts, 'double') && ...
   (nargin == 5 || (isa(varargin{1}, 'double') && isscalar(varargin{1})))
    if nargin == 6
        lambda = varargin{1};
    end
    try
        [ctrlpts, res] = quvo_fit_engine(tmin, tmax, npts, t, y, [], lambda, 0);
        Y = y;
    catch
        res = [];
    end
end
if isempty(res)
    if ~isempty(varargin)
        [lambda, w, periodic] = fit_read_options(varargin, true);
    end
    [t, Y, tmin, tmax, npts, w] = fit_read_data(t, y, tmin, tmax, npts, w);
    [ctrlpts, res] = quvo_fit_engine(tmin, tmax, npts, t, Y, w, lambda, double(periodic));
end
if res(f.info_status) ~= f.status_ok
    fit_refuse(res, f, t, w, tmin, tmax, npts, lambda, periodic, []);
end

valdim = size(Y, 1);
sp = struct('tmin', tmin, 'tmax', tmax, 'npts', npts, 'valdim', valdim);
if nargout > 2
    info = fit_info(res, f);
end
end
