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
%   See also QUVO_SAMPLE, QUVO_BASIS, QUVO_BASIS_ORD, QUVO_DEMO.

% Plain tests rather than narginchk, an m-file that costs more than a
% small fit.
if nargin < 5
    error('quvo_fit: not enough input arguments (at least 5).');
end
if nargin > 10
    error('quvo_fit: too many input arguments (at most 10).');
end
% The engine, once found, stays found until functions are cleared.
persistent engine_found
if isempty(engine_found)
    require_modules('quvo_fit', {'quvo_fit_engine'});
    engine_found = true;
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
        [lambda, w, periodic] = read_options(varargin);
    end
    if ~(isa(t, 'double') && isreal(t) && ~issparse(t))
        t = read_sites(t);
    end
    n = numel(t);
    Y = read_samples(y, t);
    [tmin, tmax, npts] = read_grid(tmin, tmax, npts);
    if ~isempty(w)
        w = read_weights(w, n);
    end
    [ctrlpts, res] = quvo_fit_engine(tmin, tmax, npts, t, Y, w, lambda, double(periodic));
end
if res(1) ~= 0
    refuse(res, t, tmin, tmax, npts, lambda, periodic, w);
end

valdim = size(Y, 1);
sp = struct('tmin', tmin, 'tmax', tmax, 'npts', npts, 'valdim', valdim);
if nargout > 2
    info = struct('lambda', res(2), 'edf', res(3), 'gcv', res(4), 'wrms', res(5), ...
                  'condest', res(9), 'method', method_name(res(6)));
end
end

function [lambda, w, periodic] = read_options(args)
lambda = 0;
w = [];
periodic = false;
% MATLAB's string scalars ("gcv", "Weights") read as the character rows
% they hold; a string given as a value is refused below as any text is.
for k = 1:numel(args)
    if isa(args{k}, 'string') && isscalar(args{k})
        args{k} = char(args{k});
    end
end
i = 1;
% Options come in pairs, so an odd count of arguments after npts starts
% with lambda: a text there that names no option is a lambda too (a
% misspelt 'gcv' is reported as one), and 'gcv' always is.
if ~isempty(args) && (~ischar(args{1}) || strcmpi(args{1}, 'gcv') || ...
                      (mod(numel(args), 2) == 1 && ~any(strcmpi(args{1}, {'Weights', 'Periodic'}))))
    lambda = read_lambda(args{1});
    i = 2;
