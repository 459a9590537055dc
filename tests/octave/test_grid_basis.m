function test_grid_basis()
% quvo_grid_basis and quvo_grid_adjoint: argument checks; d = 1 against
% quvo_basis bit for bit; the matrix's storage and its product with the
% control points against quvo_grid_sample; the adjoint against R * B, by
% the identity <B c, r> = <c, B' r>, single against double; points
% outside the domain.

rand('state', 29);
outside = 'A colocation site was outside of the spline definition domain.';
point_outside = 'A point was outside of the spline definition domain.';
one_output = 'One output argument is required.';
negative = 'Value npts must not be negative.';
bad_domain = 'The spline definition domain must have tmin < tmax and a finite width tmax - tmin.';
matrix_msg = @(d) sprintf('The points must be a real matrix of %d rows (one point per column).', d);
residual_msg = @(v, m) sprintf('The residuals matrix must be of size (%d x %d).', v, m);

sp = struct('tmin', [0 -1 0], 'tmax', [1 2 0.5], 'npts', [6 5 7], 'valdim', 2);
X = [sp.tmin' sp.tmax' sp.tmin' + (sp.tmax - sp.tmin)' .* rand(3, 300)];
m = columns(X);
R = rand(2, m) - 0.5;
bad = X;
bad(2, 77) = 2 + eps * 4;

