function test_fit_reference()
% quvo_fit against a dense Householder QR of the same least-squares problem
% (dense_fit_reference), built from the definitions alone, against its
% limit as lambda shrinks, and against SciPy's smoothing spline.
agrees_when_well_conditioned();
agrees_or_refuses_when_ill_conditioned();
tiny_lambda_gives_the_fit_of_least_penalty();
agrees_with_scipy_smoothing_spline();
end

function agrees_when_well_conditioned()
% Condition numbers of these problems stay below 1e3: the two solves must
% agree to 1e-9 relative to the largest control point.
rand('state', 12); randn('state', 12);
t = sort(10 * rand(1, 2000));
y = [sin(t); cos(1.3 * t); t / 10] + 0.01 * randn(3, 2000);
w = 0.1 + 9.9 * rand(1, 2000);
w0 = w .* (rand(1, 2000) > 0.3);               % a third of the sites left out
u = rand(1, 300);                              % unsorted, on [0, 1]
v = exp(u) + 0.1 * randn(1, 300);
p = 6 * rand(1, 500) - 2;                      % three periods of [0, 2]
q = [cos(pi * p); sin(pi * p)] + 0.01 * randn(2, 500);
%  label                          t           y     tmin   tmax       npts  lambda  options
cases = {
    'valdim 3, lambda 0',         t,          y,    0,     10,        40,   0,      {}
    'valdim 3, lambda 1e-3',      t,          y,    0,     10,        40,   1e-3,   {}
    'valdim 3, lambda 10',        t,          y,    0,     10,        40,   10,     {}
    'many points, lambda 0',      t,          y,    0,     10,        400,  0,      {}
    'unsorted, lambda 0',         u,          v,    0,     1,         20,   0,      {}
    'unsorted, lambda 1e-4',      u,          v,    0,     1,         20,   1e-4,   {}
    'one interval',               u,          v,    0,     1,         4,    0,      {}
    'domain of width 1e-5',       t * 1e-6,   y,    0,     1e-5,      40,   1e-20,  {}
    'domain offset to 1e6',       t + 1e6,    y,    1e6,   1e6 + 10,  40,   1e-3,   {}
    'domain offset to 1e9',       t + 1e9,    y,    1e9,   1e9 + 10,  40,   1e-3,   {}
    'weights, lambda 0',          t,          y,    0,     10,        40,   0,      {'Weights', w}
    'weights, lambda 1e-3',       t,          y,    0,     10,        40,   1e-3,   {'Weights', w}
    'zero weights, lambda 0',     t,          y,    0,     10,        40,   0,      {'Weights', w0}
    'weights as a column',        u,          v,    0,     1,         20,   1e-4,   {'Weights', u(:) + 0.5}
    'periodic, lambda 0',         p,          q,    0,     2,         20,   0,      {'Periodic', true}
    'periodic, lambda 1e-3',      p,          q,    0,     2,         20,   1e-3,   {'Periodic', true}
    'periodic, weights',          p,          q,    0,     2,         20,   1e-3,   {'Periodic', true, 'Weights', 1 + p.^2}
    'periodic, two free points',  p,          q,    0,     2,         5,    0,      {'Periodic', true}
};
run_agreement(cases, 1e-9);
end

function agrees_or_refuses_when_ill_conditioned()
% Two families whose condition number grows as a gap d shrinks: four
% sites clustered within a width 3d*h in the first interval (the cubic
% there is pinned by nearly coincident samples), and an interval holding a
% single site at d*h past its left knot (the control point that starts
% there is seen only through a weight of about d^3/6). Where the dense QR
% solve is itself accurate to 1e-8 the fit must agree with it; a problem
% the samples do not determine to that accuracy must be refused, never
% answered wrongly and never with a warning of the solver.
h = 1/4;
cases = {};
for d = [0.3 0.1 0.03 0.01 0.003 1e-3 1e-4 1e-5]
    tc = [0.5 * h + d * h * [-1.5 -0.5 0.5 1.5], 1.5 * h, 2.5 * h, 3.5 * h];
    cases(end+1, :) = {sprintf('cluster of 4 within %gh', 3 * d), tc, [sin(4 * tc); tc], 0, 1, 7, 0, {}};
end
for d = [0.5 0.1 0.03 0.01 1e-3 1e-4 1e-5 1e-6]
    ts = [h * [0.1 0.4 0.6 0.9], (1 + d) * h, 2.5 * h, 3.5 * h];
    cases(end+1, :) = {sprintf('single site %gh past a knot', d), ts, [cos(4 * ts); ts.^2], 0, 1, 7, 0, {}};
end
run_agreement(cases, 1e-8, true);
end

