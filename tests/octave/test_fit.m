function test_fit()
% quvo_fit: recovery of known splines, the smoothing weight, weights,
% closed curves, the automatic weight and its report, near-degenerate data
% and extreme weights, the refusals.
recovers_known_splines();
smoothing_matches_normal_equations();
smoothing_trades_residual_for_roughness();
weights_weigh_the_residual();
closed_curves_join_smoothly();
gcv_minimises_its_score();
info_reports_the_fit();
degenerate_data_is_refused_or_fitted();
extreme_lambda_gives_the_limits();
penalty_ignores_where_the_domain_sits();
samples_scale_exactly();
argument_forms_fit_alike();
messages_tell_numbers_apart();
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
    'negative weight',                  @() quvo_fit(t, y, 0, 1, 6, 'Weights', [-1 ones(1, 39)]), 'quvo:fit:badWeights'
    'NaN weight',                       @() quvo_fit(t, y, 0, 1, 6, 'Weights', [NaN ones(1, 39)]), 'quvo:fit:badWeights'
    'infinite weight',                  @() quvo_fit(t, y, 0, 1, 6, 0, 'Weights', [Inf ones(1, 39)]), 'quvo:fit:badWeights'
    'one weight too few',               @() quvo_fit(t, y, 0, 1, 6, 'Weights', ones(1, 39)),   'quvo:fit:badWeights'
    'text weights',                     @() quvo_fit(t, y, 0, 1, 6, 'Weights', 'abc'),         'quvo:fit:badWeights'
    'weights leave 5 sites for 6',      @() quvo_fit(t, y, 0, 1, 6, 'Weights', [ones(1, 5) zeros(1, 35)]), 'quvo:fit:underdetermined'
    'all weights zero, smoothing',      @() quvo_fit(t, y, 0, 1, 6, 1, 'Weights', zeros(1, 40)), 'quvo:fit:underdetermined'
    'unknown option',                   @() quvo_fit(t, y, 0, 1, 6, 'Smooth', 1),              'quvo:fit:badOption'
    'option without value',             @() quvo_fit(t, y, 0, 1, 6, 0, 'Periodic'),            'quvo:fit:badOption'
    'Periodic not logical',             @() quvo_fit(t, y, 0, 1, 6, 'Periodic', 2),            'quvo:fit:badOption'
    'Periodic not scalar',              @() quvo_fit(t, y, 0, 1, 6, 'Periodic', [true true]),  'quvo:fit:badOption'
    'lambda text other than gcv',       @() quvo_fit(t, y, 0, 1, 6, 'auto'),                   'quvo:fit:badLambda'
    'misspelt gcv',                     @() quvo_fit(t, y, 0, 1, 6, 'gcvx'),                   'quvo:fit:badLambda'
    'misspelt gcv, then an option',     @() quvo_fit(t, y, 0, 1, 6, 'gcvx', 'Periodic', true), 'quvo:fit:badLambda'
    'logical lambda',                   @() quvo_fit(t, y, 0, 1, 6, true),                     'quvo:fit:badLambda'
    'option name without value',        @() quvo_fit(t, y, 0, 1, 6, 'Weights'),                'quvo:fit:badOption'
    'infinite lambda',                  @() quvo_fit(t, y, 0, 1, 6, Inf),                      'quvo:fit:badLambda'
    'periodic: infinite site',          @() quvo_fit([t Inf], [y 0], 0, 1, 6, 'Periodic', true), 'quvo:fit:outsideDomain'
    'periodic: 2 sites for 3 points',   @() quvo_fit([0.1 0.7], [1 2], 0, 1, 6, 'Periodic', true), 'quvo:fit:underdetermined'
    'gcv: 2 sites (a line fits them)',  @() quvo_fit([0.1 0.7], [1 2], 0, 1, 6, 'gcv'),        'quvo:fit:underdetermined'
    'NaN sample, smoothing',            @() quvo_fit(t, [y(1:end-1) NaN], 0, 1, 6, 1),         'quvo:fit:badSamples'
    'empty lambda',                     @() quvo_fit(t, y, 0, 1, 6, []),                       'quvo:fit:badLambda'
    'samples 1 x 1 x n for sites 1 x n', @() quvo_fit(t, reshape(y, 1, 1, 40), 0, 1, 6),        'quvo:fit:sizeMismatch'
    'sparse lambda',                    @() quvo_fit(t, y, 0, 1, 6, sparse(-1)),               'quvo:fit:badLambda'
};
for i = 1:size(cases, 1)
    [what, call, id] = cases{i, :};
    expect_error(call, id, what);
