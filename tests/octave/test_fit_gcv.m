function test_fit_gcv()
% quvo_fit with lambda 'gcv' and the third output, info.
picks_a_lambda_close_to_the_best();
info_matches_the_dense_solve();
searches_up_to_dominant_smoothing();
end

function picks_a_lambda_close_to_the_best()
% Seeded cases, several curves and noise levels: the chosen lambda's RMS
% error against the true curve (at the sites) is within 1.5 times the
% best on a grid of 0.1 decades, and its GCV score is the least on that
% grid (to 1e-4 relative: the search found the minimum, not some other
% lambda). 2000 sites: with a few hundred, GCV itself (minimised exactly)
% strays past 1.5 on the nearly straight curve.
curves = {
    'sine',      @(t) sin(2 * pi * t)
    'bump',      @(t) exp(-((t - 0.4) / 0.08) .^ 2)
    'cubic',     @(t) t .^ 3 - t
    'steep',     @(t) tanh((t - 0.6) / 0.03)
    'helix',     @(t) [cos(3 * t); sin(3 * t); t]
};
grid = [0, 10 .^ (-14:0.1:4)];
n = 2000;
npts = 50;
failures = {};
for k = 1:rows(curves)
    for noise = [1e-3 1e-2 1e-1]
        seed = 1000 * k + round(-log10(noise));
        rand('state', seed); randn('state', seed);
        t = sort(rand(1, n));
        f = curves{k, 2}(t);
        y = f + noise * randn(size(f));
        label = sprintf('%s, noise %g', curves{k, 1}, noise);
        [sp, c, info] = quvo_fit(t, y, 0, 1, npts, 'gcv');
        chosen = rms_error(sp, c, t, f);
        best = Inf;
        least_score = Inf;
        for lambda = grid
            [sp, c, ginfo] = quvo_fit(t, y, 0, 1, npts, lambda);
            best = min(best, rms_error(sp, c, t, f));
            least_score = min(least_score, ginfo.gcv);
        end
        if !(chosen <= 1.5 * best)
            failures{end+1} = sprintf('%s: lambda %g has RMS error %.3e, %.2f times the best %.3e', ...
                                      label, info.lambda, chosen, chosen / best, best);
        end
        if !(info.gcv <= least_score * (1 + 1e-4))
            failures{end+1} = sprintf('%s: GCV score %.6e at lambda %g above the grid''s least %.6e', ...
                                      label, info.gcv, info.lambda, least_score);
        end
    end
end
if !isempty(failures)
    error('%d failures:\n%s', numel(failures), strjoin(failures, "\n"));
end
end

function e = rms_error(sp, c, t, f)
e = sqrt(mean(sum((quvo_sample(sp, c, t) - f) .^ 2, 1)));
end

function info_matches_the_dense_solve()
% The fields of info against the dense QR solve of the same problem: the
% effective degrees of freedom (trace of the influence matrix), the GCV
% score n * RSS / (n - edf)^2 with n the sites of positive weight, the
% weighted RMS residual; and 'gcv' hands back a lambda that reproduces
% its own fit.
rand('state', 21); randn('state', 21);
t = rand(1, 300);
y = [sin(5 * t); t .^ 2] + 0.05 * randn(2, 300);
w = rand(1, 300) .* (rand(1, 300) > 0.1);
%  label                 lambda   options
cases = {
    'lambda 1e-4',       1e-4,    {}
    'lambda 0',          0,       {}
    'gcv',               'gcv',   {}
    'gcv, weights',      'gcv',   {'Weights', w}
    'gcv, periodic',     'gcv',   {'Periodic', true}
    'weights, periodic', 1e-3,    {'Weights', w, 'Periodic', true}
};
npts = 25;
for i = 1:rows(cases)
    [label, lambda, options] = cases{i, :};
    opt = struct('Weights', ones(1, 300), 'Periodic', false);
    for k = 1:2:numel(options)
        opt.(options{k}) = options{k + 1};
    end
    [sp, c, info] = quvo_fit(t, y, 0, 1, npts, lambda, options{:});
    assert(ischar(info.method) && rows(info.method) == 1 && !isempty(info.method), ...
           '%s: method is not a text', label);
    if ischar(lambda)
        assert(info.lambda > 0 && isfinite(info.lambda), '%s: lambda %g chosen', label, info.lambda);
        [~, again] = quvo_fit(t, y, 0, 1, npts, info.lambda, options{:});
        expect_close(again, c, 1e-12, [label ': refit with the chosen lambda']);
    else
        assert(info.lambda == lambda, '%s: info.lambda %g', label, info.lambda);
    end
    [ref, ~, edf] = dense_fit_reference(t, y, 0, 1, npts, info.lambda, opt.Weights, opt.Periodic);
    expect_close(c, ref, 1e-9, [label ': control points']);
    r2 = opt.Weights .* sum((y - quvo_sample(sp, c, t)) .^ 2, 1);
    m = nnz(opt.Weights);
    expect_relative(info.edf, edf, 1e-8, [label ': edf']);
    expect_relative(info.gcv, m * sum(r2) / (m - edf) ^ 2, 1e-8, [label ': GCV score']);
    expect_relative(info.wrms, sqrt(sum(r2) / sum(opt.Weights)), 1e-8, [label ': weighted RMS residual']);
end
end

function expect_relative(actual, expected, tol, label)
assert(isscalar(actual) && abs(actual - expected) <= tol * abs(expected), ...
       '%s: %.12g, expected %.12g', label, actual, expected);
end

function searches_up_to_dominant_smoothing()
% Samples of a line plus alternating noise: the score keeps falling until
% the penalty dominates, so the search must reach lambda of millions (m^4
% in units of the data's scale), where the fit is the line and edf 2; an
% upper end of m^2 stops it near 5e3, edf 2 + 1e-4.
t = linspace(0, 1, 200);
y = 1 + 2 * t + 0.1 * (-1) .^ (1:200);
[~, ~, info] = quvo_fit(t, y, 0, 1, 30, 'gcv');
assert(info.lambda > 1e6 && abs(info.edf - 2) < 1e-6, 'lambda %g, edf 2 + %.3g', info.lambda, info.edf - 2);
end