function run_agreement(cases, tol, may_refuse)
% Each row: {label, t, y, tmin, tmax, npts, lambda, options}, the
% options those of quvo_fit ('Weights', 'Periodic'). Every row is run and
% the failures are reported together. With may_refuse, a refusal with
% quvo:fit:underdetermined is a pass, unless the problem's condition
% number is below 1e6 (the samples then plainly determine the fit).
if nargin < 3
    may_refuse = false;
end
failures = {};
for i = 1:rows(cases)
    [label, t, y, tmin, tmax, npts, lambda, options] = cases{i, :};
    opt = struct('Weights', [], 'Periodic', false);
    for k = 1:2:numel(options)
        opt.(options{k}) = options{k + 1};
    end
    [ref, kappa] = dense_fit_reference(t, y, tmin, tmax, npts, lambda, opt.Weights, opt.Periodic);
    lastwarn('');
    try
        [sp, c] = quvo_fit(t, y, tmin, tmax, npts, lambda, options{:});
    catch err
        if !(may_refuse && strcmp(err.identifier, 'quvo:fit:underdetermined') && kappa >= 1e6)
            failures{end+1} = sprintf('%s (cond %.1e): refused: %s', label, kappa, err.message);
        end
        continue;
    end
    [msg, id] = lastwarn();
    if !isempty(msg)
        failures{end+1} = sprintf('%s: warning reached the user: %s (%s)', label, msg, id);
    end
    err = max(abs(c(:) - ref(:))) / max(abs(ref(:)));
    if !(err <= tol)
        failures{end+1} = sprintf('%s (cond %.1e): off by %.2e relative (allowed %g)', ...
                                  label, kappa, err, tol);
    end
    if !isequal([sp.npts, sp.valdim], [npts, rows(y)])
        failures{end+1} = sprintf('%s: spline structure', label);
    end
end
if !isempty(failures)
    error('%d of %d cases failed:\n%s', numel(failures), rows(cases), strjoin(failures, "\n"));
end
end

function tiny_lambda_gives_the_fit_of_least_penalty()
% Where the samples leave control points undetermined, a tiny lambda gives
% the least-squares fit of least penalty (dense_fit_reference 'limit', from
% the SVD of the data rows), down to the smallest subnormal, with edf the
% rank of the data rows; lambda = 0 is refused.
knots = (0:29) / 29;                  % a site at every knot of 32 control points
half = (0:13) / 26;                   % the knots of [0, 0.5] only, of 29
%  label                          t              y                            npts  rank  options
cases = {
    'a site at every knot',       knots,         [sin(5 * knots); knots.^2],  32,   30,   {}
    'first half only',            half,          cos(4 * half),               29,   14,   {}
    'weights',                    knots,         sin(5 * knots),              32,   30,   {'Weights', 1 + mod((1:30) * 0.37, 1)}
    'closed, first half only',    half,          [cos(4 * half); half],       29,   14,   {'Periodic', true}
    'closed, one site 3 times',   [0.3 0.3 0.3], [1 2 4],                     12,   1,    {'Periodic', true}
};
failures = {};
for i = 1:rows(cases)
    [label, t, y, npts, rank, options] = cases{i, :};
    opt = struct('Weights', [], 'Periodic', false);
    for k = 1:2:numel(options)
        opt.(options{k}) = options{k + 1};
    end
    ref = dense_fit_reference(t, y, 0, 1, npts, 'limit', opt.Weights, opt.Periodic);
    for lambda = [1e-20, 1e-60, 1e-300, 4.9406564584124654e-324]
        [~, c, info] = quvo_fit(t, y, 0, 1, npts, lambda, options{:});
        err = max(abs(c(:) - ref(:))) / max(abs(ref(:)));
        if !(err <= 1e-10 && abs(info.edf - rank) <= 1e-8)
            failures{end+1} = sprintf('%s, lambda %g: off by %.2e relative, edf %.17g (rank %d)', ...
                                      label, lambda, err, info.edf, rank);
        end
    end
    try
        quvo_fit(t, y, 0, 1, npts, 0, options{:});
        failures{end+1} = sprintf('%s: lambda 0 fitted', label);
    catch err
        if !strcmp(err.identifier, 'quvo:fit:underdetermined')
            failures{end+1} = sprintf('%s: lambda 0 refused as %s', label, err.identifier);
        end
    end
end
if !isempty(failures)
    error('%d failures:\n%s', numel(failures), strjoin(failures, "\n"));
end
end

