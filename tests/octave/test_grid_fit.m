function test_grid_fit()
% quvo_grid_fit and its engine: the normal equations against the
% collocation matrix, gridded fits against the dense Kronecker solve,
% scattered fits against a dense solve with the energy from numerical
% integration, the automatic lambda and the trace estimate, the refusals.
normal_equations_match_the_collocation_matrix();
gridded_fits_match_the_dense_solve();
scattered_fits_match_the_dense_solve();
energy_leaves_linear_functions_free();
gcv_minimises_its_score();
trace_estimate_tracks_the_exact_trace();
refuses_bad_input();
engine_refusals();
engine_solve_steps();
end

function normal_equations_match_the_collocation_matrix()
% N = B'WB and b = B'WY for d = 1 to 4, exactly symmetric, with points on
% the knots and both ends, weights of 0, single points, and the pattern of
% all pairs of control points within 3 of each other on every axis.
%   npts          valdim  weights  single
cases = {
    9,            2,      true,    false
    [5 6],        1,      false,   false
    [6 4 7],      3,      true,    true
    [4 5 4 6],    1,      true,    false
};
for i = 1:size(cases, 1)
    [npts, valdim, weighted, single_points] = cases{i, :};
    d = numel(npts);
    sp = struct('tmin', -(1:d), 'tmax', (1:d) + 0.5, 'npts', npts, 'valdim', valdim);
    m = 700;
    X = sp.tmin(:) + (sp.tmax(:) - sp.tmin(:)) .* mod((1:m) .* sqrt([2; 3; 5; 7](1:d)), 1);
    X(:, 1) = sp.tmin(:);                    % a corner
    X(:, 2) = sp.tmax(:);                    % the opposite one
    X(1, 3) = sp.tmin(1) + (sp.tmax(1) - sp.tmin(1)) / (npts(1) - 3);  % on a knot
    if single_points
        X = single(X);
    end
    Y = cos((1:valdim).' * (1:m) / 17);
    if weighted
        w = 0.5 + mod((1:m) * 0.618, 1);
        w(5:9) = 0;
    else
        w = [];
    end
    [N, b, status] = quvo_grid_fit_engine(sp, X, Y, w);
    B = quvo_grid_basis(sp, double(X));
    if isempty(w)
        W = speye(m);
    else
        W = spdiags(w(:), 0, m, m);
    end
    Nref = B.' * W * B;
    bref = B.' * W * Y.';
    assert(isequal(N, N.'), 'case %d: not exactly symmetric', i);
    assert(max(abs(N(:) - Nref(:))) <= 1e-13 * max(abs(Nref(:))), 'case %d: N differs from B''WB', i);
    assert(max(abs(b(:) - bref(:))) <= 1e-13 * max(abs(bref(:))), 'case %d: b differs from B''WY', i);
    assert(isequal(status, [0 0 m - 5 * weighted]), 'case %d: status %s', i, mat2str(status));
    % The stored pattern: every pair within 3 on every axis, zeros kept.
    idx = cell(1, d);
    [idx{:}] = ind2sub(npts, (1:prod(npts)).');
    near = true(prod(npts));
    for j = 1:d
        near = near & abs(idx{j} - idx{j}.') <= 3;
    end
    [r, c] = find(N);
    assert(all(near(sub2ind(size(near), r, c))), 'case %d: entries outside the pattern', i);
    assert(nzmax(N) == nnz(near), 'case %d: %d stored entries for a pattern of %d', i, nzmax(N), nnz(near));
end
% Sites in any order give the same matrix up to rounding, and the same
% order gives the same bits on a second call.
sp = struct('tmin', [0 0], 'tmax', [1 1], 'npts', [12 9], 'valdim', 1);
X = rand(2, 20000);
y = sin(7 * X(1, :)) .* X(2, :);
[N1, b1] = quvo_grid_fit_engine(sp, X, y, []);
[N2, b2] = quvo_grid_fit_engine(sp, X, y, []);
assert(isequal(N1, N2) && isequal(b1, b2), 'a second call differs');
p = randperm(20000);
[N3, b3] = quvo_grid_fit_engine(sp, X(:, p), y(p), []);
assert(max(abs(N3(:) - N1(:))) <= 1e-12 * max(abs(N1(:))), 'the order of the points changes N');
assert(max(abs(b3 - b1)) <= 1e-12 * max(abs(b1)), 'the order of the points changes b');
end

function gridded_fits_match_the_dense_solve()
% The separable fit is the Kronecker solve: with lambda = 0 the weighted
% least-squares fit on the whole grid (against the dense normal equations
% of quvo_grid_basis), with lambda(j) > 0 the product of the axes' 1-D
% smoothers (B_j'W_jB_j + lambda_j R_j) \ B_j'W_j.
%  npts       sizes         valdim  lambda           weights  leading
cases = {
    [6 5],    [30 25],      1,      [0 0],           false,   false
    [7 6],    [20 33],      2,      [0 0],           true,    true
    [5 6 4],  [9 11 8],     1,      [0 0 0],         true,    false
    [6 5],    [30 25],      1,      [1e-3 1e-1],     true,    false
    [5 4 5],  [12 7 10],    2,      [1e-2 0 1],      false,   true
};
for i = 1:size(cases, 1)
    [npts, n, valdim, lambda, weighted, leading] = cases{i, :};
    d = numel(npts);
    tmin = -(1:d) / 2;
    tmax = 1:d;
    X = cell(1, d);
    W = cell(1, d);
    for j = 1:d
        X{j} = tmin(j) + (tmax(j) - tmin(j)) * sort(mod((1:n(j)) * 0.618 + 0.1 * j, 1));
        X{j}([1 end]) = [tmin(j) tmax(j)];
        if weighted
            W{j} = 0.5 + mod((1:n(j)) * 0.37, 1);
        else
            W{j} = [];
        end
    end
    pts = cell(1, d);
    [pts{:}] = ndgrid(X{:});
    Y = zeros([valdim n]);
    for k = 1:valdim
        v = 1;
        for j = 1:d
            v = v .* cos(k * j * pts{j});
        end
        Y(k, :) = v(:).';
    end
    if ~leading
        Y = reshape(Y, n);
    end
    if weighted
        [sp, c, info] = quvo_grid_fit(X, Y, tmin, tmax, npts, lambda, 'Weights', W);
    else
        [sp, c, info] = quvo_grid_fit(X, Y, tmin, tmax, npts, lambda);
    end
    % The dense Kronecker solve.
    M = 1;
    for j = 1:d
        s1 = struct('tmin', tmin(j), 'tmax', tmax(j), 'npts', npts(j), 'valdim', 1);
        Bj = full(quvo_basis(s1, X{j}));
        if weighted
            Wj = diag(W{j});
        else
            Wj = eye(n(j));
        end
        Aj = (Bj.' * Wj * Bj + lambda(j) * second_derivative_gram(s1)) \ (Bj.' * Wj);
        M = kron(Aj, M);
    end
    cref = reshape(Y, valdim, []) * M.';
    if leading
        expect_size = [valdim npts];
    else
        expect_size = npts;
    end
    assert(isequal(size(c), expect_size), 'case %d: control points %s', i, mat2str(size(c)));
    err = max(abs(reshape(c, valdim, []) - cref)(:)) / max(abs(cref(:)));
    assert(err < 1e-11, 'case %d: off the dense solve by %g', i, err);
    assert(isequal(sp.npts, npts) && sp.valdim == valdim, 'case %d: structure', i);
    assert(isequal(info.lambda, lambda), 'case %d: info.lambda', i);
    if all(lambda == 0)
        assert(abs(info.edf - prod(npts)) < 1e-8 * prod(npts), 'case %d: edf %g', i, info.edf);
    end
    r = reshape(Y, valdim, []) - cref * kron_basis(tmin, tmax, npts, X).';
    if weighted
        wg = 1;
        for j = 1:d
            wg = kron(W{j}(:), wg);
        end
    else
        wg = ones(prod(n), 1);
    end
    rss = sum(wg.' .* sum(r .^ 2, 1));
    assert(abs(info.rss - rss) <= 1e-8 * rss + 1e-20, 'case %d: rss %g, expected %g', i, info.rss, rss);
end
end

function scattered_fits_match_the_dense_solve()
% (B'WB + lambda E) c = B'WY with E built here by 5-point Gauss quadrature
% of the second partials that quvo_grid_sample gives for each control
% point alone: the energy of the fit is the thin-plate one, exactly.
%  npts        valdim  lambda   weighted  m
cases = {
    [6 5],     2,      0,       true,     400
    [6 5],     1,      1e-3,    false,    400
    [7 5],     1,      1,       true,     60     % fewer points than control points
    [5 4 5],   1,      0,       false,    800
    [4 5 4],   2,      1e-2,    true,     300
};
for i = 1:size(cases, 1)
    [npts, valdim, lambda, weighted, m] = cases{i, :};
    d = numel(npts);
    tmin = -(1:d);
    tmax = (1:d) / 2 + 1;
    X = tmin(:) + (tmax(:) - tmin(:)) .* mod((1:m) .* sqrt([2; 3; 5](1:d)) + 0.25, 1);
    Y = zeros(valdim, m);
    for k = 1:valdim
        Y(k, :) = sin(k * X(1, :)) .* cos(X(2, :)) + 0.01 * sin(50 * sum(X, 1));
    end
    if weighted
        w = 0.25 + mod((1:m) * 0.618, 1);
        [~, c, info] = quvo_grid_fit(X, Y, tmin, tmax, npts, lambda, 'Weights', w);
    else
        w = ones(1, m);
        [~, c, info] = quvo_grid_fit(X, Y, tmin, tmax, npts, lambda);
    end
    sp = struct('tmin', tmin, 'tmax', tmax, 'npts', npts, 'valdim', 1);
    B = quvo_grid_basis(sp, X);
    E = energy_by_quadrature(sp);
    % The engine's energy matrix itself: the integral, exactly symmetric.
    [~, ~, ~, Eng] = quvo_grid_fit_engine(sp, X, Y(1, :), []);
    assert(isequal(Eng, Eng.'), 'case %d: E not exactly symmetric', i);
    err = max(abs(Eng(:) - E(:))) / max(abs(E(:)));
    assert(err < 1e-12, 'case %d: E off the quadrature by %g', i, err);
    cref = (full(B.' * diag(w) * B) + lambda * E) \ (B.' * diag(w) * Y.');
    err = max(abs(reshape(c, valdim, []).' - cref)(:)) / max(abs(cref(:)));
    assert(err < 1e-9, 'case %d: off the dense solve by %g', i, err);
    r = Y - cref.' * B.';
    rss = sum(w .* sum(r .^ 2, 1));
    assert(abs(info.rss - rss) <= 1e-8 * rss, 'case %d: rss', i);
    A = B * ((full(B.' * diag(w) * B) + lambda * E) \ (B.' * diag(w)));
    assert(abs(info.edf - trace(A)) < 1e-8 * trace(A), 'case %d: edf %g, expected %g', i, ...
           info.edf, trace(A));
    assert(info.lambda == lambda, 'case %d: info.lambda', i);
end
end

function energy_leaves_linear_functions_free()
% A linear function has no energy: however large lambda, samples of one
% are fitted exactly, even where the points leave control points without
% data; and a quadratic is bent toward the plane of least squares.
X = [mod((1:300) * 0.618, 1); mod((1:300) * 0.414, 1) / 2];   % the upper half empty
y = 2 + 3 * X(1, :) - X(2, :);
for lambda = [1e-6 1 1e6]
    [sp, c] = quvo_grid_fit(X, y, [0 0], [1 1], [8 8], lambda);
    v = quvo_grid_sample(sp, c, {linspace(0, 1, 9), linspace(0, 1, 9)});
    [a, b] = ndgrid(linspace(0, 1, 9));
    err = max(abs(v(:) - (2 + 3 * a(:) - b(:))));
    assert(err < 1e-7, 'lambda %g: a plane is off by %g', lambda, err);
end
X3 = [X; mod((1:300) * 0.732, 1)];
[sp, c] = quvo_grid_fit(X3, X3(3, :) - X3(1, :), [0 0 0], [1 1 1], [5 5 5], 1e3);
err = max(abs(quvo_grid_sample(sp, c, [0.9 0.9 0.1; 0.1 0.9 0.95; 0.5 0.2 0.7]) - [-0.4 -0.7 0.6]));
assert(err < 1e-8, '3-D: a linear function is off by %g', err);
q = X(1, :) .^ 2;
[~, ~, soft] = quvo_grid_fit(X, q, [0 0], [1 1], [8 8], 1e-6);
[~, ~, stiff] = quvo_grid_fit(X, q, [0 0], [1 1], [8 8], 1e6);
plane = [ones(1, 300); X] .' \ q.';
rss_plane = sum((q.' - [ones(1, 300); X].' * plane) .^ 2);
assert(soft.rss < 1e-6 * rss_plane && abs(stiff.rss - rss_plane) < 1e-3 * rss_plane, ...
       'the quadratic: rss %g (soft), %g (stiff), plane %g', soft.rss, stiff.rss, rss_plane);
assert(abs(stiff.edf - 3) < 0.01, 'edf of the stiff fit %g, expected 3', stiff.edf);
end

function gcv_minimises_its_score()
% The chosen lambda scores no worse than lambdas around it; the call is
% reproducible, bit for bit.
X = [mod((1:2000) * 0.618, 1); mod((1:2000) * 0.414, 1)];
y = sin(4 * X(1, :)) .* X(2, :) + 0.05 * sin(977 * (1:2000));
[sp, c, info] = quvo_grid_fit(X, y, [0 0], [1 1], [12 12], 'gcv');
[~, c2, info2] = quvo_grid_fit(X, y, [0 0], [1 1], [12 12], 'gcv');
assert(isequal(c, c2) && isequal(info, info2), 'two calls differ');
assert(info.lambda > 0 && isfinite(info.gcv), 'lambda %g, score %g', info.lambda, info.gcv);
for f = [1/4 4 1e-3 1e3]
    [~, ~, other] = quvo_grid_fit(X, y, [0 0], [1 1], [12 12], info.lambda * f);
    assert(info.gcv <= other.gcv * (1 + 1e-3), 'lambda x %g scores %g, below %g', f, other.gcv, info.gcv);
end
% The noise is 0.05: the fit should leave about that much.
assert(abs(info.wrms / (0.05 / sqrt(2)) - 1) < 0.2, 'wrms %g for noise %g', info.wrms, 0.05 / sqrt(2));
% 3-D runs the same way.
X3 = [X; mod((1:2000) * 0.732, 1)];
[~, ~, info3] = quvo_grid_fit(X3, y + X3(3, :), [0 0 0], [1 1 1], [6 6 6], 'gcv');
assert(info3.lambda > 0 && info3.edf > 4 && info3.edf < 216, 'edf %g', info3.edf);
end

function trace_estimate_tracks_the_exact_trace()
% The 16-probe estimate (the linear functions, which A keeps, counted
% exactly) against the exact trace on a small grid, over lambdas from
% almost none to dominant smoothing, within 5 % (2 % seen; 27 % at lambda
% 10 with the probes not deflated); the same numbers each time.
X = [mod((1:1500) * 0.618, 1); mod((1:1500) * 0.414, 1)];
y = cos(3 * X(1, :)) + X(2, :);
worst = 0;
for lambda = [1e-8 1e-5 1e-3 1e-1 10]
    [~, ~, exact] = quvo_grid_fit(X, y, [0 0], [1 1], [14 12], lambda, 'Trace', 'exact');
    [~, ~, est] = quvo_grid_fit(X, y, [0 0], [1 1], [14 12], lambda, 'Trace', 'estimate');
    [~, ~, again] = quvo_grid_fit(X, y, [0 0], [1 1], [14 12], lambda, 'Trace', 'estimate');
    assert(isequal(est, again), 'the estimate is not reproducible');
    assert(strcmp(exact.trace, 'exact') && strncmp(est.trace, 'estimated', 9), 'trace names');
    worst = max(worst, abs(est.edf - exact.edf) / exact.edf);
end
assert(worst < 0.05, 'the estimate is off the exact trace by %g relative', worst);
end

function refuses_bad_input()
X = [mod((1:200) * 0.618, 1); mod((1:200) * 0.414, 1)];
y = X(1, :);
ax = {linspace(0, 1, 20), linspace(0, 1, 15)};
img = rand(20, 15);
%  description                          call                                                               identifier           fragment
cases = {
    '1-D',                              @() quvo_grid_fit(X(1, :), y, 0, 1, 6),                            'quvo:fit:badDims',  'use quvo_fit'
    '4-D',                              @() quvo_grid_fit([X; X], y, [0 0 0 0], [1 1 1 1], [5 5 5 5]),     'quvo:fit:badDims',  'tmin has 4'
    'reversed domain',                  @() quvo_grid_fit(X, y, [0 1], [1 0], [6 6]),                      'quvo:fit:badDomain', 'tmin < tmax'
    'one bound short',                  @() quvo_grid_fit(X, y, [0 0], 1, [6 6]),                          'quvo:fit:badDomain', '2 finite'
    'npts one short',                   @() quvo_grid_fit(X, y, [0 0], [1 1], 6),                          'quvo:fit:badNpts',  'one per axis'
    'npts 3',                           @() quvo_grid_fit(X, y, [0 0], [1 1], [6 3]),                      'quvo:fit:badNpts',  'between 4'
    'points of 3 rows for 2 axes',      @() quvo_grid_fit([X; X(1, :)], y, [0 0], [1 1], [6 6]),           'quvo:fit:badSites', '2 x m'
    'one sample short',                 @() quvo_grid_fit(X, y(2:end), [0 0], [1 1], [6 6]),               'quvo:fit:sizeMismatch', 'valdim x 200'
    'NaN sample',                       @() quvo_grid_fit(X, [NaN y(2:end)], [0 0], [1 1], [6 6]),         'quvo:fit:badSamples', 'point 1 is not'
    'point outside',                    @() quvo_grid_fit([X [0.5; 1.5]], [y 0], [0 0], [1 1], [6 6]),     'quvo:fit:outsideDomain', 'X(:, 201) = [0.5, 1.5]'
    'NaN coordinate',                   @() quvo_grid_fit([X [NaN; 0]], [y 0], [0 0], [1 1], [6 6]),       'quvo:fit:outsideDomain', '(1 of 201 points do)'
    'negative weight',                  @() quvo_grid_fit(X, y, [0 0], [1 1], [6 6], 'Weights', [1 -1 ones(1, 198)]), 'quvo:fit:badWeights', 'w(2) = -1'
    'weights one short',                @() quvo_grid_fit(X, y, [0 0], [1 1], [6 6], 'Weights', ones(1, 199)), 'quvo:fit:badWeights', 'one weight per point (200)'
    'negative lambda',                  @() quvo_grid_fit(X, y, [0 0], [1 1], [6 6], -1),                  'quvo:fit:badLambda', 'at least 0'
    'lambda per axis, scattered',       @() quvo_grid_fit(X, y, [0 0], [1 1], [6 6], [1 1]),               'quvo:fit:badLambda', 'scalar'
    'logical lambda',                   @() quvo_grid_fit(X, y, [0 0], [1 1], [6 6], true),                'quvo:fit:badLambda', 'logical'
    'unknown option',                   @() quvo_grid_fit(X, y, [0 0], [1 1], [6 6], 'Smooth', 1),         'quvo:fit:badOption', 'Unknown option ''Smooth'''
    'unknown trace',                    @() quvo_grid_fit(X, y, [0 0], [1 1], [6 6], 1, 'Trace', 'fast'),  'quvo:fit:badOption', '''Trace'' must be'
    'fewer points than control points', @() quvo_grid_fit(X(:, 1:30), y(1:30), [0 0], [1 1], [6 6]),       'quvo:fit:underdetermined', '30 points of positive weight for 36 control points'
    'control points without data',      @() quvo_grid_fit(X / 2, y, [0 0], [1 1], [9 9]),                  'quvo:fit:underdetermined', '45 of 81 control points have no point'
    'weights leave a gap',              @() quvo_grid_fit(X, y, [0 0], [1 1], [6 6], 'Weights', X(1, :) < 0.5), 'quvo:fit:underdetermined', 'of 36 control points have no point'
    'points on a line, lambda 0',       @() quvo_grid_fit([X(1, :); X(1, :)], y, [0 0], [1 1], [4 4]),     'quvo:fit:underdetermined', 'The samples do not determine the control points'
    'points on a line, smoothing',      @() quvo_grid_fit([X(1, :); X(1, :)], y, [0 0], [1 1], [5 5], 1),  'quvo:fit:underdetermined', 'lie on a line'
    'no samples',                       @() quvo_grid_fit(zeros(2, 0), [], [0 0], [1 1], [5 5]),          'quvo:fit:underdetermined', '0 points of positive weight for 25'
    'two points, smoothing',            @() quvo_grid_fit(X(:, 1:2), y(1:2), [0 0], [1 1], [5 5], 1),      'quvo:fit:underdetermined', 'needs 3 points'
    'three points, gcv',                @() quvo_grid_fit(X(:, 1:3), y(1:3), [0 0], [1 1], [5 5], 'gcv'),  'quvo:fit:underdetermined', 'needs 4 points'
    'grid: gcv',                        @() quvo_grid_fit(ax, img, [0 0], [1 1], [6 6], 'gcv'),            'quvo:fit:badLambda', 'scattered samples'
    'grid: three lambdas',              @() quvo_grid_fit(ax, img, [0 0], [1 1], [6 6], [1 1 1]),          'quvo:fit:badLambda', 'one per axis (2)'
    'grid: one axis short',             @() quvo_grid_fit(ax(1), img, [0 0], [1 1], [6 6]),                'quvo:fit:badSites', 'cell of 2 axes'
    'grid: samples transposed',         @() quvo_grid_fit(ax, img.', [0 0], [1 1], [6 6]),                 'quvo:fit:sizeMismatch', 'valdim x 20x15'
    'grid: coordinate outside',         @() quvo_grid_fit({[ax{1} 2], ax{2}}, [img; img(1, :)], [0 0], [1 1], [6 6]), 'quvo:fit:outsideDomain', 'X{1}(21) = 2'
    'grid: weights not per axis',       @() quvo_grid_fit(ax, img, [0 0], [1 1], [6 6], 'Weights', ones(20, 15)), 'quvo:fit:badWeights', 'per-axis'
    'grid: axis weight short',          @() quvo_grid_fit(ax, img, [0 0], [1 1], [6 6], 'Weights', {[], ones(1, 14)}), 'quvo:fit:badWeights', 'W{2}'
    'grid: too few along axis 2',       @() quvo_grid_fit(ax, img, [0 0], [1 1], [6 18]),                  'quvo:fit:underdetermined', 'Along axis 2 (X{2}): The samples do not determine'
};
failures = {};
for i = 1:size(cases, 1)
    [label, fn, id, fragment] = cases{i, :};
    try
        fn();
        failures{end + 1} = sprintf('%s: the call succeeded', label); %#ok<AGROW>
    catch err
        if ~strcmp(err.identifier, id) || isempty(strfind(err.message, fragment))
            failures{end + 1} = sprintf('%s: got %s "%s"', label, err.identifier, err.message); %#ok<AGROW>
        end
    end
end
img2 = img;
img2(3, 4) = Inf;
try
    quvo_grid_fit(ax, img2, [0 0], [1 1], [6 6]);
    failures{end + 1} = 'grid: Inf sample: the call succeeded';
catch err
    if ~strcmp(err.identifier, 'quvo:fit:badSamples') || isempty(strfind(err.message, 'sample 63'))
        failures{end + 1} = sprintf('grid: Inf sample: got %s "%s"', err.identifier, err.message);
    end
end
if ~isempty(failures)
    error('%d refusals wrong:\n%s', numel(failures), strjoin(failures, "\n"));
end
end

function engine_refusals()
sp = struct('tmin', [0 0], 'tmax', [1 1], 'npts', [5 6], 'valdim', 2);
X = [0.5 0.2 0.9; 0.1 0.3 1];
Y = ones(2, 3);
e = 'quvo_grid_fit_engine';
cases = {
    'one input',         1, @() quvo_grid_fit_engine(sp),                         'Two, three or four input arguments are required.'
    'five inputs',       2, @() quvo_grid_fit_engine(sp, X, Y, [], 1),            'Two, three or four input arguments are required.'
    'one output',        1, @() quvo_grid_fit_engine(sp, X, Y, []),               'Two to four output arguments are required.'
    'five outputs',      5, @() quvo_grid_fit_engine(sp, X, Y, []),               'Two to four output arguments are required.'
    'npts 3',            2, @() quvo_grid_fit_engine(setfield(sp, 'npts', [3 6]), X, Y, []), 'Value npts must be at least 4 on every axis.'
    'valdim 0',          2, @() quvo_grid_fit_engine(setfield(sp, 'valdim', 0), X, zeros(0, 3), []), 'Value valdim must be at least 1.'
    'reversed domain',   2, @() quvo_grid_fit_engine(setfield(sp, 'tmax', [1 -1]), X, Y, []), 'The spline definition domain must have tmin < tmax and a finite width tmax - tmin.'
    'samples short',     2, @() quvo_grid_fit_engine(sp, X, Y(:, 1:2), []),       'The samples must be a full real double matrix of size (2 x 3).'
    'single samples',    2, @() quvo_grid_fit_engine(sp, X, single(Y), []),       'The samples must be a full real double matrix of size (2 x 3).'
    'weights short',     2, @() quvo_grid_fit_engine(sp, X, Y, [1 1]),            'The weights must be [] or a full real double array of 3 elements.'
    'point outside',     2, @() quvo_grid_fit_engine(sp, X + 0.5, Y, []),         'A point was outside of the spline definition domain.'
    'NaN sample',        2, @() quvo_grid_fit_engine(sp, X, [Y(:, 1:2) [1; NaN]], []), 'The samples must be finite.'
    'negative weight',   2, @() quvo_grid_fit_engine(sp, X, Y, [1 -1 1]),         'The weights must be finite and at least 0.'
};
check_error_table(e, cases);
% With a third output the data's refusals come back in the status, the
% first offending point named; the matrix is then empty.
[N, b, status] = quvo_grid_fit_engine(sp, [X [2; 0] [0; 2]], ones(2, 5), []);
assert(isequal(status, [1 4 5]) && nnz(N) == 0 && ~any(b(:)), 'outside: status %s', mat2str(status));
[~, ~, status] = quvo_grid_fit_engine(sp, X, [1 1 1; 1 Inf NaN], [1 0 1]);
assert(isequal(status, [2 2 2]), 'samples: status %s', mat2str(status));
[~, ~, status] = quvo_grid_fit_engine(sp, X, Y, [1 0 Inf]);
assert(isequal(status, [3 3 2]), 'weights: status %s', mat2str(status));
end

function engine_solve_steps()
% N + lambda E and the solves with chol's factor: the bits of the host's
% own N + lambda * E and R \ (R' \ b), whatever the number of right-hand
% sides (the engine takes them four at a time on its team); their refusals.
sp = struct('tmin', [0 0], 'tmax', [1 2], 'npts', [7 9], 'valdim', 1);
X = [mod((1:400) * sqrt(2), 1); 2 * mod((1:400) * sqrt(3), 1)];
[G, b, ~, E] = quvo_grid_fit_engine(sp, X, sin(X(1, :) + X(2, :)), []);
for lambda = [0 1e-3 2.5]
    assert(isequal(quvo_grid_fit_engine(G, E, lambda), G + lambda * E), 'N + %g E', lambda);
end
N = G + 1e-3 * E;
R = chol(N);
B = cos((1:63)' * (1:9));
for k = [0 1 3 4 9]
    expect_same(quvo_grid_fit_engine(R, B(:, 1:k)), R \ (R' \ B(:, 1:k)), sprintf('%d right-hand sides', k));
end
expect_same(quvo_grid_fit_engine(sparse(0, 0), zeros(0, 2)), zeros(0, 2), 'an empty system');
L = R';
Z = R;
Z(5, 5) = 0;
H = R;
H(9, 4) = 1;
e = 'quvo_grid_fit_engine';
check_error_table(e, {
    'N full',            1, @() quvo_grid_fit_engine(full(G), E, 1),              'Value N must be a real double sparse square matrix.'
    'E not square',      1, @() quvo_grid_fit_engine(G, E(:, 1:end - 1), 1),      'Value E must be a real double sparse square matrix.'
    'other pattern',     1, @() quvo_grid_fit_engine(G, speye(63), 1),            'Values N and E must have the same size and pattern.'
    'other size',        1, @() quvo_grid_fit_engine(G, E(1:62, 1:62), 1),        'Values N and E must have the same size and pattern.'
    'lambda negative',   1, @() quvo_grid_fit_engine(G, E, -1),                   'Value lambda must be a finite real number of at least 0.'
    'lambda Inf',        1, @() quvo_grid_fit_engine(G, E, Inf),                  'Value lambda must be a finite real number of at least 0.'
    'lambda a row',      1, @() quvo_grid_fit_engine(G, E, [1 2]),                'Value lambda must be a finite real number of at least 0.'
    'two outputs',       2, @() quvo_grid_fit_engine(G, E, 1),                    'One output argument is required.'
    'factor full',       1, @() quvo_grid_fit_engine(full(R), B),                 'Value R must be a real double sparse square matrix.'
    'factor lower',      1, @() quvo_grid_fit_engine(L, B),                       'The factor must be upper triangular with a finite nonzero diagonal.'
    'zero pivot',        1, @() quvo_grid_fit_engine(Z, B),                       'The factor must be upper triangular with a finite nonzero diagonal.'
    'entry below',       1, @() quvo_grid_fit_engine(H, B),                       'The factor must be upper triangular with a finite nonzero diagonal.'
    'b short',           1, @() quvo_grid_fit_engine(R, B(1:62, :)),              'The right-hand sides must be a full real double matrix of 63 rows.'
    'b sparse',          1, @() quvo_grid_fit_engine(R, sparse(B)),               'The right-hand sides must be a full real double matrix of 63 rows.'
    'b single',          1, @() quvo_grid_fit_engine(R, single(B)),               'The right-hand sides must be a full real double matrix of 63 rows.'
    'solve, 2 outputs',  2, @() quvo_grid_fit_engine(R, B),                       'One output argument is required.'
});
end

% ---------------------------------------------------------------------------

function R = second_derivative_gram(sp)
% integral of B'' B''' by Simpson's rule at the knots and midpoints, exact
% for the piecewise quadratic products.
m = sp.npts - 3;
h = (sp.tmax - sp.tmin) / m;
t = sp.tmin + h * (0:0.5:m);
t(end) = sp.tmax;
ws = h / 6 * [1, repmat([4 2], 1, m - 1), 4, 1];
D = full(quvo_basis_ord(sp, t, 2));
R = D.' * diag(ws) * D;
end

function B = kron_basis(tmin, tmax, npts, X)
B = 1;
for j = 1:numel(npts)
    s1 = struct('tmin', tmin(j), 'tmax', tmax(j), 'npts', npts(j), 'valdim', 1);
    B = kron(full(quvo_basis(s1, X{j})), B);
end
end

function E = energy_by_quadrature(sp)
% sum over i, j of the integral of (d^2 s / dx_i dx_j)^2, by 5-point Gauss
% on every cell, with the derivatives of each control point's basis
% function from quvo_grid_sample on the grid of nodes.
d = numel(sp.npts);
g = [-sqrt(5 + 2 * sqrt(10 / 7)), -sqrt(5 - 2 * sqrt(10 / 7)), 0, ...
     sqrt(5 - 2 * sqrt(10 / 7)), sqrt(5 + 2 * sqrt(10 / 7))] / 3;
gw = [(322 - 13 * sqrt(70)) / 900, (322 + 13 * sqrt(70)) / 900, 128 / 225, ...
      (322 + 13 * sqrt(70)) / 900, (322 - 13 * sqrt(70)) / 900];
axes = cell(1, d);
weights = 1;
for j = 1:d
    m = sp.npts(j) - 3;
    h = (sp.tmax(j) - sp.tmin(j)) / m;
    x = sp.tmin(j) + h * ((0:m - 1).' + (g + 1) / 2);
    axes{j} = x(:).';
    wj = repmat(h / 2 * gw, m, 1);
    weights = kron(wj(:), weights);
end
nc = prod(sp.npts);
E = zeros(nc);
for a = 1:d
    for b = a:d
        dt = zeros(1, d);
        dt(a) = dt(a) + 1;
        dt(b) = dt(b) + 1;
        D = zeros(numel(weights), nc);
        for p = 1:nc
            c = zeros(sp.npts);
            c(p) = 1;
            v = quvo_grid_sample(sp, c, axes, dt);
            D(:, p) = v(:);
        end
        E = E + (1 + (a ~= b)) * (D.' * (weights .* D));
    end
end
end
