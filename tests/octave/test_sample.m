% quvo_sample: argument checks and their order, output forms, values
% against independent formulas, sites outside the domain.

in_count = 'Three or four input arguments required.';
no_output = 'At least one output argument is required.';
out_count = 'The number of output arguments must be equal to 1 or to the dimension of the B-spline.';
order = 'The derivative order must be 0, 1, 2 or 3.';
not_real = @(name) sprintf('Value %s must be a real scalar.', name);
sparse_msg = @(name) sprintf('Value %s must not be sparse.', name);
size_msg = @(v, n) sprintf('The control points matrix must be of size (%d x %d).', v, n);

rand('state', 11);

% Linear fixture: control point p is p, so the value is (t - tmin)/h + 1.
lin = spline_struct(0, 1, 7, 1);
C = 0:6;
sp2 = spline_struct(0, 1, 10, 2);
sp3 = spline_struct(0, 1, 7, 3);
C3 = rand(3, 7);

%% Argument checks
% {label, nout, call, message}
check_error_table('quvo_sample', {
  'no inputs',                    1, @() quvo_sample(),                          in_count
  'two inputs',                   1, @() quvo_sample(lin, C),                    in_count
  'five inputs',                  1, @() quvo_sample(lin, C, 0.5, 0, 0),         in_count
  'five inputs, no output',       0, @() quvo_sample(lin, C, 0.5, 0, 0),         in_count
  'two inputs, bad structure',    1, @() quvo_sample(3, C),                      in_count
  % control points
  'ctrlpts int32',                1, @() quvo_sample(lin, int32(C), 0.5),        not_real('ctrlpts')
  'ctrlpts single',               1, @() quvo_sample(lin, single(C), 0.5),       not_real('ctrlpts')
  'ctrlpts complex',              1, @() quvo_sample(lin, C + 1i, 0.5),          not_real('ctrlpts')
  'ctrlpts logical',              1, @() quvo_sample(lin, C > 2, 0.5),           not_real('ctrlpts')
  'ctrlpts cell',                 1, @() quvo_sample(lin, {C}, 0.5),             not_real('ctrlpts')
  'ctrlpts sparse',               1, @() quvo_sample(lin, sparse(C), 0.5),       sparse_msg('ctrlpts')
  'ctrlpts sparse, wrong size',   1, @() quvo_sample(lin, sparse(1:3), 0.5),     sparse_msg('ctrlpts')
  'ctrlpts sparse complex',       1, @() quvo_sample(lin, sparse(C + 1i), 0.5),  not_real('ctrlpts')
  'ctrlpts 1x6',                  1, @() quvo_sample(lin, C(1:6), 0.5),          size_msg(1, 7)
  'ctrlpts 2x7',                  1, @() quvo_sample(lin, [C; C], 0.5),          size_msg(1, 7)
  'ctrlpts 7x1',                  1, @() quvo_sample(lin, C', 0.5),              size_msg(1, 7)
  'ctrlpts empty',                1, @() quvo_sample(lin, [], 0.5),              size_msg(1, 7)
  'ctrlpts 3x10 for 2x10',        1, @() quvo_sample(sp2, zeros(3, 10), 0.5),    size_msg(2, 10)
  'ctrlpts 2x9 for 2x10',         1, @() quvo_sample(sp2, zeros(2, 9), 0.5),     size_msg(2, 10)
  % sites
  't int32',                      1, @() quvo_sample(lin, C, int32(0)),          not_real('t')
  't single',                     1, @() quvo_sample(lin, C, single(0.5)),       not_real('t')
  't complex',                    1, @() quvo_sample(lin, C, [0.5 1i]),          not_real('t')
  't logical',                    1, @() quvo_sample(lin, C, true),              not_real('t')
  't char',                       1, @() quvo_sample(lin, C, 'a'),               not_real('t')
  't sparse',                     1, @() quvo_sample(lin, C, sparse([0 0.5])),   sparse_msg('t')
  't sparse complex',             1, @() quvo_sample(lin, C, sparse(0.5i)),      not_real('t')
  % derivative order
  'dt 1x2',                       1, @() quvo_sample(lin, C, 0.5, [1 2]),        not_real('dt')
  'dt empty',                     1, @() quvo_sample(lin, C, 0.5, []),           not_real('dt')
  'dt int32',                     1, @() quvo_sample(lin, C, 0.5, int32(1)),     not_real('dt')
  'dt complex',                   1, @() quvo_sample(lin, C, 0.5, 1i),           not_real('dt')
  'dt logical',                   1, @() quvo_sample(lin, C, 0.5, true),         not_real('dt')
  'dt 4',                         1, @() quvo_sample(lin, C, 0.5, 4),            order
  'dt 4.5',                       1, @() quvo_sample(lin, C, 0.5, 4.5),          order
  'dt -1',                        1, @() quvo_sample(lin, C, 0.5, -1),           order
  'dt -1.5',                      1, @() quvo_sample(lin, C, 0.5, -1.5),         order
  'dt NaN',                       1, @() quvo_sample(lin, C, 0.5, NaN),          order
  'dt Inf',                       1, @() quvo_sample(lin, C, 0.5, Inf),          order
  'dt -Inf',                      1, @() quvo_sample(lin, C, 0.5, -Inf),         order
  'dt 2^31',                      1, @() quvo_sample(lin, C, 0.5, 2^31),         order
  'dt -2^31 - 1',                 1, @() quvo_sample(lin, C, 0.5, -2^31 - 1),    order
  % output count, after every input
  'no output',                    0, @() quvo_sample(lin, C, 0.5),               no_output
  'no output, valdim 3',          0, @() quvo_sample(sp3, C3, 0.5),              no_output
  'two outputs, valdim 1',        2, @() quvo_sample(lin, C, 0.5),               out_count
  'two outputs, valdim 3',        2, @() quvo_sample(sp3, C3, 0.5),              out_count
  'four outputs, valdim 3',       4, @() quvo_sample(sp3, C3, 0.5),              out_count
  'three outputs, valdim 2',      3, @() quvo_sample(sp2, zeros(2, 10), 0.5),    out_count
  % which report wins
  'bad ctrlpts and bad t',        1, @() quvo_sample(lin, int32(C), int32(0)),   not_real('ctrlpts')
  'wrong size and bad t',         1, @() quvo_sample(lin, C(1:6), int32(0)),     size_msg(1, 7)
  'bad t and bad dt',             1, @() quvo_sample(lin, C, int32(0), [1 2]),   not_real('t')
  'sparse t and bad dt',          1, @() quvo_sample(lin, C, sparse(0.5), NaN),  sparse_msg('t')
  'no output, wrong size',        0, @() quvo_sample(lin, C(1:6), 0.5),          size_msg(1, 7)
  'no output, sparse t',          0, @() quvo_sample(lin, C, sparse(0.5)),       sparse_msg('t')
  'no output, dt 4',              0, @() quvo_sample(lin, C, 0.5, 4),            order
  'two outputs, dt NaN',          2, @() quvo_sample(lin, C, 0.5, NaN),          order
  'two outputs, bad dt',          2, @() quvo_sample(lin, C, 0.5, [1 2]),        not_real('dt')
});

%% Values of the linear fixture at the knots, the ends and a mid-interval site
t = [0 0.375 0.5 1];
% {dt, control points, expected values at t}
exact = {
  0,   C,          [1 2.5000000000000004 3 5]
  1,   C,          [4 4 4 4]
  2,   C,          [0 0 0 0]
  3,   C,          [0 0 0 0]
  3,   C .^ 3,     [384 384 384 384]    % third difference of p^3 is 6; 6/h^3
};
for i = 1:rows(exact)
  [dt, P, expected] = exact{i, :};
  expect_same(quvo_sample(lin, P, t, dt), expected, sprintf('linear fixture, dt %d', dt));
end
expect_same(quvo_sample(lin, C, t), quvo_sample(lin, C, t, 0), 'three inputs give order 0');

% Weights at the ends: with the identity as control points (valdim = npts)
% each column of the result is the row of weights of one site.
spI = spline_struct(0, 1, 7, 7);
sixth = 1 / 6;
four6 = 4 / 6;
% {dt, site, weights of control points 1 ... 7}
ends = {
  0, 0, [sixth four6 sixth 0 0 0 0]
  0, 1, [0 0 0 0 sixth four6 sixth]
  1, 0, [-2 0 2 0 0 0 0]
  1, 1, [0 0 0 0 -2 0 2]
  2, 0, [16 -32 16 0 0 0 0]
  2, 1, [0 0 0 0 16 -32 16]
  3, 0, [-64 192 -192 64 0 0 0]
};
for i = 1:rows(ends)
  [dt, site, w] = ends{i, :};
  expect_same(quvo_sample(spI, eye(7), site, dt), w', sprintf('weights at t = %g, dt %d', site, dt));
end

% Components are independent: a constant second row stays constant, and
% the first row is the same as on its own.
sites = linspace(0, 1, 41);
two = quvo_sample(spline_struct(0, 1, 7, 2), [C; 10 * ones(1, 7)], sites);
expect_same(two(1, :), quvo_sample(lin, C, sites), 'first of two components');
expect_close(two(2, :), 10 * ones(1, 41), 4 * eps, 'constant second component');
flat = 3.7 * ones(1, 7);
expect_close(quvo_sample(lin, flat, sites), 3.7 * ones(1, 41), 4 * eps, 'all points equal, dt 0');
for dt = 1:3
  expect_close(quvo_sample(lin, flat, sites, dt), zeros(1, 41), 1e-12, ...
               sprintf('all points equal, dt %d', dt));
end

%% Values against the truncated-power form of the basis, valdim 3
sp = spline_struct(-1.5, 2.25, 12, 3);
P = 4 * rand(3, 12) - 2;
sites = [sp.tmin, sp.tmin + (sp.tmax - sp.tmin) * rand(1, 200), sp.tmax];
for dt = 0:3
  s = sites;
  if dt == 3
    s = s(2:end-1);   % the third derivative jumps at the knots
  end
  expected = (reference_collocation(sp, s, dt) * P')';
  expect_close(quvo_sample(sp, P, s, dt), expected, 1e-12, sprintf('valdim 3 against reference, dt %d', dt));
end

%% Truncation of dt toward zero
% {dt given, order it must equal}
truncated = {1.9, 1; 2.9, 2; 3.5, 3; 3.999, 3; -0.5, 0; -0.999, 0};
for i = 1:rows(truncated)
  [given, want] = truncated{i, :};
  expect_same(quvo_sample(sp, P, sites, given), quvo_sample(sp, P, sites, want), ...
              sprintf('dt %g as %d', given, want));
end

%% Output forms
shapes = {[5 1], [1 5], [2 3], [2 3 4], [1 1], [0 0], [1 0], [0 3], [0 3 2], ...
          [2 3 0], [2 0 1 0], [1 2 1 1 0]};   % trailing empty extents stay
for i = 1:numel(shapes)
  sz = shapes{i};
  t = reshape(linspace(0, 1, prod(sz)), [sz 1 1]);
  label = mat2str(sz);
  % valdim 1, one output: shaped like t, element for element the row form
  one = quvo_sample(lin, C, t);
  expect_same(size(one), size(t), ['valdim 1 shape, t ' label]);
  expect_same(one(:)', quvo_sample(lin, C, t(:)'), ['valdim 1 values, t ' label]);
  % valdim 3, one output: 3 x n
  M = quvo_sample(sp3, C3, t);
  expect_same(size(M), [3 numel(t)], ['valdim 3 matrix, t ' label]);
  % valdim 3, three outputs: each shaped like t, component d of each site
  [a, b, c] = quvo_sample(sp3, C3, t);
  parts = {a, b, c};
  for d = 1:3
    expect_same(parts{d}, reshape(M(d, :), size(t)), sprintf('valdim 3 output %d, t %s', d, label));
  end
end
expect_same(size(quvo_sample(spline_struct(0, 1, 7, 0), zeros(0, 7), [0 0.5 1])), [0 3], ...
            'valdim 0 gives a 0 x n matrix');

% valdim 2, 2x5 sites, two outputs: element (2, 1) of each output belongs
% to t(2, 1), the second site in storage order.
sp2 = spline_struct(0, 1, 10, 2);
P2 = rand(2, 10);
t = reshape(linspace(0.05, 0.95, 10), 2, 5);
[first, second] = quvo_sample(sp2, P2, t);
M = quvo_sample(sp2, P2, t);
single_site = quvo_sample(sp2, P2, t(2, 1));
expect_same(size(first), [2 5], 'valdim 2 output 1 shape');
expect_same(size(second), [2 5], 'valdim 2 output 2 shape');
expect_same([first(2, 1); second(2, 1)], single_site, 'element (2, 1) against the site alone');
expect_same([first(2, 1); second(2, 1)], M(:, 2), 'element (2, 1) against column 2');
expect_same([first(:)'; second(:)'], M, 'both outputs against the matrix');

%% Sites outside the domain: NaN in every component, every order
outside = [-0.5, -eps, 1 + eps, 1.5, NaN, -Inf, Inf];
inside = [0 0.3 1];
t = [outside(1:3) inside outside(4:end)];
is_out = isnan(t) | t < 0 | t > 1;
P2 = rand(2, 7);
sp = spline_struct(0, 1, 7, 2);
for dt = 0:3
  M = quvo_sample(sp, P2, t, dt);
  [a, b] = quvo_sample(sp, P2, t, dt);
  label = sprintf('outside sites, dt %d', dt);
  if !all(all(isnan(M(:, is_out)))) || any(any(isnan(M(:, !is_out))))
    error('%s: NaN expected exactly at the outside sites, got %s', label, mat2str(M));
  end
  expect_same([a; b], M, [label ', two outputs']);
end

% With fewer than 4 control points no site has an interval.
% {npts}
for npts = [3 2 0]
  M = quvo_sample(spline_struct(0, 1, npts, 2), rand(2, npts), [0 0.5 1], 1);
  if !all(isnan(M(:))) || !isequal(size(M), [2 3])
    error('npts %d: every site must give NaN, got %s', npts, mat2str(M));
  end
end

% The largest double below tmax whose quotient rounds up to the interval
% count is evaluated at the end of the last interval, as tmax itself.
sp = spline_struct(0, 1, 6, 2);
P2 = rand(2, 6);
for dt = 0:3
  expect_same(quvo_sample(sp, P2, 1 - eps / 2, dt), quvo_sample(sp, P2, 1, dt), ...
              sprintf('site 1 - eps/2, dt %d', dt));
end
