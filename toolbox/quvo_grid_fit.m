function [sp, ctrlpts, info] = quvo_grid_fit(X, y, tmin, tmax, npts, varargin)
% QUVO_GRID_FIT  Least-squares tensor-product cubic B-spline surface or volume.
%
%   [SP, CTRLPTS] = QUVO_GRID_FIT(X, Y, TMIN, TMAX, NPTS)
%   [SP, CTRLPTS] = QUVO_GRID_FIT(X, Y, TMIN, TMAX, NPTS, LAMBDA)
%   [SP, CTRLPTS, INFO] = QUVO_GRID_FIT(..., 'Weights', W, 'Trace', HOW)
%
%   Fits the uniform tensor-product cubic spline of d = 2 or 3 axes with
%   NPTS(j) control points on [TMIN(j), TMAX(j)] along axis j to samples,
%   in the argument order of QUVO_FIT (which fits curves, d = 1). The
%   samples are either scattered points or the full grid of given axes.
%
%   Scattered samples: X a d x m real matrix, one point per column, Y the
%   samples at them. The fit minimises
%
%     sum_i W(i) |Y(:,i) - s(X(:,i))|^2  +  LAMBDA * E(s),
%
%     E(s) = integral over the domain of the sum over all i, j of
%            |d^2 s / dx_i dx_j|^2
%
%   (the thin-plate energy: each d^2/dx_i^2 once, each mixed derivative
%   twice), with E assembled exactly from the 1-D Gram matrices of the
%   basis and its first and second derivatives as Kronecker products
%   (QUVO_GRID_FIT_ENGINE's fourth output).
%   LAMBDA = 0, the default, is a plain least-squares fit; LAMBDA > 0 bends
%   the fit toward a linear function, which E leaves free; 'gcv' chooses
%   LAMBDA by generalised cross-validation.
%
%   Gridded samples: X a 1 x d cell {x1, ..., xd} of real vectors, Y the
%   samples at every combination of them. The fit is solved separably:
%   along axis 1 every line of samples is fitted by QUVO_FIT at the sites
%   x1, then along axis 2 every line of those control points, and so on,
%   one 1-D banded solve per line per axis. With LAMBDA = 0 this is the
%   exact weighted least-squares fit on the grid (the collocation matrix
%   and the weights are Kronecker products of the axes'). LAMBDA may give
%   one weight per axis, LAMBDA(j) smoothing along axis j as QUVO_FIT
%   smooths with the penalty integral |s''|^2 along that axis: the
%   separable smoother, the product of the axes' 1-D smoothers. It
%   minimises the weighted residual plus the Kronecker penalty
%   c'(kron_j (G_j + LAMBDA(j) R_j) - kron_j G_j) c (G_j the axis' data
%   Gram matrix, R_j its penalty matrix), not the thin-plate energy.
%
%   Arguments
%     X       scattered: a d x m real matrix; gridded: a 1 x d cell of real
%             vectors. Every coordinate must lie in [TMIN(j), TMAX(j)].
%     Y       scattered: valdim x m, column i the sample at X(:, i), or
%             for valdim 1 a vector of m samples. Gridded: valdim x n1 x
%             ... x nd (nj = numel(X{j})), or n1 x ... x nd for valdim 1.
%             Real and finite.
%     TMIN,
%     TMAX    the domain, real vectors of d elements, finite, TMIN < TMAX
%             on every axis, with finite widths and knot spacings
%             (TMAX - TMIN) ./ (NPTS - 3) that are normal doubles.
%     NPTS    control points per axis, d integers of at least 4.
%     LAMBDA  the weight of the smoothing, a finite real number >= 0 (a
%             logical is refused); gridded: one number or one per axis;
%             scattered: one number or 'gcv'.
%             'gcv' minimises m * RSS / (m - trace(A))^2 over log LAMBDA
%             (m the points of positive weight, RSS the weighted residual
%             sum of squares over all components, A the influence matrix
%             that maps the samples to the fitted values): one point every
%             two decades of LAMBDA from 1e-8 to 1e4 times the scale
%             trace(B'WB) / trace(E), then a golden-section search over
%             the two decades on either side of the best. Gridded samples
%             take no 'gcv': their smoother has one weight per axis.
%   Options (name-value pairs after NPTS or LAMBDA; names in any case)
%     'Weights', W   scattered: one finite weight >= 0 per point (m
%                    elements). Gridded: a 1 x d cell of per-axis weights,
%                    W{j} one per element of X{j} ([] for all 1); the
%                    weight of a sample is the product of its axes'.
%     'Trace', HOW   how trace(A) is found for INFO.edf and 'gcv'
%                    (scattered samples): 'auto' (the default: exact up
%                    to 1000 control points, estimated beyond), 'exact'
%                    (from the dense inverse of the Cholesky factor:
%                    O(prod(NPTS)^3), for small grids) or 'estimate'
%                    (Hutchinson's estimator with 16 probes of random
%                    signs; the signs come from a fixed integer hash of
%                    each control point's index, so that every call gives
%                    the same numbers and the random generators' states
%                    are not touched; the d + 1 linear functions, which A
%                    keeps as they are, are counted exactly and taken out
%                    of the probes). The estimate is within a few percent
%                    of trace(A); with m much larger than trace(A) the GCV
%                    score hardly depends on it.
%
%   Outputs, ready for QUVO_GRID_SAMPLE
%     SP       the spline structure: tmin, tmax, npts (1 x d rows) and
%              valdim, all double.
%     CTRLPTS  the control points, valdim x NPTS(1) x ... x NPTS(d);
%              NPTS(1) x ... x NPTS(d) when gridded Y had no leading valdim.
%     INFO     struct: lambda (the weight used, the chosen one for 'gcv';
%              gridded: one per axis), edf (the effective degrees of
%              freedom, trace(A); gridded: the product of the axes' 1-D
%              traces, which is the trace of their Kronecker product),
%              rss (the weighted residual sum of squares over all
%              components, from the fitted spline at the samples), wrms
%              (sqrt(rss / sum of the weights)), gcv (m * rss / (m -
%              edf)^2), condest (scattered: the 1-norm condition estimate
%              of the scaled normal matrix; gridded: the largest of the
%              axes' QUVO_FIT estimates), method and trace (how edf was
%              found).
%
%   Method (scattered samples)
%     The compiled engine QUVO_GRID_FIT_ENGINE sums the normal equations
%     B'WB and B'WY point by point (4^d x 4^d products per point, on 4
%     threads, in a fixed order: the same bits on any number of threads),
%     without forming B. LAMBDA * E is added, the matrix is scaled to a
%     unit diagonal and factored by the host's sparse Cholesky
%     factorisation (chol, CHOLMOD in Octave and MATLAB) in a nested
%     dissection order of the control grid; the engine solves with the
%     factor. The normal equations square the condition of the
%     least-squares problem: a fit whose scaled normal matrix has a
%     condition estimate above 1e10 (an error of about 1e-6 relative in
%     the control points) is refused rather than returned.
%
%   When the fit is refused (quvo:fit:underdetermined)
%     LAMBDA = 0, scattered: with fewer points of positive weight than
%       control points; when control points have no point of positive
%       weight where they act (the message counts them); or when the
%       points do not determine the control points to working accuracy
%       (the condition estimate above, for instance points on a line).
%     LAMBDA > 0 or 'gcv', scattered: with fewer than d + 1 points of
%       positive weight (d + 2 for 'gcv'), when they do not determine the
%       linear function E leaves free (all on a line or a plane: the
%       condition of their weighted linear fit above 1e8), or above the
%       condition bound.
%     Gridded: as QUVO_FIT refuses the fit of some axis, the message
%       naming the axis.
%
%   Errors (identifiers)
%     quvo:fit:badDims         d is not 2 or 3 (d = 1: use QUVO_FIT)
%     quvo:fit:badSites        X is neither a real d x m matrix nor a 1 x d
%                              cell of real vectors
%     quvo:fit:badSamples      Y is not real numeric, or not finite
%     quvo:fit:sizeMismatch    Y does not match the points or the grid
%     quvo:fit:badDomain       TMIN, TMAX not d finite numbers with TMIN <
%                              TMAX, widths or knot spacings not
%                              representable
%     quvo:fit:badNpts         NPTS not d integers in [4, 2147483647]
%     quvo:fit:badLambda       LAMBDA not a finite real number >= 0, one
%                              per axis (gridded) or 'gcv' (scattered)
%     quvo:fit:badWeights      W not one finite weight >= 0 per point (per
%                              grid coordinate)
%     quvo:fit:badOption       an unknown option, a missing value or an
%                              unknown 'Trace' value
%     quvo:fit:outsideDomain   a coordinate outside the domain or NaN
%     quvo:fit:underdetermined the samples do not determine the fit (above)
%     quvo:missingModules      the compiled modules are not on the path
%
%   Example
%     X = rand(2, 20000);                               % scattered points
%     y = sin(6 * X(1, :)) .* cos(4 * X(2, :)) + 0.1 * randn(1, 20000);
%     [sp, c, info] = quvo_grid_fit(X, y, [0 0], [1 1], [20 20], 'gcv');
%     z = quvo_grid_sample(sp, c, {linspace(0, 1, 200), linspace(0, 1, 200)});
%     img = rand(256, 256);                             % gridded samples
%     ax = {linspace(0, 1, 256), linspace(0, 1, 256)};
%     [sp, c] = quvo_grid_fit(ax, img, [0 0], [1 1], [64 64], [1e-6 1e-6]);
%
%   See also QUVO_FIT, QUVO_GRID_SAMPLE, QUVO_GRID_BASIS, QUVO_INTERP,
%   QUVO_GRID_FIT_ENGINE.

if nargin < 5
    error('quvo_grid_fit: not enough input arguments (at least 5).');
end
if nargin > 10
    error('quvo_grid_fit: too many input arguments (at most 10).');
end
persistent modules_found
if isempty(modules_found)
    require_modules('quvo_grid_fit', {'quvo_grid_fit_engine', 'quvo_grid_sample', ...
                                      'quvo_basis_ord', 'quvo_fit_engine'});
    modules_found = true;
end
[tmin, tmax, npts, d] = read_grid(tmin, tmax, npts);
gridded = iscell(X);
[lambda, w, how] = read_options(varargin, gridded, d);
if gridded
    [sp, ctrlpts, info] = fit_gridded(X, y, tmin, tmax, npts, d, lambda, w, nargout > 2);
else
    [sp, ctrlpts, info] = fit_scattered(X, y, tmin, tmax, npts, d, lambda, w, how, nargout > 2);
end
end

% ---------------------------------------------------------------------------
% Scattered samples

function [sp, ctrlpts, info] = fit_scattered(X, y, tmin, tmax, npts, d, lambda, w, how, want_info)
if ~((isnumeric(X) || islogical(X)) && isreal(X) && ndims(X) == 2 && size(X, 1) == d)
    error('quvo:fit:badSites', ...
          ['X must be a real %d x m matrix of points (one per column) or a 1 x %d cell ' ...
           'of grid axes.'], d, d);
end
if ~(isa(X, 'double') || isa(X, 'single')) || issparse(X)
    X = double(full(X));
end
m = size(X, 2);
Y = read_scattered_samples(y, m);
valdim = size(Y, 1);
if ~isempty(w)
    w = read_weights(w, m);
end
sp = struct('tmin', tmin, 'tmax', tmax, 'npts', npts, 'valdim', valdim);
if isequal(lambda, 0)
    [G, b, status] = quvo_grid_fit_engine(sp, X, Y, w);
else
    [G, b, status, E] = quvo_grid_fit_engine(sp, X, Y, w);
end
refuse_data(status, X, Y, w, tmin, tmax);
positive = status(3);
nc = prod(npts);
gcv = isempty(lambda);
if isempty(w)
    wy = sum(Y .^ 2, 1);
    wsum = m;
else
    wy = w(:).' .* sum(Y .^ 2, 1);
    wsum = sum(w(:));
end
yWy = sum(wy);

if isequal(lambda, 0)
    if positive < nc
        error('quvo:fit:underdetermined', ...
              ['The samples do not determine the control points: %d points of positive ' ...
               'weight for %d control points (a fit with lambda = 0 needs at least one ' ...
               'point per control point). Add samples, use fewer control points, or ' ...
               'smooth with lambda > 0.'], positive, nc);
    end
    empty = nnz(diag(G) == 0);
    if empty > 0
        error('quvo:fit:underdetermined', ...
              ['The samples do not determine the control points: %d of %d control points ' ...
               'have no point of positive weight where they act. Add samples there, use ' ...
               'fewer control points, or smooth with lambda > 0.'], empty, nc);
    end
    E = sparse(nc, nc);
else
    need = d + 1 + gcv;
    if positive < need
        if gcv
            what = sprintf('With lambda = ''gcv'' the fit needs %d points', need);
        else
            what = sprintf('With lambda > 0 the fit needs %d points', need);
        end
        error('quvo:fit:underdetermined', ...
              ['%s of positive weight (the energy leaves linear functions free%s); ' ...
               'there are %d.'], what, ifelse(gcv, ', and the score needs one point more', ''), ...
              positive);
    end
    require_linear_part(G, linear_part(tmin, tmax, npts, d), d);
end

% The fill-reducing order depends on the pattern alone, the same for every
% lambda: a nested dissection of the control grid, which leaves less fill
% than amd (a fifth less on volumes, flops 8 % fewer on a 100 x 100
% surface) and costs nothing to find.
order = dissection_order(npts);
probes = [];
free = [];
exact_trace = strcmp(how, 'exact') || (strcmp(how, 'auto') && nc <= 1000);
if ~exact_trace && (want_info || gcv)
    % Each control point keeps its own signs in the factor's order, so that
    % the estimate depends on the data alone, not on the ordering.
    probes = sign_probes(nc, 16);
    probes = probes(order, :);
    free = linear_part(tmin, tmax, npts, d);
    free = free(order, :);
end
if gcv
    % The search scales the system once, by the diagonal at the scale of
    % lambda where data and energy weigh alike.
    scale = full(sum(diag(G)) / sum(diag(E)));
    prep = prepare(G, E, b, order, scale, true, probes, free);
    lambda = choose_lambda(@(lam) solve_at(prep, lam, probes, exact_trace, yWy, positive, ...
                                           true, false), scale);
    clear prep;
end
fit = solve_at(prepare(G, E, b, order, lambda, false, probes, free), lambda, probes, exact_trace, ...
               yWy, positive, want_info, true);
if fit.failed || fit.condest > 1e10
    refuse_conditioning(fit, lambda);
end
ctrlpts = reshape(fit.c.', [valdim npts]);
info = [];
if want_info
    r = Y - quvo_grid_sample(sp, ctrlpts, X);
    if isempty(w)
        rss = sum(r(:) .^ 2);
    else
        rss = sum(w(:).' .* sum(r .^ 2, 1));
    end
    if exact_trace
        trace_how = 'exact';
    else
        trace_how = sprintf('estimated (%d probes)', size(probes, 2));
    end
    if isequal(lambda, 0)
        edf = nc;
        trace_how = 'exact';
    else
        edf = fit.edf;
    end
    info = struct('lambda', lambda, 'edf', edf, 'rss', rss, 'wrms', sqrt(rss / wsum), ...
                  'gcv', positive * rss / (positive - edf) ^ 2, 'condest', fit.condest, ...
                  'method', 'normal equations, sparse Cholesky (chol, nested dissection order)', ...
                  'trace', trace_how);
end
end

function prep = prepare(G, E, b, order, lambda, many, probes, free)
% The system in the factor's order, and the Jacobi scaling (a unit diagonal
% of G + lambda E) under which its condition is judged and the trace is
% probed. G and E are exactly symmetric, and so is every G + lambda E. For
% many lambdas G and E are reordered once, each N formed from them; for one
% lambda N is formed first and reordered alone.
dg = full(diag(G));
if lambda ~= 0
    dg = dg + lambda * full(diag(E));
end
prep.ok = all(dg > 0);
if ~prep.ok
    return;
end
prep.s = 1 ./ sqrt(dg(order));
prep.b = b(order, :);
prep.order = order;
prep.G0 = G;
% Probes of the trace estimate without their part in the linear functions
% (free, in the factor's order), which A = N \ G keeps as they are: A L =
% L because E L = 0. In the scaled system D^-1 A D they are Lt = L ./ s,
% and with P the orthogonal projector on them, trace(A) = (d + 1) +
% trace((I - P) D^-1 A D (I - P)): the probes estimate only the second
% term, whose variance lacks the eigenvalues 1 that dominate a heavily
% smoothed fit (where edf is near d + 1).
prep.Z = probes;
prep.fixed = 0;
if ~isempty(probes)
    [Q, ~] = qr(free ./ prep.s, 0);
    prep.Z = probes - Q * (Q.' * probes);
    prep.fixed = size(free, 2);
end
if many
    prep.G = G(order, order);
    prep.E = E(order, order);
    % G (z .* s) of the trace estimate, the same for every lambda.
    prep.GZ = [];
    if ~isempty(probes)
        prep.GZ = ordered_product(prep, prep.Z .* prep.s);
    end
elseif lambda == 0
    prep.N = G(order, order);
else
    N = quvo_grid_fit_engine(G, E, lambda);
    prep.N = N(order, order);
end
end

function fit = solve_at(prep, lambda, probes, exact_trace, yWy, positive, want_trace, want_cond)
% The fit at one lambda: control points, the effective degrees of freedom
% and the score while lambda is chosen (prep for many lambdas) and, if
% asked, the condition estimate (a few more solves, left out while lambda
% is chosen). The solves with the factor run in the engine: the host's
% would need the factor's transpose, which costs more than they do.
fit = struct('c', [], 'failed', false, 'condest', Inf, 'edf', NaN, 'score', Inf, 'rss', NaN);
if ~prep.ok
    fit.failed = true;
    return;
end
searching = isfield(prep, 'G');
if ~searching
    N = prep.N;
elseif lambda == 0
    N = prep.G;
else
    N = quvo_grid_fit_engine(prep.G, prep.E, lambda);
end
nc = size(N, 1);
fit.edf = nc;
[R, flag] = chol(N);
if flag ~= 0
    fit.failed = true;
    return;
end
solve = @(V) quvo_grid_fit_engine(R, V);
k = size(prep.b, 2);
% Hutchinson's estimate of trace(N \ G) on the scaled system D N D, D =
% diag(s): the mean over the probes z of (N \ (z ./ s))' (G (z .* s)),
% the probes solved with the fit.
estimate = want_trace && lambda ~= 0 && ~exact_trace;
if estimate
    W = solve([prep.b, prep.Z ./ prep.s]);
    c = W(:, 1:k);
    if searching
        GZ = prep.GZ;
    else
        GZ = ordered_product(prep, prep.Z .* prep.s);
    end
    fit.edf = prep.fixed + sum(sum(W(:, k + 1:end) .* GZ)) / size(probes, 2);
else
    c = solve(prep.b);
end
if want_cond
    % The 1-norm condition of D N D: its norm from one product, the norm of
    % its inverse D^-1 N^-1 D^-1 estimated with the factor.
    fit.condest = max(prep.s .* (abs(N) * prep.s)) * inverse_norm1(@(v) solve(v ./ prep.s) ./ prep.s, nc);
end
if want_trace && lambda ~= 0 && exact_trace
    % trace(N \ G) = trace(R^-T G R^-1).
    Ri = inv(full(R));
    fit.edf = sum(sum(Ri .* ordered_product(prep, Ri)));
end
fit.c = zeros(size(c));
fit.c(prep.order, :) = c;
if ~searching
    return;
end
% The residual from the normal equations, for the score: y'Wy - c'b -
% lambda c'Ec (the spline's own residual is measured at the samples once
% the fit is chosen).
rss = yWy - sum(sum(c .* prep.b));
if lambda ~= 0
    rss = rss - lambda * sum(sum(c .* (prep.E * c)));
end
fit.rss = max(rss, 0);
fit.score = positive * fit.rss / (positive - fit.edf) ^ 2;
end

function P = ordered_product(prep, Z)
% G(order, order) * Z, with G in its own order.
U = zeros(size(Z));
U(prep.order, :) = Z;
P = prep.G0 * U;
P = P(prep.order, :);
end

function lambda = choose_lambda(evaluate, scale)
% One point every two decades of lambda / scale from 1e-8 to 1e4, then up to
% four steps of parabolic interpolation in log10 lambda around the best
% (each step to the vertex of the parabola through the best point and its
% neighbours, kept inside them), until a step moves less than 0.1 decade.
x = -8:2:4;
f = Inf(size(x));
for k = 1:numel(x)
    f(k) = score_of(evaluate, scale, x(k));
end
for step = 1:4
    [~, k] = min(f);
    if ~isfinite(f(k)) || k == 1 || k == numel(x)
        break;
    end
    x0 = x(k - 1);
    x1 = x(k);
    x2 = x(k + 1);
    f0 = f(k - 1);
    f1 = f(k);
    f2 = f(k + 1);
    den = (x1 - x0) * (f1 - f2) - (x1 - x2) * (f1 - f0);
    if ~isfinite(f0) || ~isfinite(f2) || ~(abs(den) > 0)
        break;
    end
    v = x1 - ((x1 - x0) ^ 2 * (f1 - f2) - (x1 - x2) ^ 2 * (f1 - f0)) / (2 * den);
    v = min(max(v, x0 + 0.05 * (x1 - x0)), x2 - 0.05 * (x2 - x1));
    if abs(v - x1) < 0.1
        break;
    end
    [x, i] = sort([x v]);
    f = [f score_of(evaluate, scale, v)];
    f = f(i);
end
[~, k] = min(f);
lambda = scale * 10 ^ x(k);
end

function f = score_of(evaluate, scale, x)
fit = evaluate(scale * 10 ^ x);
f = fit.score;
if fit.failed
    f = Inf;
end
end

function est = inverse_norm1(solve, n)
% Hager's estimate of the 1-norm of a symmetric matrix's inverse, given
% its solve (Higham's form, with his alternating test vector as a lower
% bound, solved with the first step: two columns cost one pass).
x = ones(n, 1) / n;
alt = ((-1) .^ (0:n - 1)).' .* (1 + (0:n - 1).' / max(n - 1, 1));
est = 0;
for it = 1:5
    if it == 1
        both = solve([x alt]);
        yv = both(:, 1);
        lower = 2 * norm(both(:, 2), 1) / (3 * n);
    else
        yv = solve(x);
    end
    est_new = norm(yv, 1);
    if it > 1 && est_new <= est
        break;
    end
    est = est_new;
    xi = sign(yv);
    xi(xi == 0) = 1;
    z = solve(xi);
    [zmax, j] = max(abs(z));
    if it > 1 && zmax <= z.' * x
        break;
    end
    x = zeros(n, 1);
    x(j) = 1;
end
est = max(est, lower);
end

function Z = sign_probes(n, count)
% Rademacher probes from a fixed hash of each entry's index: reproducible in
% every host, independent of the random generators.
idx = (0:n * count - 1).' + 2654435769;
h = mix32(mod(idx, 4294967296));
Z = reshape(2 * (h >= 2147483648) - 1, n, count);
end

function x = mix32(x)
% A 32-bit integer hash (xor-shift and multiply rounds), in doubles exactly.
x = bitxor(x, floor(x / 65536));
x = mul32(x, 2146121005);
x = bitxor(x, floor(x / 32768));
x = mul32(x, 2221713035);
x = bitxor(x, floor(x / 65536));
end

function p = mul32(x, a)
lo = mod(a, 65536);
hi = (a - lo) / 65536;
p = mod(x * lo + mod(x * hi, 65536) * 65536, 4294967296);
end

function L = linear_part(tmin, tmax, npts, d)
% The control points of 1 and of each coordinate scaled to [-1, 1]: the
% spline space holds the linear functions exactly, with control points at
% the Greville abscissae (the centres of their supports).
L = ones(prod(npts), d + 1);
for j = 1:d
    h = (tmax(j) - tmin(j)) / (npts(j) - 3);
    g = (((0:npts(j) - 1) - 1) * h - (tmax(j) - tmin(j)) / 2) / ((tmax(j) - tmin(j)) / 2);
    shape = ones(1, max(d, 2));
    shape(j) = npts(j);
    rep = npts;
    rep(j) = 1;
    L(:, j + 1) = reshape(repmat(reshape(g, shape), rep), [], 1);
end
end

function require_linear_part(G, L, d)
% The weighted least-squares fit of a linear function, which the energy
% leaves free, must be determined by the points: their Gram matrix over
% the points is L' * B'WB * L.
M = full(L.' * (G * L));
c = cond((M + M.') / 2);
if ~(sqrt(c) <= 1e8)
    error('quvo:fit:underdetermined', ...
          ['The samples do not determine the linear function that the energy leaves ' ...
           'free (condition %.3g, above 1e8): the points of positive weight lie on a ' ...
           '%s. Spread the samples or use lambda = 0.'], sqrt(c), ifelse(d == 2, 'line', 'plane or a line'));
end
end

function p = dissection_order(npts)
% Nested dissection of the control grid: control points 4 or more apart on
% some axis do not couple, so 3 layers across the longest axis separate a
% box into two; each half is ordered first (recursively), the separator
% last.
p = dissect(reshape(1:prod(npts), npts));
end

function p = dissect(idx)
sz = size(idx);
[n, ax] = max(sz);
if numel(idx) <= 64 || n < 7
    p = idx(:);
    return;
end
mid = floor((n - 3) / 2);
S = repmat({':'}, 1, ndims(idx));
S{ax} = 1:mid;
a = idx(S{:});
S{ax} = mid + 4:n;
b = idx(S{:});
S{ax} = mid + 1:mid + 3;
sep = idx(S{:});
p = [dissect(a); dissect(b); sep(:)];
end

function refuse_conditioning(fit, lambda)
if isequal(lambda, 0)
    remedy = 'Add samples, use fewer control points, or smooth with lambda > 0.';
else
    remedy = 'Add samples, use fewer control points, or smooth more (a larger lambda).';
end
if fit.failed
    error('quvo:fit:underdetermined', ...
          ['The samples do not determine the control points: the normal matrix is ' ...
           'not positive definite in double precision. %s'], remedy);
end
error('quvo:fit:underdetermined', ...
      ['The samples do not determine the control points to working accuracy ' ...
       '(condition estimate %.3g of the normal equations, above 1e10). %s'], fit.condest, remedy);
end

function refuse_data(status, X, Y, w, tmin, tmax)
i = status(2);
switch status(1)
    case 0
        return;
    case 1
        x = double(X);
        inside = all(x >= tmin.' & x <= tmax.', 1);
        error('quvo:fit:outsideDomain', ...
              'Point X(:, %d) = [%s] lies outside the domain [%s] x [%s]%s (%d of %d points do).', ...
              i, num_list(x(:, i)), num_list([tmin(1) tmax(1)]), num_list([tmin(2) tmax(2)]), ...
              ifelse(numel(tmin) > 2, sprintf(' x [%s]', num_list([tmin(end) tmax(end)])), ''), ...
              nnz(~inside), size(X, 2));
    case 2
        error('quvo:fit:badSamples', ...
              'y must hold finite samples only (no NaN or Inf); the sample at point %d is not.', i);
    otherwise
        error('quvo:fit:badWeights', 'Weights must be finite and at least 0; w(%d) = %s.', i, num(w(i)));
end
end

function Y = read_scattered_samples(y, m)
if ~(isnumeric(y) || islogical(y)) || ~isreal(y)
    error('quvo:fit:badSamples', 'y must be a real numeric array of samples.');
end
if ~isa(y, 'double') || issparse(y)
    y = double(full(y));
end
if ndims(y) == 2 && size(y, 2) == m && size(y, 1) >= 1 && ~(m == 1 && isempty(y))
    Y = y;
elseif isvector(y) && numel(y) == m
    Y = reshape(y, 1, m);
elseif m == 0 && isempty(y)
    Y = zeros(max(size(y, 1), 1), 0);    % no samples: refused as underdetermined
else
    error('quvo:fit:sizeMismatch', ...
          ['y must hold one column per point (valdim x %d) or be a vector of %d samples; ' ...
           'it is %s.'], m, m, size_text(size(y)));
end
end

function w = read_weights(w, m)
w = w{1};
if ~(isnumeric(w) || islogical(w)) || ~isreal(w) || numel(w) ~= m
    error('quvo:fit:badWeights', 'Weights must be a real array with one weight per point (%d).', m);
end
w = reshape(double(full(w)), 1, m);
end

% ---------------------------------------------------------------------------
% Gridded samples

function [sp, ctrlpts, info] = fit_gridded(X, y, tmin, tmax, npts, d, lambda, w, want_info)
if numel(X) ~= d
    error('quvo:fit:badSites', 'X must be a cell of %d axes (one per axis of tmin); it has %d.', d, numel(X));
end
n = zeros(1, d);
for j = 1:d
    x = X{j};
    if ~((isnumeric(x) || islogical(x)) && isreal(x) && (isvector(x) || isempty(x)))
        error('quvo:fit:badSites', 'Axis X{%d} must be a real vector of coordinates.', j);
    end
    x = reshape(double(full(x)), 1, []);
    bad = find(~(x >= tmin(j) & x <= tmax(j)), 1);
    if ~isempty(bad)
        error('quvo:fit:outsideDomain', ...
              'Coordinate X{%d}(%d) = %s lies outside [%s, %s] (%d of %d coordinates do).', ...
              j, bad, num(x(bad)), num(tmin(j)), num(tmax(j)), ...
              nnz(~(x >= tmin(j) & x <= tmax(j))), numel(x));
    end
    X{j} = x;
    n(j) = numel(x);
end
if ~(isnumeric(y) || islogical(y)) || ~isreal(y)
    error('quvo:fit:badSamples', 'y must be a real numeric array of samples.');
end
if ~isa(y, 'double') || issparse(y)
    y = double(full(y));
end
sz = size(y);
sz(end + 1:d + 1) = 1;
leading = true;
if numel(size(y)) <= d + 1 && isequal(sz(2:d + 1), n)
    valdim = sz(1);
elseif numel(size(y)) <= d && isequal(sz(1:d), n)
    valdim = 1;
    leading = false;
else
    error('quvo:fit:sizeMismatch', ...
          'y must be valdim x %s (or %s for valdim 1), one sample per grid point; it is %s.', ...
          size_text(n), size_text(n), size_text(size(y)));
end
if valdim < 1
    error('quvo:fit:sizeMismatch', 'y has no components (valdim 0): it needs at least one row.');
end
if ~all(isfinite(y(:)))
    error('quvo:fit:badSamples', 'y must hold finite samples only (no NaN or Inf); sample %d is not.', ...
          find(~isfinite(y(:)), 1));
end
if isempty(w)
    w = cell(1, d);
end
for j = 1:d
    if ~isempty(w{j})
        wj = w{j};
        if ~(isnumeric(wj) || islogical(wj)) || ~isreal(wj) || numel(wj) ~= n(j)
            error('quvo:fit:badWeights', ...
                  'Weights W{%d} must be a real vector with one weight per coordinate of X{%d} (%d).', ...
                  j, j, n(j));
        end
        wj = reshape(double(full(wj)), 1, []);
        bad = find(~(wj >= 0 & wj < Inf), 1);
        if ~isempty(bad)
            error('quvo:fit:badWeights', 'Weights must be finite and at least 0; W{%d}(%d) = %s.', ...
                  j, bad, num(wj(bad)));
        end
        w{j} = wj;
    end
end
if isscalar(lambda)
    lambda = repmat(lambda, 1, d);
end

% Axis by axis, the axis being fitted last in the array: its lines are the
% rows of a matrix whose columns are its sites, as quvo_fit takes them.
A = reshape(y, [valdim n]);
edf = 1;
condest = 0;
for j = 1:d
    A = permute(A, [1, 3:d + 1, 2]);
    ext = size(A);
    ext(end + 1:d + 1) = 1;
    A = reshape(A, [], n(j));
    opts = {};
    if ~isempty(w{j})
        opts = {'Weights', w{j}};
    end
    try
        if want_info
            [~, A, axis_info] = quvo_fit(X{j}, A, tmin(j), tmax(j), npts(j), lambda(j), opts{:});
            edf = edf * axis_info.edf;
            condest = max(condest, axis_info.condest);
        else
            [~, A] = quvo_fit(X{j}, A, tmin(j), tmax(j), npts(j), lambda(j), opts{:});
        end
    catch err
        if strncmp(err.identifier, 'quvo:fit:', 9)
            error(err.identifier, 'Along axis %d (X{%d}): %s', j, j, err.message);
        end
        rethrow(err);
    end
    A = reshape(A, [ext(1:d), npts(j)]);
end
sp = struct('tmin', tmin, 'tmax', tmax, 'npts', npts, 'valdim', valdim);
ctrlpts = reshape(A, [valdim npts]);
if ~leading
    ctrlpts = reshape(ctrlpts, npts);
end
info = [];
if want_info
    r = reshape(y, [valdim n]) - reshape(quvo_grid_sample(sp, reshape(ctrlpts, [valdim npts]), X), ...
                                         [valdim n]);
    wgrid = 1;
    positive = 1;
    for j = 1:d
        if isempty(w{j})
            wj = ones(1, n(j));
        else
            wj = w{j};
        end
        positive = positive * nnz(wj > 0);
        wgrid = kron(wj(:), wgrid);
    end
    rss = sum(wgrid.' .* sum(reshape(r, valdim, []) .^ 2, 1));
    info = struct('lambda', lambda, 'edf', edf, 'rss', rss, 'wrms', sqrt(rss / sum(wgrid)), ...
                  'gcv', positive * rss / (positive - edf) ^ 2, 'condest', condest, ...
                  'method', 'separable: banded QR of quvo_fit along every line of each axis', ...
                  'trace', 'exact');
end
end

% ---------------------------------------------------------------------------
% Arguments common to both forms

function [tmin, tmax, npts, d] = read_grid(tmin, tmax, npts)
ok = @(x) (isnumeric(x) || islogical(x)) && isreal(x) && isvector(x) && ~isempty(x);
if ~(ok(tmin) && ok(tmax))
    error('quvo:fit:badDomain', 'tmin and tmax must be real vectors with one bound per axis.');
end
d = numel(tmin);
if d ~= 2 && d ~= 3
    if d == 1
        error('quvo:fit:badDims', ...
              ['quvo_grid_fit fits surfaces and volumes (2 or 3 axes); for a curve (one axis) ' ...
               'use quvo_fit.']);
    end
    error('quvo:fit:badDims', ...
          'quvo_grid_fit fits surfaces and volumes (2 or 3 axes); tmin has %d elements.', d);
end
tmin = double(full(tmin(:).'));
tmax = double(full(tmax(:).'));
if numel(tmax) ~= d || ~all(isfinite(tmin) & isfinite(tmax) & tmin < tmax)
    error('quvo:fit:badDomain', ...
          'tmin and tmax must be %d finite real numbers each, with tmin < tmax on every axis.', d);
end
if ~all(isfinite(tmax - tmin))
    j = find(~isfinite(tmax - tmin), 1);
    error('quvo:fit:badDomain', ...
          'The domain [%s, %s] of axis %d is too wide: its width tmax - tmin overflows.', ...
          num(tmin(j)), num(tmax(j)), j);
end
if ~(ok(npts) && numel(npts) == d) || ~all(npts >= 4 & npts <= 2147483647 & npts == round(npts))
    error('quvo:fit:badNpts', 'npts must be %d integers between 4 and 2147483647, one per axis.', d);
end
npts = double(full(npts(:).'));
h = (tmax - tmin) ./ (npts - 3);
if ~all(h >= realmin)
    j = find(~(h >= realmin), 1);
    error('quvo:fit:badDomain', ...
          ['The knot spacing (tmax - tmin) / (npts - 3) = %s of axis %d is too small to ' ...
           'work with (below realmin).'], num(h(j)), j);
end
end

function [lambda, w, how] = read_options(args, gridded, d)
lambda = 0;
w = [];
how = 'auto';
for k = 1:numel(args)
    if isa(args{k}, 'string') && isscalar(args{k})
        args{k} = char(args{k});
    end
end
names = {'Weights', 'Trace'};
i = 1;
if ~isempty(args) && (~ischar(args{1}) || strcmpi(args{1}, 'gcv') || ...
                      (mod(numel(args), 2) == 1 && ~any(strcmpi(args{1}, names))))
    lambda = read_lambda(args{1}, gridded, d);
    i = 2;
end
while i <= numel(args)
    name = args{i};
    if ~(ischar(name) && isrow(name))
        error('quvo:fit:badOption', 'Options are name-value pairs: ''Weights'' or ''Trace''.');
    end
    if i == numel(args)
        error('quvo:fit:badOption', 'Option ''%s'' has no value.', name);
    end
    value = args{i + 1};
    switch lower(name)
        case 'weights'
            if gridded
                if ~(iscell(value) && numel(value) == d) && ~isempty(value)
                    error('quvo:fit:badWeights', ...
                          ['On a grid the weights are a 1 x %d cell of per-axis weights ' ...
                           '(W{j} one per coordinate of X{j}, [] for all 1).'], d);
                end
                if iscell(value)
                    w = reshape(value, 1, []);
                end
            else
                w = {value};
            end
        case 'trace'
            if ~(ischar(value) && any(strcmpi(value, {'auto', 'exact', 'estimate'})))
                error('quvo:fit:badOption', '''Trace'' must be ''auto'', ''exact'' or ''estimate''.');
            end
            how = lower(value);
        otherwise
            error('quvo:fit:badOption', 'Unknown option ''%s'': use ''Weights'' or ''Trace''.', name);
    end
    i = i + 2;
end
end

function lambda = read_lambda(lambda, gridded, d)
if ischar(lambda) && strcmpi(lambda, 'gcv')
    if gridded
        error('quvo:fit:badLambda', ...
              ['lambda = ''gcv'' is for scattered samples; gridded samples take one lambda ' ...
               '>= 0 per axis (or one for all).']);
    end
    lambda = [];
    return;
end
if ischar(lambda)
    error('quvo:fit:badLambda', ...
          ['lambda must be a finite real number of at least 0 or ''gcv'', and the options ' ...
           'are ''Weights'' and ''Trace''; ''%s'' is neither.'], lambda);
end
if islogical(lambda)
    error('quvo:fit:badLambda', 'lambda must be a number, not a logical value.');
end
if gridded
    ok = isnumeric(lambda) && isreal(lambda) && (isscalar(lambda) || (isvector(lambda) && numel(lambda) == d));
    what = sprintf('one finite real number >= 0, or one per axis (%d)', d);
else
    ok = isnumeric(lambda) && isreal(lambda) && isscalar(lambda);
    what = 'a finite real scalar of at least 0, or ''gcv''';
end
if ~ok || ~all(lambda(:) >= 0 & lambda(:) < Inf)
    error('quvo:fit:badLambda', 'lambda must be %s.', what);
end
lambda = double(full(lambda(:).'));
end

function s = size_text(sz)
s = sprintf('x%d', sz);
s = s(2:end);
if isempty(s)
    s = '0';
end
end

function s = num_list(x)
parts = arrayfun(@num, x(:).', 'UniformOutput', false);
s = strjoin(parts, ', ');
end

function s = num(x)
% The shortest decimal form that reads back as x.
for p = 1:17
    s = sprintf('%.*g', p, x);
    if str2double(s) == x
        return;
    end
end
end

function r = ifelse(c, a, b)
if c
    r = a;
else
    r = b;
end
end