end
end

function weights_weigh_the_residual()
% The weighted fit equals a dense QR solve of the weighted problem; a
% weight of 0 drops a site, an integer weight k counts it k times.
t = golden(0, 2, 90);
y = [sin(3 * t); cos(2 * t)] + 0.1 * [sin(70 * t); cos(90 * t)];
w = 0.5 + mod((1:90) * 0.37, 1) * 3;
for lambda = [0, 1e-3]
    [~, c] = quvo_fit(t, y, 0, 2, 14, lambda, 'Weights', w);
    expect_close(c, dense_fit_reference(t, y, 0, 2, 14, lambda, w), 1e-10, ...
                 sprintf('weighted, lambda %g', lambda));
end
keep = mod(1:90, 3) ~= 0;
[~, c0] = quvo_fit(t, y, 0, 2, 14, 1e-4, 'Weights', double(keep));
[~, c1] = quvo_fit(t(keep), y(:, keep), 0, 2, 14, 1e-4);
expect_close(c0, c1, 1e-12, 'zero weights drop their sites');
k = 1 + mod(1:90, 3);
[~, c0] = quvo_fit(t, y, 0, 2, 14, 0, 'Weights', k);
[~, c1] = quvo_fit(repelem(t, k), repelem(y, 1, k), 0, 2, 14);
expect_close(c0, c1, 1e-12, 'integer weights repeat their sites');
% Scaling all weights and lambda together leaves the fit.
[~, c0] = quvo_fit(t, y, 0, 2, 14, 1e-3, 'Weights', w);
[~, c1] = quvo_fit(t, y, 0, 2, 14, 1e-3 * 1e200, 'Weights', w * 1e200);
expect_close(c0, c1, 1e-12, 'weights and lambda scaled by 1e200');
end