check_error_table('quvo_grid_basis', {
  'one input',                  1, @() quvo_grid_basis(sp),                         'Two input arguments are required.'
  'three inputs',               1, @() quvo_grid_basis(sp, X, 1),                   'Two input arguments are required.'
  'npts negative',              1, @() quvo_grid_basis(setfield(sp, 'npts', [6 -5 7]), X), negative
  'points a cell',              1, @() quvo_grid_basis(sp, {0.5, 0.5, 0.5}),        matrix_msg(3)
  'points two rows',            1, @() quvo_grid_basis(sp, X(1:2, :)),              matrix_msg(3)
  'two outputs',                2, @() quvo_grid_basis(sp, X),                      one_output
  'no output',                  0, @() quvo_grid_basis(sp, X),                      one_output
  'a point outside',            1, @() quvo_grid_basis(sp, bad),                    outside
  'a NaN coordinate',           1, @() quvo_grid_basis(sp, [X [0.5; NaN; 0.1]]),     outside
  'npts 3 on an axis',          1, @() quvo_grid_basis(setfield(sp, 'npts', [6 3 7]), X), outside
  'tmin above tmax, no points', 1, @() quvo_grid_basis(setfield(sp, 'tmax', [1 -2 0.5]), zeros(3, 0)), bad_domain
  'an infinite bound',          1, @() quvo_grid_basis(setfield(sp, 'tmin', [0 -Inf 0]), X), bad_domain
});
check_error_table('quvo_grid_adjoint', {
  'two inputs',                 1, @() quvo_grid_adjoint(sp, X),                    'Three input arguments are required.'
  'npts negative',              1, @() quvo_grid_adjoint(setfield(sp, 'npts', [-6 5 7]), X, R), negative
  'points a cell',              1, @() quvo_grid_adjoint(sp, {0.5, 0.5, 0.5}, R),   matrix_msg(3)
  'R one column short',         1, @() quvo_grid_adjoint(sp, X, R(:, 2:end)),       residual_msg(2, m)
  'R transposed',               1, @() quvo_grid_adjoint(sp, X, R'),                residual_msg(2, m)
  'R int32',                    1, @() quvo_grid_adjoint(sp, X, int32(R)),          'Value R must be a real double or single array.'
  'R sparse',                   1, @() quvo_grid_adjoint(sp, X, sparse(R)),         'Value R must not be sparse.'
  'two outputs',                2, @() quvo_grid_adjoint(sp, X, R),                 one_output
  'a point outside',            1, @() quvo_grid_adjoint(sp, bad, R),               point_outside
  'tmin above tmax',            1, @() quvo_grid_adjoint(setfield(sp, 'tmax', [1 -2 0.5]), X, R), bad_domain
  'npts 3 on an axis',          1, @() quvo_grid_adjoint(setfield(sp, 'npts', [6 3 7]), X, R), point_outside
});

%% d = 1: quvo_basis's matrix, entry for entry, capacity included
s1 = spline_struct(-1, 2, 40, 1);
for n = [0 1 5000]
  t = -1 + 3 * rand(1, n);
  expect_same(quvo_grid_basis(s1, t), quvo_basis(s1, t), sprintf('d = 1, %d sites', n));
end
expect_same(quvo_grid_basis(s1, []), quvo_basis(s1, []), 'd = 1, []');
% The same refusal of a domain without intervals, with sites or none.
for bad = {spline_struct(1, 1, 40, 1), spline_struct(0, Inf, 40, 1)}
  for t = {[], 0.5}
    expect_error(@() quvo_grid_basis(bad{1}, t{1}), 'quvo_grid_basis', bad_domain);
    expect_error(@() quvo_basis(bad{1}, t{1}), 'quvo_basis', bad_domain);
  end
end
% quvo_basis refuses a site whose quotient rounds up to the interval
% count, and so does the grid matrix.
expect_error(@() quvo_grid_basis(spline_struct(0, 1, 6, 1), 1 - eps / 2), 'quvo_grid_basis', outside);

%% The matrix: m x prod(npts), 4^d stored entries per row, rows ascending
B = quvo_grid_basis(sp, X);
expect_same(size(B), [m prod(sp.npts)], 'extents');
expect_same([nnz(B) nzmax(B)], [64 * m, 64 * m], 'stored entries');
if any(sum(B != 0 | spones(B), 2) != 64)
  error('a row without its 64 entries');
end
expect_close(full(sum(B, 2))', ones(1, m), 8 * eps, 'each row sums to 1');
c = rand(2, 6, 5, 7) - 0.5;
expect_close((B * reshape(c, 2, []).').', quvo_grid_sample(sp, c, X), 16 * eps, 'B * ctrlpts against the values');
% A point on the knots: its zero weights are stored entries.
knot = quvo_grid_basis(sp, sp.tmin');
expect_same(nnz(knot), 64, 'zero weights kept');
expect_same(nnz(nonzeros(knot)), 27, 'of which 27 nonzero at a corner');
% Single points: the numbers of their doubles.
expect_same(quvo_grid_basis(sp, single(X)), quvo_grid_basis(sp, double(single(X))), 'single points');

%% The adjoint: R * B to rounding, in both classes
for d = 1:4
  s = struct('tmin', zeros(1, d), 'tmax', 1 + (1:d), 'npts', 4 + mod(3 * (1:d), 5), 'valdim', 3);
  x = s.tmin' + (s.tmax - s.tmin)' .* rand(d, 6000);
  r = rand(3, 6000) - 0.5;
  Bd = quvo_grid_basis(s, x);
  G = quvo_grid_adjoint(s, x, r);
  expect_same(size(G), size(zeros([3 s.npts])), sprintf('d = %d: shaped like the control points', d));
  expect_close(G(:, :), r * Bd, 64 * eps, sprintf('d = %d: R * B', d));
  % <B c, r> = <c, B' r> with B' r from the adjoint.
  cd = rand([3 s.npts 1]) - 0.5;
  lhs = sum(sum(quvo_grid_sample(s, cd, x) .* r));
  rhs = sum(cd(:) .* G(:));
  expect_close(lhs, rhs, 1e-12, sprintf('d = %d: <B c, r> = <c, B'' r>', d));
  % The order of the sums depends on the points alone: calls on the team
  % agree to the bit (the kernel tests hold them against a sum on one
  % thread in that order).
  expect_same(quvo_grid_adjoint(s, x, r), G, sprintf('d = %d: repeated call', d));
  expect_same(quvo_grid_adjoint(s, single(x), single(r)), ...
              single(quvo_grid_adjoint(s, double(single(x)), double(single(r)))), sprintf('d = %d: single', d));
end
% valdim 1 keeps its leading 1; no points give zeros.
s = setfield(sp, 'valdim', 1);
expect_same(size(quvo_grid_adjoint(s, X, R(1, :))), [1 6 5 7], 'valdim 1');
expect_same(quvo_grid_adjoint(s, zeros(3, 0), zeros(1, 0)), zeros(1, 6, 5, 7), 'no points');
expect_same(quvo_grid_adjoint(setfield(s, 'npts', [6 3 7]), zeros(3, 0), zeros(1, 0)), zeros(1, 6, 3, 7), ...
            'no points, an axis without intervals');
% valdim 0: an empty result and the points still checked, without scratch in
% proportion to the control grid (here 2 x 10^9 intervals: 8 GB of counts).
s0 = struct('tmin', [0 0], 'tmax', [1 1], 'npts', [4 2e9], 'valdim', 0);
expect_same(size(quvo_grid_adjoint(s0, [0.5 1; 0 0.25], zeros(0, 2))), [0 4 2e9], 'valdim 0, a long axis');
check_error_table('quvo_grid_adjoint', {
  'valdim 0, a point outside', 1, @() quvo_grid_adjoint(s0, [0.5; 2], zeros(0, 1)), point_outside
});
end