end
while i <= numel(args)
    name = args{i};
    if ~(ischar(name) && isrow(name))
        error('quvo:fit:badOption', 'Options are name-value pairs: ''Weights'' or ''Periodic''.');
    end
    if i == numel(args)
        error('quvo:fit:badOption', 'Option ''%s'' has no value.', name);
    end
    value = args{i + 1};
    switch lower(name)
        case 'weights'
            w = {value};   % boxed: an empty array given is not the default
        case 'periodic'
            if ~((islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) && ...
                 (value == 0 || value == 1))
                error('quvo:fit:badOption', '''Periodic'' must be true or false.');
            end
            periodic = logical(value);
        otherwise
            error('quvo:fit:badOption', 'Unknown option ''%s'': use ''Weights'' or ''Periodic''.', name);
    end
    i = i + 2;
end
end

function lambda = read_lambda(lambda)
if ischar(lambda) && strcmpi(lambda, 'gcv')
    lambda = [];
    return;
end
if ischar(lambda)
    error('quvo:fit:badLambda', ...
          ['lambda must be a finite real scalar of at least 0 or ''gcv'', and the options ' ...
           'are ''Weights'' and ''Periodic''; ''%s'' is neither.'], lambda);
end
% A logical is refused rather than read as 0 or 1: true after npts more
% likely meant a closed curve than lambda = 1.
if islogical(lambda)
    error('quvo:fit:badLambda', ...
          'lambda must be a number (a finite real scalar of at least 0) or ''gcv'', not a logical value.');
end
if ~is_real_scalar(lambda) || ~(lambda >= 0 && lambda < Inf)
    error('quvo:fit:badLambda', 'lambda must be a finite real scalar of at least 0, or ''gcv''.');
end
lambda = double(full(lambda));
end

function t = read_sites(t)
if ~(isnumeric(t) || islogical(t)) || ~isreal(t)
    error('quvo:fit:badSites', 't must be a real numeric array of sample sites.');
end
if ~isa(t, 'double') || issparse(t)
    t = double(full(t));
end
end

function Y = read_samples(y, t)
n = numel(t);
if ~(isnumeric(y) || islogical(y)) || ~isreal(y)
    error('quvo:fit:badSamples', 'y must be a real numeric array of samples.');
end
if ~isa(y, 'double') || issparse(y)
    y = double(full(y));
end
if ndims(y) == 2 && size(y, 2) == n && size(y, 1) >= 1
    Y = y;
elseif numel(y) == n && (isvector(y) || isequal(size(y), size(t)))
    Y = reshape(y, 1, n);    % a scalar spline's samples, shaped like t
elseif n == 0 && isempty(y)
    Y = zeros(max(size(y, 1), 1), 0);    % no samples: refused as underdetermined
else
    sz = sprintf('x%d', size(y));
    error('quvo:fit:sizeMismatch', ...
          ['y must hold one column per site (valdim x %d) or be a vector of ' ...
           '%d samples; it is %s.'], n, n, sz(2:end));
end
end

function [tmin, tmax, npts] = read_grid(tmin, tmax, npts)
% The domain, the control-point count and the knot spacing they give.
% The scalar tests written out: a function call costs more than they do.
if ~((isnumeric(tmin) || islogical(tmin)) && isscalar(tmin) && isreal(tmin) && ...
     (isnumeric(tmax) || islogical(tmax)) && isscalar(tmax) && isreal(tmax) && ...
     isfinite(tmin) && isfinite(tmax) && tmin < tmax)
    error('quvo:fit:badDomain', 'tmin and tmax must be finite real scalars with tmin < tmax.');
end
tmin = double(tmin);
tmax = double(tmax);
if ~isfinite(tmax - tmin)
    error('quvo:fit:badDomain', ...
          'The domain [%s, %s] is too wide: its width tmax - tmin overflows.', ...
          num(tmin), num(tmax));
end
if ~((isnumeric(npts) || islogical(npts)) && isscalar(npts) && isreal(npts)) || ...
   ~(npts >= 4 && npts <= 2147483647) || npts ~= round(npts)
    error('quvo:fit:badNpts', 'npts must be an integer between 4 and 2147483647.');
end
npts = double(npts);
h = (tmax - tmin) / (npts - 3);
if ~(h >= realmin)
    error('quvo:fit:badDomain', ...
          ['The knot spacing (tmax - tmin) / (npts - 3) = %s is too small to ' ...
           'work with (below realmin).'], num(h));
end
end

function w = read_weights(w, n)
% [] for unit weights (the default), else one double per site.
if isempty(w)
    return;
end
w = w{1};
if ~(isnumeric(w) || islogical(w)) || ~isreal(w) || numel(w) ~= n
    error('quvo:fit:badWeights', 'Weights must be a real array with one weight per site (%d).', n);
end
if ~isa(w, 'double') || issparse(w)
    w = double(full(w));
end
end

function refuse(res, t, tmin, tmax, npts, lambda, periodic, w)
status = res(1);
switch status
    case 1
        i = res(7);
        if periodic
            error('quvo:fit:outsideDomain', ...
                  'Site t(%d) = %s is not finite (%d of %d sites are not).', ...
                  i, num(t(i)), res(8), numel(t));
        end
        error('quvo:fit:outsideDomain', ...
              'Site t(%d) = %s lies outside the domain [%s, %s] (%d of %d sites do).', ...
              i, num(t(i)), num(tmin), num(tmax), res(8), numel(t));
    case 2
        error('quvo:fit:badSamples', ...
              'y must hold finite samples only (no NaN or Inf); sample %d is not.', res(7));
    case 3
        i = res(7);
        error('quvo:fit:badWeights', ...
              'Weights must be finite and at least 0; w(%d) = %s.', i, num(w(i)));
    case 4
        have = res(7);
        need = res(8);
        if isequal(lambda, 0)
            error('quvo:fit:underdetermined', ...
                  ['The samples do not determine the control points: %d sites of ' ...
                   'positive weight for %d free control points (a fit with lambda = 0 ' ...
                   'needs at least one distinct site per control point). Add samples, ' ...
                   'use fewer control points, or smooth with lambda > 0.'], have, need);
        end
        if periodic
            free = 'constants';
        else
            free = 'straight lines';
        end
        if isempty(lambda)
            error('quvo:fit:underdetermined', ...
                  ['With lambda = ''gcv'' the fit needs %d sites of positive weight ' ...
                   '(the penalty leaves %s free, and the score needs one site more); ' ...
                   'there are %d.'], need, free, have);
        end
        error('quvo:fit:underdetermined', ...
              ['With lambda > 0 the fit needs samples at %d distinct sites at least ' ...
               '(the penalty leaves %s free); there are %d sites of positive weight.'], ...
              need, free, have);
    case 5
        j = res(7);
        if isequal(lambda, 0)
            remedy = 'Add samples, use fewer control points, or smooth with lambda > 0.';
        else
            remedy = 'Add samples, use fewer control points, or smooth more (a larger lambda).';
        end
        h = (tmax - tmin) / (npts - 3);
        if periodic
            a = tmin + max(j - 4, 0) * h;
            b = tmin + min(j, npts - 3) * h;
        else
            a = max(tmin, tmin + (j - 4) * h);
            b = min(tmax, tmin + j * h);
        end
        if sites_on_support(t, w, tmin, tmax, npts, periodic, j) > 0
            why = ['too few distinct sites there (sites a rounding error apart, or very ' ...
                   'close to a knot, count as one)'];
        elseif isempty(w)
            why = 'no site lies there';
        else
            why = 'no site of positive weight lies there';
        end
        error('quvo:fit:underdetermined', ...
              ['The samples do not determine the control points to working accuracy ' ...
               '(condition estimate %.3g, above 1e8); control point %d of %d, which acts ' ...
               'on [%s, %s], is the least determined: %s. %s'], ...
              res(9), j, npts, num(a), num(b), why, remedy);
    case 6
        error('quvo:fit:underdetermined', ...
              ['The samples do not determine the straight line that the penalty leaves ' ...
               'free (condition %.3g, above 1e8): the sites of positive weight lie ' ...
               'too close together. Spread the samples or use lambda = 0.'], res(9));
    case 7
        error('quvo:fit:badSamples', ...
              'The fit overflows: the samples are too large to fit in double precision.');
    otherwise
        error('quvo:fit:underdetermined', 'The fit was refused (status %d).', status);
end
end

function count = sites_on_support(t, w, tmin, tmax, npts, periodic, j)
% Sites of positive weight in the knot intervals that control point j
% (1-based) acts on: j - 4 .. j - 1, wrapped for a closed curve.
m = npts - 3;
t = t(:);
if ~isempty(w)
    t = t(w(:) > 0);
end
if periodic
    t = tmin + mod(t - tmin, tmax - tmin);
end
k = min(max(floor((t - tmin) / ((tmax - tmin) / m)), 0), m - 1);
if periodic
    count = nnz(mod(k - (j - 4), m) < min(4, m));
else
    count = nnz(k >= j - 4 & k <= j - 1);
end
end

function s = num(x)
% The shortest decimal form that reads back as x, so that distinct
% numbers print distinctly.
for p = 1:17
    s = sprintf('%.*g', p, x);
    if str2double(s) == x
        return;
    end
end
end

function name = method_name(code)
if code == 1
    name = 'banded QR (Givens rotations)';
else
    name = sprintf('method %d', code);
end
end

function ok = is_real_scalar(x)
ok = (isnumeric(x) || islogical(x)) && isscalar(x) && isreal(x);
end
