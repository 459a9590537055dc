function test_fit()
% quvo_fit: recovery of known splines, the smoothing weight, the refusals.
recovers_known_splines();
smoothing_matches_normal_equations();
smoothing_trades_residual_for_roughness();
refuses_bad_input();
end

function recovers_known_splines()
% Noise-free samples of a spline of the fitted space give back its control
% points to rounding. Sites follow the golden-ratio sequence: spread out,
% unsorted, reproducible.
%   valdim npts tmin tmax  sites                         lambda  line
cases = {
    3,   12,  -1,   2,  [-1, 2, golden(-1, 2, 300)],      0,      false  % dense, both ends
    1,    4,   0,   1,  [0, 0.3, 0.7, 1],                 0,      false  % one interval, interpolation
    2,    9,   0,   6,  0:0.5:6,                          0,      false  % knots and midpoints only
    1,   20,   0,  10,  repmat(golden(0, 10, 60), 1, 3),  0,      false  % every site three times
    2,    9,   0,   6,  golden(0, 6, 80),                 1e3,    true   % a line is never penalised
    1,   11,   0,   1,  golden(0, 0.5, 30),               1e-3,   true   % gap bridged by smoothing
};
for i = 1:size(cases, 1)
    [valdim, npts, tmin, tmax, t, lambda, line] = cases{i, :};
    if line
        c = (1:valdim).' * (0:npts - 1) - 2;     % straight: s'' = 0
    else
        c = sin((1:valdim).' * (1:npts) * 0.7) + 0.5;
    end
    sp = struct('tmin', tmin, 'tmax', tmax, 'npts', npts, 'valdim', valdim);
    if valdim == 1
        y = quvo_sample(sp, c, t(:));            % a column: the vector form
    else
        y = quvo_sample(sp, c, t);
    end
    [fsp, fc] = quvo_fit(t, y, tmin, tmax, npts, lambda);
    assert(isequal(fsp, sp), 'case %d: spline structure', i);
    assert(isequal(size(fc), [valdim npts]), 'case %d: control points size', i);
    err = max(abs(fc(:) - c(:))) / max(abs(c(:)));
    assert(err < 1e-12, 'case %d: control points off by %g', i, err);
end
% lambda defaults to 0: five inputs give the plain least-squares fit.
t = golden(0, 1, 50);
y = cos(5 * t);
[~, c5] = quvo_fit(t, y, 0, 1, 8);
[~, c6] = quvo_fit(t, y, 0, 1, 8, 0);
assert(isequal(c5, c6), 'five inputs differ from lambda = 0');
end

function smoothing_matches_normal_equations()
% The penalty is exactly lambda times the integral of |s''|^2: the fit
% equals the solution of B'B + lambda R, with R built independently from
% Simpson's rule at the knots and midpoints (also exact for the quadratic
% |s''|^2 on each interval).
t = golden(0, 3, 120);
y = [sin(2 * t); cos(3 * t)] + 0.05 * [sin(300 * t); cos(410 * t)];
npts = 15;
for lambda = [1e-4, 1e-2, 1]
    [sp, c] = quvo_fit(t, y, 0, 3, npts, lambda);
    B = quvo_basis(sp, t);
    [xs, ws] = simpson_nodes(sp);
    D = quvo_basis_ord(sp, xs, 2);
    R = D.' * spdiags(ws(:), 0, numel(ws), numel(ws)) * D;
    cref = ((B.' * B + lambda * R) \ (B.' * y.')).';
    err = max(abs(c(:) - cref(:))) / max(abs(cref(:)));
    assert(err < 1e-9, 'lambda %g: differs from the normal equations by %g', lambda, err);
end
end

function smoothing_trades_residual_for_roughness()
% A larger lambda never fits the samples better and never bends more.
t = golden(0, 1, 400);
truth = sin(2 * pi * t) + t.^2;
y = truth + 0.1 * sin(1e4 * t);               % deterministic "noise"
npts = 30;
lambdas = [0, 1e-8, 1e-6, 1e-4, 1e-2, 1];
residual = zeros(size(lambdas));
roughness = zeros(size(lambdas));
for i = 1:numel(lambdas)
    [sp, c] = quvo_fit(t, y, 0, 1, npts, lambdas(i));
    residual(i) = sum((y - quvo_sample(sp, c, t)).^2);
    roughness(i) = bending(sp, c);
end
assert(all(diff(residual) > 0), 'residual not increasing with lambda: %s', mat2str(residual, 4));
assert(all(diff(roughness) < 0), 'roughness not decreasing with lambda: %s', mat2str(roughness, 4));
% The noise makes the plain fit far rougher than the truth, whose
% integral of s''^2 is 8*pi^4 + 4 = 783.3; strong smoothing flattens it.
assert(roughness(1) > 5 * 783.3 && roughness(end) < 783.3, ...
       'roughness %g (lambda 0), %g (lambda 1)', roughness(1), roughness(end));
end

function refuses_bad_input()
t = golden(0, 1, 40);
y = sin(t);
%  description                          call                                                   identifier
cases = {
    'site above tmax',                  @() quvo_fit([t 1.1], [y 0], 0, 1, 6),                 'quvo:fit:outsideDomain'
    'site below tmin',                  @() quvo_fit([-eps t], [0 y], 0, 1, 6),                'quvo:fit:outsideDomain'
    'NaN site',                         @() quvo_fit([t NaN], [y 0], 0, 1, 6, 1),              'quvo:fit:outsideDomain'
    'one sample too few',               @() quvo_fit(t, y(1:end-1), 0, 1, 6),                  'quvo:fit:sizeMismatch'
    'rows are not sites',               @() quvo_fit(t, [y; y].', 0, 1, 6),                    'quvo:fit:sizeMismatch'
    'NaN sample',                       @() quvo_fit(t, [NaN y(2:end)], 0, 1, 6),              'quvo:fit:badSamples'
    'complex samples',                  @() quvo_fit(t, y * 1i, 0, 1, 6),                      'quvo:fit:badSamples'
    'text sites',                       @() quvo_fit('abc', [1 2 3], 0, 1, 6),                 'quvo:fit:badSites'
    'empty domain',                     @() quvo_fit(t, y, 1, 1, 6),                           'quvo:fit:badDomain'
    'reversed domain',                  @() quvo_fit(t, y, 1, 0, 6),                           'quvo:fit:badDomain'
    'infinite domain',                  @() quvo_fit(t, y, 0, Inf, 6),                         'quvo:fit:badDomain'
    'three control points',             @() quvo_fit(t, y, 0, 1, 3),                           'quvo:fit:badNpts'
    'fractional npts',                  @() quvo_fit(t, y, 0, 1, 6.5),                         'quvo:fit:badNpts'
    'negative lambda',                  @() quvo_fit(t, y, 0, 1, 6, -1),                       'quvo:fit:badLambda'
    'NaN lambda',                       @() quvo_fit(t, y, 0, 1, 6, NaN),                      'quvo:fit:badLambda'
    'intervals without samples',        @() quvo_fit(t / 2, y, 0, 1, 7),                       'quvo:fit:underdetermined'
    'repeats, 5 distinct for 6 points', @() quvo_fit(repmat(0:0.25:1, 1, 4), 1:20, 0, 1, 6),   'quvo:fit:underdetermined'
    'sites only on knots',              @() quvo_fit(0:0.25:1, 1:5, 0, 1, 7),                  'quvo:fit:underdetermined'
    'last point rests on a knot site',  @() quvo_fit([1:7 9 10] / 12, 1:9, 0, 1, 9),           'quvo:fit:underdetermined'
    'one distinct site, smoothing',     @() quvo_fit([0.5 0.5], [1 2], 0, 1, 6, 1),            'quvo:fit:underdetermined'
    'no samples',                       @() quvo_fit([], [], 0, 1, 6),                         'quvo:fit:underdetermined'
};
for i = 1:size(cases, 1)
    [what, call, id] = cases{i, :};
    expect_error(call, id, what);
end
end

function expect_error(call, id, what)
try
    call();
catch err
    assert(strcmp(err.identifier, id), '%s: got "%s" (%s) instead of %s', ...
           what, err.identifier, err.message, id);
    return;
end
error('%s: no error, expected %s', what, id);
end

function t = golden(a, b, n)
t = a + (b - a) * mod((1:n) * 0.6180339887498949, 1);
end

function [x, w] = simpson_nodes(sp)
m = sp.npts - 3;
h = (sp.tmax - sp.tmin) / m;
k = 0:m - 1;
x = sp.tmin + h * [k; k + 0.5; k + 1];
x = min(x(:).', sp.tmax);
w = repmat(h / 6 * [1; 4; 1], 1, m);
w = w(:).';
end

function J = bending(sp, c)
% Integral of |s''|^2 over the domain, exact by Simpson's rule.
[x, w] = simpson_nodes(sp);
s2 = quvo_sample(sp, c, x, 2);
J = sum(w .* sum(s2.^2, 1));
end
