function test_fit_periodic()
% quvo_fit with 'Periodic', true: the result closes up in value and first
% two derivatives, sites anywhere on the line count by their place in the
% period, and noise-free samples of a closed spline give it back.
closes_up();
wraps_sites_by_the_period();
recovers_closed_splines();
end

function closes_up()
% The last three control points repeat the first three exactly, so value,
% slope and curvature at tmax are those at tmin; checked through
% quvo_sample to 1e-12 relative to the size of each derivative on the curve.
rand('state', 3); randn('state', 3);
t = 2 * pi * rand(1, 400);
star = [cos(t) .* (1 + 0.3 * cos(5 * t)); sin(t) .* (1 + 0.3 * cos(5 * t)); 0.2 * sin(3 * t)];
noisy = star + 0.02 * randn(size(star));
u = 5 * rand(1, 300) - 1;                      % five periods of [0, 1], unsorted
v = abs(mod(u, 1) - 0.5) + 0.01 * randn(1, 300);  % a kink at the seam
%  label                       t          y       tmin       tmax             npts  lambda  options
cases = {
    'lambda 0, valdim 3',      t,         noisy,  0,         2 * pi,          30,   0,      {}
    'lambda 1e-2',             t,         noisy,  0,         2 * pi,          30,   1e-2,   {}
    'gcv',                     t,         noisy,  0,         2 * pi,          60,   'gcv',  {}
    'weights',                 t,         noisy,  0,         2 * pi,          30,   1e-3,   {'Weights', 1 + rand(1, 400)}
    'kink at the seam, gcv',   u,         v,      0,         1,               25,   'gcv',  {}
    'offset domain',           t + 1e4,   noisy,  1e4,       1e4 + 2 * pi,    30,   1e-3,   {}
    'sites outside, lambda 0', u,         v,      0,         1,               12,   0,      {}
};
failures = {};
for i = 1:rows(cases)
    [label, ti, yi, tmin, tmax, npts, lambda, options] = cases{i, :};
    [sp, c] = quvo_fit(ti, yi, tmin, tmax, npts, lambda, 'Periodic', true, options{:});
    if !isequal(c(:, end-2:end), c(:, 1:3))
        failures{end+1} = sprintf('%s: last three control points differ from the first three', label);
    end
    grid = linspace(tmin, tmax, 2001);
    for order = 0:2
        ends = quvo_sample(sp, c, [tmin tmax], order);
        scale = max(abs(quvo_sample(sp, c, grid, order)(:)));
        gap = max(abs(ends(:, 2) - ends(:, 1))) / scale;
        if !(gap <= 1e-12)
            failures{end+1} = sprintf('%s: derivative %d at tmax differs from tmin by %.2e relative', ...
                                      label, order, gap);
        end
    end
end
if !isempty(failures)
    error('%d failures:\n%s', numel(failures), strjoin(failures, "\n"));
end
end

function wraps_sites_by_the_period()
% Moving sites by whole periods changes nothing but rounding; a site at
% tmax is the site at tmin.
rand('state', 5);
t = 3 * rand(1, 200);
y = [sin(2 * pi * t / 3); cos(4 * pi * t / 3)] + 0.05 * rand(2, 200);
shift = 3 * (round(10 * rand(1, 200)) - 5);
for lambda = {0, 1e-3}
    [~, c] = quvo_fit(t, y, 0, 3, 15, lambda{1}, 'Periodic', true);
    [~, cs] = quvo_fit(t + shift, y, 0, 3, 15, lambda{1}, 'Periodic', true);
    expect_close(cs, c, 1e-12, sprintf('lambda %g, shifted by whole periods', lambda{1}));
end
s = [0 t 3];
ys = [y(:, 1) + 1, y, y(:, 1) - 1];            % samples at tmin and tmax average out
[~, c0] = quvo_fit(s, ys, 0, 3, 15, 0, 'Periodic', true);
[~, c1] = quvo_fit([0 t 0], ys, 0, 3, 15, 0, 'Periodic', true);
expect_close(c0, c1, 1e-12, 'site at tmax against the same site at tmin');
% Sites so far out that their count of knot spacings overflows wrap too,
% to where their exact remainder by the period puts them (mod itself is
% not exact there: 2^1023 = 2 mod 3, realmax = (2^53 - 1) 2^971 = 2 mod 3).
far = [2^1023, -realmax, -1.5 * 2^1022];
[~, cf] = quvo_fit([t far], [y, y(:, 1:3)], 0, 3, 15, 1e-3, 'Periodic', true);
[~, cr] = quvo_fit([t 2 1 0], [y, y(:, 1:3)], 0, 3, 15, 1e-3, 'Periodic', true);
assert(isequal(cf, cr), 'sites beyond the count of knot spacings');
end

function recovers_closed_splines()
% Noise-free samples of a closed spline of the fitted space give back its
% control points to rounding; with smoothing too when the spline is
% constant, the one closed curve the wrapped penalty leaves free.
rand('state', 9);
%   valdim  npts  tmin  tmax  nsites  lambda  constant
cases = [
    1       7     0     1     40      0       0
    3       20    -2    5     200     0       0
    2       5     0     1     30      0       0      % two free points: the wrap goes round twice
    2       12    0     1     100     1e3     1
];
for i = 1:rows(cases)
    [valdim, npts, tmin, tmax, n, lambda, constant] = num2cell(cases(i, :)){:};
    m = npts - 3;
    free = sin((1:valdim).' * (1:m) * 1.3) + 0.2;
    if constant
        free = repmat(free(:, 1), 1, m);
    end
    c = free(:, mod(0:npts - 1, m) + 1);
    sp = struct('tmin', tmin, 'tmax', tmax, 'npts', npts, 'valdim', valdim);
    t = tmin + (tmax - tmin) * rand(1, n);
    y = quvo_sample(sp, c, t);
    [fsp, fc] = quvo_fit(t + (tmax - tmin) * round(2 * rand(1, n) - 1), y, tmin, tmax, npts, ...
                         lambda, 'Periodic', true);
    assert(isequal(fsp, sp), 'case %d: spline structure', i);
    expect_close(fc, c, 1e-11, sprintf('case %d: control points', i));
end
end
