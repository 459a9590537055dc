function [sp, ctrlpts] = quvo_fit(t, y, tmin, tmax, npts, lambda)
% QUVO_FIT  Least-squares uniform cubic B-spline through samples.
%
%   [SP, CTRLPTS] = QUVO_FIT(T, Y, TMIN, TMAX, NPTS)
%   [SP, CTRLPTS] = QUVO_FIT(T, Y, TMIN, TMAX, NPTS, LAMBDA)
%
%   Finds the control points of the uniform cubic spline with NPTS control
%   points on [TMIN, TMAX] that minimise
%
%     sum_i |Y(:,i) - s(T(i))|^2  +  LAMBDA * integral_TMIN^TMAX |s''(t)|^2 dt
%
%   (|.| the Euclidean norm over the value components). LAMBDA = 0, the
%   default, is a plain least-squares fit; LAMBDA > 0 adds a smoothing
%   penalty that bends the fit toward straight lines, which tames noise
%   and lets the fit bridge intervals without samples.
%
%   Arguments
%     T       the sample sites, a real array of any shape; its elements,
%             in column-major order, are the n sites. Every site must lie
%             in [TMIN, TMAX]. Sites may repeat and need not be sorted.
%     Y       the samples: a valdim x n matrix, column i the sample at
%             T(i); or, for a scalar spline (valdim = 1), a vector of n
%             samples in either orientation. All finite.
%     TMIN,
%     TMAX    the domain, finite real scalars, TMIN < TMAX.
%     NPTS    the number of control points, an integer of at least 4; the
%             domain is cut into NPTS-3 equal intervals.
%     LAMBDA  the weight of the smoothing penalty, a finite real scalar
%             >= 0. A guide for picking it: with n sites spread evenly,
%             the fit smooths away features shorter than about
%             (LAMBDA * (TMAX - TMIN) / n)^(1/4) in t, whatever NPTS is
%             (NPTS only bounds the detail the spline can hold).
%
%   Outputs, ready for QUVO_SAMPLE
%     SP       the spline structure: struct with fields tmin, tmax, npts
%              and valdim (all double).
%     CTRLPTS  the control points, valdim x NPTS.
%
%   Errors (identifiers)
%     quvo:fit:badSites        T is not a real numeric array
%     quvo:fit:badSamples      Y is not real numeric, or not finite
%     quvo:fit:sizeMismatch    Y matches neither valdim x n nor an n-vector
%     quvo:fit:badDomain       TMIN, TMAX not finite scalars with TMIN < TMAX
%     quvo:fit:badNpts         NPTS not an integer in [4, 2147483647]
%     quvo:fit:badLambda       LAMBDA not a finite scalar >= 0
%     quvo:fit:outsideDomain   a site lies outside [TMIN, TMAX] or is NaN
%     quvo:fit:underdetermined the samples do not fix every control point:
%                              with LAMBDA = 0 some stretch of the domain
%                              holds too few distinct sites (an interval
%                              without samples, or fewer distinct sites
%                              than control points); with LAMBDA > 0 there
%                              are fewer than 2 distinct sites.
%     The test is exact and made before solving: a least-squares fit with
%     LAMBDA = 0 is unique exactly when the distinct sites, sorted, can be
%     matched one to each control point, in order, with each site where
%     its control point's basis function is nonzero (Schoenberg-Whitney).
%
%   Example
%     t = linspace(0, 2*pi, 200);
%     y = [cos(t); sin(t)] + 0.01 * sin(40 * t);      % a noisy circle
%     [sp, c] = quvo_fit(t, y, 0, 2*pi, 16, 1e-4);
%     xy = quvo_sample(sp, c, linspace(0, 2*pi, 1000));
%     err = max(abs(hypot(xy(1,:), xy(2,:)) - 1))     % below the noise
%
%   See also QUVO_SAMPLE, QUVO_BASIS, QUVO_BASIS_ORD, QUVO_DEMO.

narginchk(5, 6);
if nargin < 6
    lambda = 0;
end

t = read_sites(t);
Y = read_samples(y, numel(t));
[tmin, tmax] = read_domain(tmin, tmax);
npts = read_npts(npts);
check_lambda(lambda);

outside = find(~(t >= tmin & t <= tmax));  % NaN sites fail both tests
if ~isempty(outside)
    i = outside(1);
    error('quvo:fit:outsideDomain', ...
          'Site t(%d) = %g lies outside the domain [%g, %g] (%d of %d sites do).', ...
          i, t(i), tmin, tmax, numel(outside), numel(t));
end

valdim = size(Y, 1);
sp = struct('tmin', tmin, 'tmax', tmax, 'npts', npts, 'valdim', valdim);

B = quvo_basis(sp, t);
if lambda == 0
    require_determined(B, t, sp);
else
    ndistinct = numel(unique(t));
    if ndistinct < 2
        error('quvo:fit:underdetermined', ...
              ['With lambda > 0 the fit needs samples at 2 distinct sites at ' ...
               'least (the penalty leaves straight lines free); there are %d.'], ...
              ndistinct);
    end
end

