% quvo_localize: argument checks and their order, the local parameter and
% interval index of every kind of site, output shapes and classes.

in_count = 'Four inputs required.';
out_count = 'One or two outputs required.';
not_real = @(name) sprintf('Value %s must be a real scalar.', name);
int_range = ['Value npts must have an integer part between ' ...
             '-2147483644 and 2147483647.'];
sparse_t = 'Value t must not be sparse.';
L = @quvo_localize;

%% Argument checks
% {label, nout, call, message}
check_error_table('quvo_localize', {
  'no inputs',                    1, @() L(),                              in_count
  'three inputs',                 1, @() L(0, 1, 5),                       in_count
  'three inputs, no output',      0, @() L(0, 1, 5),                       in_count
  'three inputs, three outputs',  3, @() L(0, 1, 5),                       in_count
  'five inputs',                  2, @() L(0, 1, 5, 0.5, 0),               in_count
  'three bad inputs',             1, @() L([0 1], 1i, 'x'),                in_count
  'no output',                    0, @() L(0, 1, 5, 0.5),                  out_count
  'three outputs',                3, @() L(0, 1, 5, 0.5),                  out_count
  'no output, bad tmin',          0, @() L([0 1], 1, 5, 0.5),              out_count
  'three outputs, npts NaN',      3, @() L(0, 1, NaN, 0.5),                out_count
  'tmin 1x2',                     1, @() L([0 1], 1, 5, 0.5),              not_real('tmin')
  'tmin empty',                   1, @() L([], 1, 5, 0.5),                 not_real('tmin')
  'tmin single',                  2, @() L(single(0), 1, 5, 0.5),          not_real('tmin')
  'tmin logical',                 1, @() L(false, 1, 5, 0.5),              not_real('tmin')
  'tmax complex',                 1, @() L(0, complex(1, 0), 5, 0.5),      not_real('tmax')
  'tmax char',                    1, @() L(0, '1', 5, 0.5),                not_real('tmax')
  'npts int32',                   1, @() L(0, 1, int32(5), 0.5),           not_real('npts')
  'npts 1x2',                     2, @() L(0, 1, [5 5], 0.5),              not_real('npts')
  'npts NaN',                     1, @() L(0, 1, NaN, 0.5),                int_range
  'npts Inf',                     2, @() L(0, 1, Inf, 0.5),                int_range
  'npts -Inf',                    1, @() L(0, 1, -Inf, 0.5),               int_range
  'npts 2^31',                    1, @() L(0, 1, 2^31, 0.5),               int_range
  'npts -2147483645',             1, @() L(0, 1, -2147483645, 0.5),        int_range
  't int32',                      1, @() L(0, 1, 5, int32(0)),             not_real('t')
  't single',                     2, @() L(0, 1, 5, single(0.5)),          not_real('t')
  't complex',                    1, @() L(0, 1, 5, [0.5 1i]),             not_real('t')
  't logical',                    1, @() L(0, 1, 5, true),                 not_real('t')
  't cell',                       1, @() L(0, 1, 5, {0.5}),                not_real('t')
  't sparse',                     1, @() L(0, 1, 5, sparse([0 0.5])),      sparse_t
  't sparse, two outputs',        2, @() L(0, 1, 5, sparse(0.5)),          sparse_t
  't sparse complex',             1, @() L(0, 1, 5, sparse(0.5i)),         not_real('t')
  % which report wins
  'tmin and npts bad',            1, @() L([0 1], 1, int32(5), 0.5),       not_real('tmin')
  'tmax and npts bad',            1, @() L(0, 1i, int32(5), 0.5),          not_real('tmax')
  'tmax bad, npts NaN',           1, @() L(0, [1 2], NaN, 0.5),            not_real('tmax')
  'npts NaN, bad t',              1, @() L(0, 1, NaN, int32(0)),           int_range
  'npts int32, sparse t',         1, @() L(0, 1, int32(5), sparse(0.5)),   not_real('npts')
  'tmin bad, bad t',              2, @() L(1i, 1, 5, 'x'),                 not_real('tmin')
});

