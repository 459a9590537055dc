function test_grid_sample()
% quvo_grid_sample: argument checks and their order; d = 1 against
% quvo_sample bit for bit; d = 2 and 3 against SciPy's map_coordinates and
% against the per-axis formula; derivatives by the per-axis formula; the
% grid form against the scattered form; output forms; single against
% double; points outside the domain.

rand('state', 19);
in_count = 'Three or four input arguments required.';
no_output = 'At least one output argument is required.';
out_count = 'The number of output arguments must be equal to 1 or to the dimension of the B-spline.';
order = 'The derivative order must be 0, 1, 2 or 3.';
real_data = @(name) sprintf('Value %s must be a real double or single array.', name);
sparse_msg = @(name) sprintf('Value %s must not be sparse.', name);
size_msg = @(s) sprintf('The control points must be an array of size %s.', s);
points_msg = @(d) sprintf('The points must be a real matrix of %d rows (one point per column) or a cell of %d axes.', d, d);
axis_msg = @(j) sprintf('Axis %d of the grid must be a real vector.', j);
orders_msg = @(d) sprintf('Value dt must be a real row of %d orders.', d);
first_row = 'Value tmin must be a real row of 1 to 4 numbers.';
same_row = @(name) sprintf('Value %s must be a real row of as many numbers as tmin.', name);

sp = struct('tmin', [0 -1], 'tmax', [1 2], 'npts', [6 7], 'valdim', 2);
C = rand(2, 6, 7);
X = [0.5 0; 0.25 1];
set = @(s, f, v) setfield(s, f, v);