function agrees_with_scipy_smoothing_spline()
% SciPy's make_smoothing_spline minimises the same objective, sum_i w_i
% |y_i - f(x_i)|^2 + lam * integral of f''^2 over [x_1, x_n] (weights not
% squared), over natural cubic splines with knots at the sites. With a site
% at every knot of the uniform spline and the sites spanning [tmin, tmax],
% that minimiser lies in the fitted space: lambda = lam gives the same
% spline, and as lambda shrinks both tend to the natural interpolant,
% which lambda = 0 (two control points undetermined) does not give but
% refuses. Per value component, since SciPy's y is one-dimensional. SciPy
% solves, in the basis of natural splines, a system whose condition grows
% like lam / h^3: its own error, about that times the rounding unit, widens
% the comparison at large lam (extreme_lambda_gives_the_limits in
% test_fit.m checks the least-squares line there).
x = linspace(-2, 2, 100);
y = [10 * sin(3 * x) + x.^3; cos(5 * x)];
u = linspace(0, 10, 41);
lambdas = [10 .^ (-300:20:-40), 10 .^ (-30:2:10)];
%  label                     t   samples                    tmin  tmax  npts  weights
cases = {
    'a site at every knot',  x,  y,                         -2,   2,    102,  []
    'weights',               x,  y(1, :),                   -2,   2,    102,  1 + 3 * mod((1:100) * 0.37, 1)
    'on [0, 10]',            u,  cos(u) + 0.1 * u .* sin(7 * u), 0, 10, 43,   []
};
% One block per case and component for SciPy.
here = fileparts(mfilename('fullpath'));
blocks = {};
for i = 1:rows(cases)
    [~, t, samples, ~, ~, ~, w] = cases{i, :};
    at = sort([t, (t(1:end-1) + t(2:end)) / 2]);
    for d = 1:rows(samples)
        blocks{end+1} = sprintf('x %s\ny %s\nw %s\nlam %s\nat %s\nend\n', numbers(t), ...
                                numbers(samples(d, :)), numbers(w), numbers(lambdas), numbers(at));
    end
end
scipy = run_scipy(fullfile(here, 'scipy_smoothing_spline.py'), blocks);
failures = {};
block = 0;
for i = 1:rows(cases)
    [label, t, samples, tmin, tmax, npts, w] = cases{i, :};
    h = (tmax - tmin) / (npts - 3);
    at = sort([t, (t(1:end-1) + t(2:end)) / 2]);
    options = {};
    if !isempty(w)
        options = {'Weights', w};
    end
    values = zeros(rows(samples), numel(at), numel(lambdas));
    for k = 1:numel(lambdas)
        [sp, c] = quvo_fit(t, samples, tmin, tmax, npts, lambdas(k), options{:});
        values(:, :, k) = quvo_sample(sp, c, at);
    end
    for d = 1:rows(samples)
        block += 1;
        reference = scipy{block};
        scale = max(abs(samples(d, :)));
        for k = 1:numel(lambdas)
            err = max(abs(values(d, :, k) - reference(k, :)));
            tol = scale * (2e-12 + eps * lambdas(k) / h^3);
            if !(err <= tol)
                failures{end+1} = sprintf('%s, component %d, lambda %g: off SciPy by %.2e (allowed %.2e)', ...
                                          label, d, lambdas(k), err, tol);
            end
            if lambdas(k) <= 1e-20
                err = max(abs(values(d, :, k) - reference(end, :)));
                if !(err <= 1e-12 * scale)
                    failures{end+1} = sprintf('%s, component %d, lambda %g: off the natural interpolant by %.2e', ...
                                              label, d, lambdas(k), err);
                end
            end
        end
    end
    try
        quvo_fit(t, samples, tmin, tmax, npts, 0, options{:});
        failures{end+1} = sprintf('%s: lambda 0 fitted', label);
    catch err
        if !strcmp(err.identifier, 'quvo:fit:underdetermined')
            failures{end+1} = sprintf('%s: lambda 0 refused as %s', label, err.identifier);
        end
    end
end
if !isempty(failures)
    error('%d failures:\n%s', numel(failures), strjoin(failures, "\n"));
end
end

function s = numbers(v)
% Every double in full: SciPy reads back the same bits.
s = sprintf(' %.17g', v);
end

function values = run_scipy(script, blocks)
% Runs the SciPy helper (Debian's python3-scipy, which setup installs) on
% the blocks and returns, per block, its lines of values: one per lambda,
% then the natural interpolant.
cases_file = [tempname() '.txt'];
values_file = [tempname() '.txt'];
cleanup = onCleanup(@() delete_files({cases_file, values_file}));
f = fopen(cases_file, 'w');
fputs(f, [blocks{:}]);
fclose(f);
[status, output] = system(sprintf('/usr/bin/python3 "%s" "%s" "%s" 2>&1', script, cases_file, values_file));
if status != 0
    error('SciPy helper failed (status %d): %s', status, output);
end
lines = strsplit(strtrim(fileread(values_file)), "\n");
per_block = numel(lines) / numel(blocks);
values = cell(1, numel(blocks));
for b = 1:numel(blocks)
    rows_of = lines((b - 1) * per_block + (1:per_block));
    values{b} = cell2mat(cellfun(@(l) sscanf(l, '%f').', rows_of(:), 'UniformOutput', false));
end
end

function delete_files(files)
for k = 1:numel(files)
    if exist(files{k}, 'file')
        delete(files{k});
    end
end
end
