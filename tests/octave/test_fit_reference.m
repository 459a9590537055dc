function test_fit_reference()
% quvo_fit against a dense Householder QR of the same least-squares problem
% (dense_fit_reference), built from the definitions alone.
agrees_when_well_conditioned();
agrees_or_refuses_when_ill_conditioned();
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