%% Every kind of site
% {label, tmin, tmax, npts, sites, u, index}
smallest = 2^-1074;
tables = {
  'npts 5: m 2, h 0.5', 0, 1, 5, ...
      [-0.25 0   0.3 0.5 0.75 1 1.25 NaN  -Inf  Inf], ...
      [-0.5  0   0.6 0   0.5  1 0.5  NaN  -Inf  Inf], ...
      [-1    0   0   1   1    1 2    intmin('int32') -1 2]
  'npts 7: m 4, h 0.25', 0, 1, 7, ...
      [1 0 0.5 0.375 -0.5 1.5], ...
      [1 0 0   0.5   -2   2], ...
      [3 0 2   1     -1   4]
  'npts 6, just below tmax', 0, 1, 6, 1 - eps / 2, 0, 3
  'npts 30, tmax / h below 27', 0, 0.3, 30, 0.3, 1, 26
  'npts 4: one interval', -2, 2, 4, ...
      [-2 -1   0.5   1.5   2], ...
      [0  0.25 0.625 0.875 1], ...
      [0  0    0     0     0]
  'h 0: tmin = tmax, m 2', 1, 1, 5, ...
      [1 0    2], ...
      [1 -Inf Inf], ...
      [1 -1   2]
  'h Inf: npts 3', 0, 1, 3, ...
      [1  -0.5 0 0.5 2], ...
      [1  -0   0 0   0], ...
      [-1 -1   0 0   0]
  'tmin > tmax: h -0.5', 1, 0, 5, ...
      [0.5 0 2  1], ...
      [1   1 -4 -2], ...
      [-1  1 2  2]
  % Bounds that are not finite, and a width that overflows: h is Inf or
  % NaN, and every site still gets what the formulas give.
  'tmax Inf: h Inf', 0, Inf, 6, ...
      [-1 0 0.5 1e300 NaN Inf -Inf], ...
      [-0 0 0   0     NaN 1   NaN], ...
      [-1 0 0   0     intmin('int32') 2 -1]
  'tmin -Inf', -Inf, 1, 6, ...
      [0.5             1 2   -Inf], ...
      [NaN             1 NaN NaN], ...
      [intmin('int32') 2 3   intmin('int32')]
  'tmax NaN', 0, NaN, 6, ...
      [-1  0.5             NaN], ...
      [NaN NaN             NaN], ...
      [-1  intmin('int32') intmin('int32')]
  'width overflows', -1e308, 1e308, 6, ...
      [-1e308 0 1e308 Inf -Inf], ...
      [0      0 1     NaN NaN], ...
      [0      0 2     3   -1]
};
for i = 1:rows(tables)
  [label, tmin, tmax, npts, t, u, index] = tables{i, :};
  [u2, k2] = L(tmin, tmax, npts, t);
  expect_same(u2, u, [label ': u of the two-output call']);
  expect_same(k2, int32(index), [label ': index']);
  expect_same(L(tmin, tmax, npts, t), u, [label ': u of the one-output call']);
end

% A site just above tmax: index m and a small positive u.
[u, k] = L(0, 1, 5, 1 + eps);
if k != 2 || !(u > 0 && u < 1e-12)
  error('just above tmax: want index 2 and a small positive u, got %d and %g', k, u);
end

% A spacing that rounds to zero: sites strictly inside get q = +Inf; the
% one-output call gives NaN, the two-output call +Inf and the NaN index.
[u, k] = L(0, 2 * smallest, 8, smallest);
expect_same([u, L(0, 2 * smallest, 8, smallest)], [Inf NaN], 'h rounded to zero: u');
expect_same(k, intmin('int32'), 'h rounded to zero: index');

% Inside the domain the results follow from q = (t - tmin) / h alone.
rand('state', 3);
tmin = -1.5;
tmax = 2.25;
t = tmin + (tmax - tmin) * rand(1, 1000);
q = (t - tmin) / ((tmax - tmin) / 9);
[u, k] = L(tmin, tmax, 12, t);
expect_same(k, int32(floor(q)), 'random sites: index');
expect_same(u, q - floor(q), 'random sites: u');
expect_same(L(tmin, tmax, 12, t), u, 'random sites: one-output u');

% npts is truncated toward zero; no value of it is refused.
% {npts given, npts it must equal}
truncated = {5.9, 5; 4.2, 4; -0.5, 0; 2147483647.9, 2147483647; -2147483644.5, -2147483644};
t = [-0.5 0 0.3 0.99 1 1.5 NaN];
for i = 1:rows(truncated)
  [given, want] = truncated{i, :};
  [u, k] = L(0, 1, given, t);
  [u_want, k_want] = L(0, 1, want, t);
  label = sprintf('npts %.17g as %d', given, want);
  expect_same(u, u_want, [label ': u']);
  expect_same(k, k_want, [label ': index']);
  expect_same(L(0, 1, given, t), L(0, 1, want, t), [label ': one-output u']);
end

%% Shapes and classes
shapes = {[1 1], [5 1], [1 5], [2 3], [2 3 4], [0 0], [1 0], [0 3], [0 3 2], ...
          [2 3 0], [2 0 1 0], [1 2 1 1 0]};   % trailing empty extents stay
for i = 1:numel(shapes)
  sz = shapes{i};
  t = reshape(linspace(-0.2, 1.2, prod(sz)), [sz 1 1]);
  label = mat2str(sz);
  [u, k] = L(0, 1, 5, t);
  expect_same(size(u), size(t), ['u shape, t ' label]);
  expect_same(size(k), size(t), ['index shape, t ' label]);
  if !strcmp(class(u), 'double') || !strcmp(class(k), 'int32') || !isreal(u) || !isreal(k)
    error('t %s: classes %s and %s, want real double and int32', label, class(u), class(k));
  end
  [u_row, k_row] = L(0, 1, 5, t(:)');
  expect_same(u(:)', u_row, ['u in storage order, t ' label]);
  expect_same(k(:)', k_row, ['index in storage order, t ' label]);
  expect_same(L(0, 1, 5, t), u, ['one-output u, t ' label]);
end