function closed_curves_join_smoothly()
% Closed fits: the last three control points repeat the first three
% exactly, value and derivatives 1 and 2 agree at both ends, sites wrap by
% whole periods, the fit is the dense QR solve of the wrapped problem, and
% as lambda grows it tends to the weighted mean.
%   valdim npts tmin tmax  sites                     lambda
cases = {
    2,   16,   0, 2*pi,  golden(0, 2*pi, 200),       1e-3
    3,   10,  -1,   1,   golden(-1, 1, 50),          0
    1,    7,   0,   1,   golden(0, 1, 12),           1e-2   % four free points
    1,    6,   0,   1,   golden(0, 1, 9),            0      % three: all border
    2,    5,   0,   1,   golden(0, 1, 9),            1e-2   % two, each reached twice
};
for i = 1:size(cases, 1)
    [valdim, npts, tmin, tmax, t, lambda] = cases{i, :};
    y = cos((1:valdim).' * (2 * pi * (t - tmin) / (tmax - tmin))) + 0.1 * sin(50 * t);
    [sp, c] = quvo_fit(t, y, tmin, tmax, npts, lambda, 'Periodic', true);
    assert(isequal(c(:, end-2:end), c(:, 1:3)), 'case %d: control points do not wrap', i);
    for dt = 0:2
        v = quvo_sample(sp, c, [tmin tmax], dt);
        assert(max(abs(v(:, 1) - v(:, 2))) <= 1e-12 * max(1, max(abs(v(:)))), ...
               'case %d: derivative %d differs at the ends', i, dt);
    end
    expect_close(c, closed_reference(t, y, sp, lambda), 1e-10, sprintf('case %d: dense reference', i));
    shift = (tmax - tmin) * (mod(1:numel(t), 5) - 2);
    [~, cw] = quvo_fit(t + shift, y, tmin, tmax, npts, lambda, 'Periodic', true);
    expect_close(cw, c, 1e-11, sprintf('case %d: sites moved by whole periods', i));
end
% 'gcv' on a closed curve: the fit at the chosen lambda, ends joined.
t = golden(0, 2*pi, 300);
y = [cos(t) + cos(2 * t); sin(t) - sin(2 * t)] + 0.02 * sin(97 * t);
[sp, c, info] = quvo_fit(t, y, 0, 2*pi, 40, 'gcv', 'Periodic', true);
[~, cfix] = quvo_fit(t, y, 0, 2*pi, 40, info.lambda, 'Periodic', true);
expect_close(c, cfix, 1e-12, 'closed curve: gcv is the fit at its lambda');
assert(info.edf > 1 && info.edf < 37 && isequal(c(:, end-2:end), c(:, 1:3)), 'closed gcv');
t = golden(0, 1, 30);
w = 1 + mod((1:30) * 0.7, 1);
y = [sin(9 * t); t];
[~, c] = quvo_fit(t, y, 0, 1, 12, 1e300, 'Periodic', true, 'Weights', w);
expect_close(c, repmat(y * w.' / sum(w), 1, 12), 1e-12, 'closed curve, lambda -> inf');
end

function gcv_minimises_its_score()
% 'gcv' lands on the minimum of the score that fixed weights report, and
% smooths a noisy curve better than both extremes.
t = golden(0, 1, 400);
truth = sin(2 * pi * t) + 0.5 * cos(5 * pi * t);
y = truth + 0.05 * sin(1e4 * t) .* cos(3e3 * t);
[sp, c, info] = quvo_fit(t, y, 0, 1, 150, 'gcv');
lambdas = info.lambda * 10 .^ (-2:0.25:2);
scores = zeros(size(lambdas));
for i = 1:numel(lambdas)
    [~, ~, fixed] = quvo_fit(t, y, 0, 1, 150, lambdas(i));
    scores(i) = fixed.gcv;
end
assert(info.gcv <= min(scores) * (1 + 1e-6), 'gcv score %g, grid minimum %g', info.gcv, min(scores));
err = @(cc) sqrt(mean((quvo_sample(sp, cc, t) - truth).^2));
[~, c0] = quvo_fit(t, y, 0, 1, 150, 0);
[~, cinf] = quvo_fit(t, y, 0, 1, 150, 1e6);
assert(err(c) < 0.75 * min(err(c0), err(cinf)), 'gcv error %g, lambda 0 %g, lambda 1e6 %g', ...
       err(c), err(c0), err(cinf));
end

function info_reports_the_fit()
% edf is trace(A) of the dense influence matrix, gcv and wrms follow from
% the residual at the sites, lambda is the one used.
t = golden(0, 3, 70);
y = [sin(2 * t); cos(t)] + 0.02 * [sin(80 * t); cos(60 * t)];
w = 1 + mod((1:70) * 0.41, 1);
npts = 11;
for lambda = [0, 1e-2]
    [sp, c, info] = quvo_fit(t, y, 0, 3, npts, lambda, 'Weights', w);
    B = full(quvo_basis(sp, t));
    [xs, ws] = simpson_nodes(sp);
    D = quvo_basis_ord(sp, xs, 2);
    R = full(D.' * diag(ws) * D);
    A = B * ((B.' * diag(w) * B + lambda * R) \ (B.' * diag(w)));
    r = y - quvo_sample(sp, c, t);
    rss = sum(w .* sum(r.^2, 1));
    n = numel(t);
    expect_close(info.edf, trace(A), 1e-10, sprintf('edf, lambda %g', lambda));
    expect_close(info.gcv, n * rss / (n - trace(A))^2, 1e-9, sprintf('gcv, lambda %g', lambda));
    expect_close(info.wrms, sqrt(rss / sum(w)), 1e-10, sprintf('wrms, lambda %g', lambda));
    assert(info.lambda == lambda && ischar(info.method) && info.condest >= 1, 'lambda, method');
end
% A weak penalty on 5 distinct sites interpolates them: edf 5, not the
% cancellation of the huge entries of the inverse it takes.
for lambda = [1e-20, 1e-28]
    [~, ~, info] = quvo_fit([0 .1 .5 .9 1], sin([0 .1 .5 .9 1]), 0, 1, 10, lambda);
    expect_close(info.edf, 5, 1e-9, sprintf('edf, lambda %g', lambda));
end
% Strong smoothing leaves the weighted line, edf 2, with weights far apart.
t = linspace(0, 1, 20);
for w1 = [1, 1e12, 1e16]
    w = ones(1, 20);
    w(1) = w1;
    [~, ~, info] = quvo_fit(t, sin(3 * t), 0, 1, 7, 1e17, 'Weights', w);
    expect_close(info.edf, 2, 1e-6, sprintf('edf, strong smoothing, w(1) = %g', w1));
end
t = [0 0.08984375 0.1796875 0.26953125 0.359375 0.44921875 0.54296875 0 0 1-eps/2 0 0.08984375];
[~, ~, info] = quvo_fit(t, [sin(t); cos(t)], 0, 1, 7, 1e17, 'Weights', [0 0 0 0 0 0 0 2^53 1 1 0.5 1]);
expect_close(info.edf, 2, 1e-6, 'edf, weights 2^53 and 1');
% Weights at the ends of the doubles: the chosen lambda stays a double.
[~, c, info] = quvo_fit([2 - eps 0.8984375], [-1 -1; 5 3], 0, 2, 4, 'gcv', 'Periodic', true, ...
                        'Weights', [realmax 1e-300]);
assert(info.lambda <= realmax, 'lambda %g', info.lambda);
expect_close(c, repmat([-1; 5], 1, 4), 1e-12, 'the heavy site decides');
% A plain fit projects onto its npts unknowns: edf is exactly npts, also
% where the factor's condition (3e7 here) would blur the sum.
t = [0 0.08984375 0.1796875 0.26953125 1 0 0 0 0 0 0.359375 0.51171875];
[~, ~, info] = quvo_fit(t, zeros(2, 12), 0, 1, 7, 0);
assert(info.edf == 7, 'edf of a plain fit %.17g', info.edf);
% A weight of realmax scales the others to subnormal rows: the fit, wrms
% and gcv stay finite (wrms = sqrt(sum w r^2 / sum w), dominated by the
% light sites' residuals over realmax).
t = [9.9999999999999982 1 1.80859375 2.6171875 3.42578125 4.234375 5.04296875 5.88671875 ...
     6.6953125 7.50390625 8.3125 9.12109375];
y = [1 0 1 5 4 6 1 2 0 3 2 3];
w = ones(1, 12);
w(2) = realmax;
[~, c, info] = quvo_fit(t, y, 1, 10, 4, 0, 'Weights', w, 'Periodic', true);
assert(all(abs(c) < 1e-300), 'the heavy site decides');
expect_close(info.wrms, sqrt(sum(y([1 3:12]).^2) / realmax), 1e-12, 'wrms, weight realmax');
assert(isfinite(info.gcv), 'gcv, weight realmax');
end

function degenerate_data_is_refused_or_fitted()
% Sites closer than rounding count as one: a fit they do not determine is
% refused, one they do stays within the data.
t21 = [(0:20) * 0.05, (0:20) / 20];
%  description                        call                                                       refused
cases = {
    'sites repeated up to rounding',  @() quvo_fit(t21, cos(3 * t21), 0, 1, 26),                 true
    'three sites within 2 eps',       @() quvo_fit([0 eps 2*eps 1], [0 1 2 3], 0, 1, 4),         true
    'last point only 1e-5 h in',      @() quvo_fit([0 .1 .2 .3 .5+1e-5], [0 1 0 1 0], 0, 1, 5), true
    'last point .01 h in: estimate 2.9e8', @() quvo_fit([0 .1 .2 .3 .505], [0 1 0 1 0], 0, 1, 5), true
    'two sites eps apart, smoothing', @() quvo_fit([0.5 0.5+eps], [1 1], 0, 1, 10, 1e-3),        true
    'same sites merged, determined',  @() quvo_fit(t21, cos(3 * t21), 0, 1, 12),                 false
    'repeats, weak smoothing',        @() quvo_fit(t21, cos(3 * t21), 0, 1, 26, 1e-28),          false
    'last point 1e-5 h in, weak smoothing', @() quvo_fit([0 .1 .2 .3 .5+1e-5], [0 1 0 1 0], 0, 1, 5, 1e-28), true
};
for i = 1:size(cases, 1)
    [what, call, refused] = cases{i, :};
    if refused
        expect_error(call, 'quvo:fit:underdetermined', what);
    else
        [sp, c] = call();
        s = quvo_sample(sp, c, linspace(0, 1, 1001));
        assert(max(abs(s)) < 1.1, '%s: the fit reaches %g', what, max(abs(s)));
    end
end
% No solver warning reaches the user on any of them.
lastwarn('');
for i = 1:size(cases, 1)
    try
        cases{i, 2}();
    catch
    end
end
assert(isempty(lastwarn()), 'a warning reached the user: %s', lastwarn());
% The bound itself: condition estimates of 2.9e8 (refused, above) and of
% 7.2e7, which fits and interpolates its five sites.
t = [0 .1 .2 .3 .508];
[sp, c, info] = quvo_fit(t, [0 1 0 1 0], 0, 1, 5);
assert(info.condest > 5e7 && info.condest < 1e8, 'condition estimate %g', info.condest);
expect_close(quvo_sample(sp, c, t), [0 1 0 1 0], 1e-6, 'estimate 7.2e7 interpolates');
% A hopeless npts is refused from the count alone.
expect_error(@() quvo_fit(golden(0, 1, 10), 1:10, 0, 1, 5e7), 'quvo:fit:underdetermined', ...
             '10 sites for 5e7 control points');
end

function extreme_lambda_gives_the_limits()
% lambda -> 0: the least-squares fit of least penalty (two sites: the line
% through them); lambda -> inf: the least-squares line; both at the
% extremes of the doubles, and on domains whose 1/h^2 overflows.
t = linspace(0, 1, 100);
yn = 1 + t + 0.1 * sin(37 * t);
p = polyfit(t, yn, 1);
tt = linspace(0, 1, 301);
%  sites         samples     npts  lambda     expected at tt
cases = {
    [0.2 0.8],   [0 1],      100,  1e-28,     (tt - 0.2) / 0.6
    [0.2 0.8],   [0 1],      100,  1e-60,     (tt - 0.2) / 0.6
    [0.2 0.8],   [0 1],      100,  realmin,   (tt - 0.2) / 0.6
    t,           1 + t,      20,   1e24,      1 + tt
    t,           1 + t,      20,   realmax,   1 + tt
    t,           yn,         20,   1e12,      polyval(p, tt)
    t,           yn,         20,   1e300,     polyval(p, tt)
    [0 0 0 .25 .25 .25], [1 2 3 4 5 9], 8, 1e-20, 2 + 16 * tt   % clusters: their means' line
    [0 0 0 .25 .25 .25], [1 2 3 4 5 9], 4, 1e-3,  2 + 16 * tt
};
for i = 1:size(cases, 1)
    [ti, yi, npts, lambda, expected] = cases{i, :};
    [sp, c] = quvo_fit(ti, yi, 0, 1, npts, lambda);
    expect_close(quvo_sample(sp, c, tt), expected, 1e-12, sprintf('case %d, lambda %g', i, lambda));
end
% 1/h^2 overflows: lambda 1 on [0, 1e-300] is infinite smoothing.
[sp, c] = quvo_fit(linspace(0, 1e-300, 8), 1:8, 0, 1e-300, 5, 1);
expect_close(quvo_sample(sp, c, linspace(0, 1e-300, 8)), 1:8, 1e-12, 'tiny domain');
expect_error(@() quvo_fit([-1e308 -6e307 -2e307 2e307 6e307 1e308], 1:6, -1e308, 1e308, 4), ...
             'quvo:fit:badDomain', 'width overflows');
end

function penalty_ignores_where_the_domain_sits()
% The same data on [0, 1000] and on [1e12, 1e12 + 1000] (sites exact in
% both) give the same bits, with or without the penalty.
t = (0:0.125:1000);
y = sin(t / 50) + 0.1 * cos(t);
for lambda = [0, 1e2]
    [~, c0] = quvo_fit(t, y, 0, 1000, 60, lambda);
    [~, c1] = quvo_fit(t + 1e12, y, 1e12, 1e12 + 1000, 60, lambda);
    assert(isequal(c0, c1), 'lambda %g: offset domain changes the fit', lambda);
end
end

function argument_forms_fit_alike()
% Plain double arguments and the same values in other forms (single
% sites, integer npts, unit weights given, sparse samples, a range of
% sites) give the same bits.
t = double(single(golden(0, 1, 40)));
y = [sin(3 * t); cos(t)];
for lambda = {0, 1e-3}
    [sp, c] = quvo_fit(t, y, 0, 1, 7, lambda{1});
    forms = {
        'single sites',  @() quvo_fit(single(t), y, 0, 1, 7, lambda{1})
        'int32 npts',    @() quvo_fit(t, y, 0, 1, int32(7), lambda{1})
        'unit weights',  @() quvo_fit(t, y, 0, 1, 7, lambda{1}, 'Weights', ones(1, 40))
        'sparse samples', @() quvo_fit(t, sparse(y), 0, 1, 7, lambda{1})
        'logical tmin',  @() quvo_fit(t, y, false, 1, 7, lambda{1})
        'Periodic 0',    @() quvo_fit(t, y, 0, 1, 7, lambda{1}, 'Periodic', 0)
        'sparse lambda', @() quvo_fit(t, y, 0, 1, 7, sparse(lambda{1}))
    };
    for i = 1:size(forms, 1)
        [sp2, c2] = forms{i, 2}();
        assert(isequal(c2, c) && isequal(sp2, sp), '%s, lambda %g', forms{i, 1}, lambda{1});
    end
    [~, c1] = quvo_fit(t, y, 0, 1, 7, lambda{1}, 'Periodic', 1);
    [~, c2] = quvo_fit(t, y, 0, 1, 7, lambda{1}, 'Periodic', true);
    assert(isequal(c1, c2), '''Periodic'', 1 against true, lambda %g', lambda{1});
end
end

function samples_scale_exactly()
% Samples near realmax or near realmin fit as the same samples near 1: the
% control points and wrms scale by the power of two exactly, lambda and
% edf stay, also where the squares of the samples leave the doubles.
% 80 sites go through one thread, 20000 through the team's shares.
for n = [80, 20000]
    t = golden(0, 1, n);
    y = [sin(5 * t); cos(3 * t)] + 0.05 * sin(90 * t);
    w = 1 + mod((1:n) * 0.37, 1);
    for lambda = {0, 1e-3, 'gcv'}
        [~, c0, i0] = quvo_fit(t, y, 0, 1, 12, lambda{1}, 'Weights', w);
        for k = [1020, -1000]
            what = sprintf('%d sites, lambda %s, samples times 2^%d', n, num2str(lambda{1}), k);
            [~, c, info] = quvo_fit(t, y * 2^k, 0, 1, 12, lambda{1}, 'Weights', w);
            assert(isequal(c, c0 * 2^k), '%s: control points', what);
            assert(info.wrms == i0.wrms * 2^k, '%s: wrms', what);
            assert(info.lambda == i0.lambda && info.edf == i0.edf, '%s: lambda, edf', what);
        end
    end
end
% Samples of realmax and -realmax side by side: a finite fit and wrms.
t = [0 realmin 1e-16 0.390625 0.703125 1];
[~, c, info] = quvo_fit(t, [-realmax 0 realmax 0 0.5 0], 0, 1, 6, 1);
assert(all(isfinite(c)) && isfinite(info.wrms) && info.wrms > 1e307, 'samples of realmax');
end

function messages_tell_numbers_apart()
t = 1e9 + (0:80) * 1e-7;
try
    quvo_fit(t, 1:81, 1e9, 1e9 + 7e-6, 10);
    error('no error');
catch err
    expected = 'Site t(72) = 1000000000.0000072 lies outside the domain [1e+09, 1000000000.000007]';
    assert(strncmp(err.message, expected, numel(expected)), 'message: %s', err.message);
end
% A site a rounding step below tmax is inside: (t - tmin) / h rounds to
% the interval count, and the site ends the last interval.
t = [linspace(0, 1, 20), 1 - eps / 2];
[sp, c] = quvo_fit(t, sin(t), 0, 1, 6);
expect_close(quvo_sample(sp, c, t), sin(t), 1e-3, 'site just below tmax');
% The least determined control point's stretch: with no site there, the
% message says so instead of blaming too few distinct ones.
%  sites                 npts  weights                 says
cases = {
    linspace(0, 0.2, 30), 12,   [],                     'no site lies there'
    linspace(0, 0.2, 30), 12,   [ones(1, 29) 0],        'no site of positive weight lies there'
    [0 .1 .2 .3 .505],    5,    [],                     'too few distinct sites there'
};
for i = 1:rows(cases)
    [ti, npts, wi, says] = cases{i, :};
    options = {};
    if !isempty(wi)
        options = {'Weights', wi};
    end
    try
        quvo_fit(ti, sin(ti), 0, 1, npts, 0, options{:});
        error('case %d: no error', i);
    catch err
        assert(!isempty(strfind(err.message, [': ' says])), 'case %d: %s', i, err.message);
    end
end
% A scalar spline takes samples shaped like a matrix of sites.
t = reshape(golden(0, 1, 12), 3, 4);
[sp, c] = quvo_fit(t, sin(t), 0, 1, 5);
[~, c1] = quvo_fit(t(:).', sin(t(:).'), 0, 1, 5);
assert(isequal(c, c1) && sp.valdim == 1, 'samples shaped like t');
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

function c = closed_reference(t, y, sp, lambda)
% Dense normal equations of the wrapped problem: control point j is free
% point mod(j - 1, m) + 1, so folding the columns of the open collocation
% and penalty matrices gives the closed ones; sites wrap into the period.
m = sp.npts - 3;
P = sparse(1:sp.npts, mod(0:sp.npts - 1, m) + 1, 1, sp.npts, m);
B = quvo_basis(sp, sp.tmin + mod(t - sp.tmin, sp.tmax - sp.tmin)) * P;
[xs, ws] = simpson_nodes(sp);
D = quvo_basis_ord(sp, xs, 2) * P;
R = D.' * spdiags(ws(:), 0, numel(ws), numel(ws)) * D;
c = full((B.' * B + lambda * R) \ (B.' * y.')).';
c = c(:, mod(0:sp.npts - 1, m) + 1);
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