%% Argument checks, in their order
check_error_table('quvo_grid_sample', {
  'two inputs',                 1, @() quvo_grid_sample(sp, C),                          in_count
  'five inputs',                1, @() quvo_grid_sample(sp, C, X, [0 0], 1),             in_count
  'not a structure',            1, @() quvo_grid_sample(1, C, X),                        'The spline structure is not a structure.'
  'structure array',            1, @() quvo_grid_sample([sp sp], C, X),                  'The spline structure must not be an array of structures.'
  'five fields',                1, @() quvo_grid_sample(set(sp, 'x', 1), C, X),          'The spline structure must contain 4 fields.'
  'field misnamed',             1, @() quvo_grid_sample(rmfield(set(sp, 'x', 1), 'tmax'), C, X), '''tmax'': non-existant field.'
  'tmin five numbers',          1, @() quvo_grid_sample(set(sp, 'tmin', zeros(1, 5)), C, X), first_row
  'tmin empty',                 1, @() quvo_grid_sample(set(sp, 'tmin', []), C, X),      first_row
  'tmin a column',              1, @() quvo_grid_sample(set(sp, 'tmin', [0; -1]), C, X), first_row
  'tmin int32',                 1, @() quvo_grid_sample(set(sp, 'tmin', int32([0 0])), C, X), first_row
  'tmin complex',               1, @() quvo_grid_sample(set(sp, 'tmin', [0 1i]), C, X),  first_row
  'tmin sparse',                1, @() quvo_grid_sample(set(sp, 'tmin', sparse([0 -1])), C, X), sparse_msg('tmin')
  'tmax shorter',               1, @() quvo_grid_sample(set(sp, 'tmax', 1), C, X),       same_row('tmax')
  'npts longer',                1, @() quvo_grid_sample(set(sp, 'npts', [6 7 8]), C, X), same_row('npts')
  'npts single',                1, @() quvo_grid_sample(set(sp, 'npts', single([6 7])), C, X), same_row('npts')
  'npts NaN',                   1, @() quvo_grid_sample(set(sp, 'npts', [6 NaN]), C, X), 'Value npts must have an integer part between -2147483644 and 2147483647.'
  'valdim a row',               1, @() quvo_grid_sample(set(sp, 'valdim', [2 2]), C, X), 'Value valdim must be a real scalar.'
  'ctrlpts int32',              1, @() quvo_grid_sample(sp, int32(C), X),                real_data('ctrlpts')
  'ctrlpts complex',            1, @() quvo_grid_sample(sp, C + 1i, X),                  real_data('ctrlpts')
  'ctrlpts sparse',             1, @() quvo_grid_sample(sp, sparse(C(:, :)), X),         sparse_msg('ctrlpts')
  'ctrlpts one short',          1, @() quvo_grid_sample(sp, C(:, :, 1:6), X),            size_msg('2 x 6 x 7')
  'ctrlpts without valdim',     1, @() quvo_grid_sample(sp, rand(6, 7), X),              size_msg('2 x 6 x 7')
  'X three rows',               1, @() quvo_grid_sample(sp, C, rand(3, 2)),              points_msg(2)
  'X 2x2x2',                    1, @() quvo_grid_sample(sp, C, rand(2, 2, 2)),           points_msg(2)
  'X int32',                    1, @() quvo_grid_sample(sp, C, int32(X)),                points_msg(2)
  'X sparse',                   1, @() quvo_grid_sample(sp, C, sparse(X)),               sparse_msg('X')
  'X a cell of one axis',       1, @() quvo_grid_sample(sp, C, {0.5}),                   points_msg(2)
  'X axis a matrix',            1, @() quvo_grid_sample(sp, C, {0.5, rand(2)}),          axis_msg(2)
  'X axis a string',            1, @() quvo_grid_sample(sp, C, {'a', 0.5}),              axis_msg(1)
  'X axis complex',             1, @() quvo_grid_sample(sp, C, {0.5, 1i}),               axis_msg(2)
  'dt scalar for 2 axes',       1, @() quvo_grid_sample(sp, C, X, 1),                    orders_msg(2)
  'dt single',                  1, @() quvo_grid_sample(sp, C, X, single([0 1])),        orders_msg(2)
  'dt 4',                       1, @() quvo_grid_sample(sp, C, X, [0 4]),                order
  'dt NaN',                     1, @() quvo_grid_sample(sp, C, X, [NaN 0]),              order
  'no output',                  0, @() quvo_grid_sample(sp, C, X),                       no_output
  'three outputs, valdim 2',    3, @() quvo_grid_sample(sp, C, X),                       out_count
  % which report wins
  'bad ctrlpts and bad X',      1, @() quvo_grid_sample(sp, int32(C), int32(X)),         real_data('ctrlpts')
  'bad X and bad dt',           1, @() quvo_grid_sample(sp, C, rand(3, 1), 4),           points_msg(2)
  'no output, bad dt',          0, @() quvo_grid_sample(sp, C, X, [0 4]),                order
});

%% d = 1: quvo_sample's numbers bit for bit, scattered and on a grid
t = [0, 1, 0.375, 0.5, 1 - eps / 2, -0.25, 1.5, NaN, Inf, rand(1, 20)];
for valdim = [1 3]
  for npts = [6 9]
    s1 = spline_struct(0, 1, npts, valdim);
    P = rand(valdim, npts);
    for dt = 0:3
      label = sprintf('d = 1, valdim %d, npts %d, dt %d', valdim, npts, dt);
      want = quvo_sample(s1, P, t, dt);
      expect_same(quvo_grid_sample(s1, P, t, dt), want, label);
      grid = quvo_grid_sample(s1, P, {t}, dt);
      if valdim == 1
        expect_same(grid, want(:), [label ', grid form']);
      else
        expect_same(grid, want, [label ', grid form']);
      end
    end
  end
end

%% d = 2 and 3 against SciPy: map_coordinates(c, q + 1, order=3, prefilter=False)
% (grid_scipy_reference.m, written by make_grid_reference.py).
cases = grid_scipy_reference();
for k = 1:numel(cases)
  cs = cases(k);
  got = quvo_grid_sample(cs.sp, grid_test_ctrlpts(cs.sp), cs.x);
  expect_close(got, cs.values, 1e-13, sprintf('SciPy case %d (d = %d)', k, numel(cs.sp.tmin)));
end

%% Values and derivatives by the per-axis formula: separable control points
% c(p1, p2, p3) = a1(p1) a2(p2) a3(p3) give the product of the 1-D splines
% and their derivatives, axis by axis.
sp3 = struct('tmin', [0 -2 1], 'tmax', [1 3 1.5], 'npts', [6 5 8], 'valdim', 1);
a = {rand(1, 6) - 0.5, rand(1, 5) - 0.5, rand(1, 8) - 0.5};
c3 = reshape(kron(a{3}, kron(a{2}, a{1})), [1 6 5 8]);
x3 = [sp3.tmin' sp3.tmax' sp3.tmin' + (sp3.tmax - sp3.tmin)' .* rand(3, 40)];
% {dt}
for dt = {[0 0 0], [1 0 0], [0 2 0], [0 0 3], [1 1 1], [2 0 1], [3 3 3]}
  dt = dt{1};
  want = ones(1, columns(x3));
  for j = 1:3
    want = want .* quvo_sample(spline_struct(sp3.tmin(j), sp3.tmax(j), sp3.npts(j), 1), a{j}, x3(j, :), dt(j));
  end
  got = quvo_grid_sample(sp3, c3, x3, dt);
  expect_close(got, want, 1e-12, sprintf('per-axis formula, dt %s', mat2str(dt)));
  % the leading 1 of the control points may be left out
  expect_same(quvo_grid_sample(sp3, reshape(c3, 6, 5, 8), x3, dt), got, 'without the leading 1');
end
% dt truncated toward zero
expect_same(quvo_grid_sample(sp3, c3, x3, [1.9 -0.5 3.99]), quvo_grid_sample(sp3, c3, x3, [1 0 3]), 'dt truncated');

%% The grid form against the scattered form, a few units in the last place
axes = {[0 rand(1, 9) 1], -2 + 5 * rand(1, 7), [1.5 1 + 0.5 * rand(1, 5)]};
[g1, g2, g3] = ndgrid(axes{:});
pts = [g1(:)'; g2(:)'; g3(:)'];
sp33 = setfield(sp3, 'valdim', 3);
c33 = rand(3, 6, 5, 8) - 0.5;
for dt = {[0 0 0], [1 0 2]}
  dt = dt{1};
  scattered = quvo_grid_sample(sp33, c33, pts, dt);
  grid = quvo_grid_sample(sp33, c33, axes, dt);
  expect_same(size(grid), [3 11 7 6], 'grid form extents');
  expect_close(grid(:, :), scattered, 32 * eps, sprintf('grid against scattered, dt %s', mat2str(dt)));
end

%% Output forms
x2 = {linspace(-0.5, 1, 5), linspace(-1, 2.5, 4)};
M = quvo_grid_sample(sp, C, x2);
expect_same(size(M), [2 5 4], 'grid, one output: valdim x n1 x n2');
[u, v] = quvo_grid_sample(sp, C, x2);
expect_same(u, reshape(M(1, :, :), 5, 4), 'grid, first of two outputs');
expect_same(v, reshape(M(2, :, :), 5, 4), 'grid, second of two outputs');
s1 = setfield(sp, 'valdim', 1);
expect_same(size(quvo_grid_sample(s1, rand(6, 7), x2)), [5 4], 'valdim 1 grid: shaped like the grid');
expect_same(size(quvo_grid_sample(s1, rand(6, 7), rand(2, 9))), [1 9], 'valdim 1 scattered: 1 x m');
[u, v] = quvo_grid_sample(sp, C, [0.5; 0.5] * ones(1, 3));
expect_same(size(u), [1 3], 'scattered, per component: 1 x m');
expect_same(size(quvo_grid_sample(sp, C, zeros(2, 0))), [2 0], 'no points');
expect_same(size(quvo_grid_sample(sp, C, [])), [2 0], 'no points, []');
expect_same(size(quvo_grid_sample(sp, C, {zeros(1, 0), 0.5})), [2 0], 'an empty axis');

%% Single: the double arithmetic of the rounded numbers, rounded once
Cs = single(C);
for form = {rand(2, 50), {single(rand(1, 6)), rand(1, 5)}}
  Xf = form{1};
  if iscell(Xf)
    Xd = cellfun(@double, Xf, 'UniformOutput', false);
  else
    Xf = single(Xf);
    Xd = double(Xf);
  end
  for dt = {[0 0], [1 2]}
    got = quvo_grid_sample(sp, Cs, Xf, dt{1});
    expect_same(got, single(quvo_grid_sample(sp, double(Cs), Xd, dt{1})), ...
                sprintf('single, %s', class(form{1})));
  end
end
expect_same(class(quvo_grid_sample(sp, C, single(X))), 'double', 'single points, double control points');

%% Points outside the domain: NaN in every component, every other value kept
bad = [0.5 -0.1 0.5 NaN 1 1 + eps; 0.5 0.5 2.1 0.5 Inf -1];
M = quvo_grid_sample(sp, C, bad);
expect_same(isnan(M), logical([0 1 1 1 1 1; 0 1 1 1 1 1]), 'outside points');
expect_same(M(:, 1), quvo_grid_sample(sp, C, [0.5; 0.5]), 'inside point beside outside ones');
G = quvo_grid_sample(sp, C, {[0.5 -0.1 NaN], [0 2.5 2]});
expect_same(squeeze(isnan(G(1, :, :))), logical([0 1 0; 1 1 1; 1 1 1]), 'outside grid coordinates');
% An axis without intervals: no point has control points.
for bad_sp = {setfield(sp, 'npts', [3 7]), setfield(sp, 'tmax', [0 2]), setfield(sp, 'tmin', [-Inf -1])}
  s = bad_sp{1};
  M = quvo_grid_sample(s, rand([2 s.npts]), X);
  if !all(isnan(M(:)))
    error('axis without intervals: %s', mat2str(M));
  end
end
% The largest double below tmax whose quotient rounds up to the interval
% count is taken at tmax, as quvo_sample takes it.
s = struct('tmin', [0 0], 'tmax', [1 1], 'npts', [6 6], 'valdim', 1);
c = rand(6, 6);
expect_same(quvo_grid_sample(s, c, [1 - eps / 2; 0.5]), quvo_grid_sample(s, c, [1; 0.5]), 'rounded-up quotient');
end