% The penalty enters as extra rows under B rather than as B'B + lambda*R:
% least squares on the stacked matrix keeps the conditioning of B itself,
% where the normal equations square it, so a noise-free fit recovers the
% control points to rounding. The quadrature hands over the square root of
% R for free: R = D' * W * D with D the second-derivative rows at the
% quadrature points and W their weights.
A = B;
rhs = Y.';
if lambda > 0
    [D, w] = second_derivative_rows(sp);
    A = [B; spdiags(sqrt(lambda * w), 0, numel(w), numel(w)) * D];
    rhs = [rhs; zeros(numel(w), valdim)];
end
ctrlpts = full(A \ rhs).';

end

function t = read_sites(t)
if ~(isnumeric(t) || islogical(t)) || ~isreal(t)
    error('quvo:fit:badSites', 't must be a real numeric array of sample sites.');
end
t = reshape(double(full(t)), 1, []);
end

function Y = read_samples(y, n)
if ~(isnumeric(y) || islogical(y)) || ~isreal(y)
    error('quvo:fit:badSamples', 'y must be a real numeric array of samples.');
end
y = double(full(y));
if ndims(y) == 2 && size(y, 2) == n && size(y, 1) >= 1
    Y = y;
elseif isvector(y) && numel(y) == n
    Y = reshape(y, 1, n);
elseif n == 0 && isempty(y)
    Y = zeros(max(size(y, 1), 1), 0);    % no samples: refused as underdetermined
else
    sz = sprintf('x%d', size(y));
    error('quvo:fit:sizeMismatch', ...
          ['y must hold one column per site (valdim x %d) or be a vector of ' ...
           '%d samples; it is %s.'], n, n, sz(2:end));
end
if ~all(isfinite(Y(:)))
    error('quvo:fit:badSamples', 'y must hold finite samples only (no NaN or Inf).');
end
end

function [tmin, tmax] = read_domain(tmin, tmax)
ok = is_real_scalar(tmin) && is_real_scalar(tmax) && isfinite(tmin) && ...
     isfinite(tmax) && tmin < tmax;
if ~ok
    error('quvo:fit:badDomain', 'tmin and tmax must be finite real scalars with tmin < tmax.');
end
tmin = double(tmin);
tmax = double(tmax);
end

function npts = read_npts(npts)
if ~is_real_scalar(npts) || ~(npts >= 4 && npts <= 2147483647) || npts ~= round(npts)
    error('quvo:fit:badNpts', 'npts must be an integer between 4 and 2147483647.');
end
npts = double(npts);
end

function check_lambda(lambda)
if ~is_real_scalar(lambda) || ~(lambda >= 0 && lambda < Inf)
    error('quvo:fit:badLambda', 'lambda must be a finite real scalar of at least 0.');
end
end

function ok = is_real_scalar(x)
ok = (isnumeric(x) || islogical(x)) && isreal(x) && isscalar(x);
end

function require_determined(B, t, sp)
% B has full column rank exactly when the sorted distinct sites admit an
% increasing match, control point j to site p(j), with B(p(j), j) nonzero
% (Schoenberg-Whitney). Repeated sites give equal rows and add nothing, so
% only distinct sites count. A weight at or below eps counts as zero: the
% four weights of a row sum to 1, so such a weight is lost in their
% rounding, which is what happens to a site a rounding error away from a
% knot. The nonzeros of a row form one run of columns [lo, hi], and both
% ends grow with the site, so the earliest-fit match is optimal:
% p(j) = max(p(j-1) + 1, f(j)), f(j) the first site with hi >= j, which
% unrolls to p = j + cummax(f - j).
npts = sp.npts;
[~, pick] = unique(t);
[col, site] = find(abs(B(pick, :).') > eps);   % sorted by site, then column
nsites = numel(pick);
lo = zeros(nsites, 1);
hi = zeros(nsites, 1);
if nsites > 0
    starts = [true; diff(site(:)) ~= 0];
    ends = [starts(2:end); true];
    lo = col(starts);
    hi = col(ends);
end

j = (1:npts).';
below = [0; cumsum(accumarray(hi, 1, [npts 1]))];
f = below(1:npts) + 1;                   % first site whose run reaches j
p = j + cummax(f - j);
fits = p <= nsites;
fits(fits) = lo(p(fits)) <= j(fits);
bad = find(~fits, 1);
if ~isempty(bad)
    h = (sp.tmax - sp.tmin) / (npts - 3);
    a = max(sp.tmin, sp.tmin + (bad - 4) * h);
    b = min(sp.tmax, sp.tmin + bad * h);
    error('quvo:fit:underdetermined', ...
          ['The samples do not determine control point %d of %d, which acts on ' ...
           '[%g, %g]: too few distinct sites there (%d distinct sites in all ' ...
           'for %d control points). Add samples, use fewer control points, or ' ...
           'smooth with lambda > 0.'], bad, npts, a, b, nsites, npts);
end
end

function [D, w] = second_derivative_rows(sp)
% s'' is linear on each interval, so |s''|^2 is quadratic there and the
% two-point Gauss rule integrates it exactly.
m = sp.npts - 3;
h = (sp.tmax - sp.tmin) / m;
offset = 1 / (2 * sqrt(3));
centres = sp.tmin + h * ((0:m - 1) + 0.5);
xq = [centres - h * offset; centres + h * offset];
xq = min(max(xq(:).', sp.tmin), sp.tmax);
D = quvo_basis_ord(sp, xq, 2);
w = repmat(h / 2, numel(xq), 1);
end
