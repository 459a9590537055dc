function test_grid_gradient()
% quvo_grid_gradient: argument checks; the Jacobian against the partial
% derivatives of quvo_grid_sample (bit for bit) and against finite
% differences; det(I + J) against det(eye(d) + J); forms and single.

rand('state', 23);
in_count = 'Three input arguments are required.';
out_count = 'One or two output arguments are required.';
square = @(d) sprintf('The determinant of I + J needs valdim equal to the number of dimensions (%d).', d);

sp = struct('tmin', [0 -1], 'tmax', [1 2], 'npts', [6 7], 'valdim', 2);
C = rand(2, 6, 7);
X = rand(2, 5) .* [1; 3] - [0; 1];
sp3 = setfield(sp, 'valdim', 3);

check_error_table('quvo_grid_gradient', {
  'two inputs',                 1, @() quvo_grid_gradient(sp, C),                  in_count
  'four inputs',                1, @() quvo_grid_gradient(sp, C, X, [1 0]),        in_count
  'no output',                  0, @() quvo_grid_gradient(sp, C, X),               out_count
  'three outputs',              3, @() quvo_grid_gradient(sp, C, X),               out_count
  'det of a 3 x 2 Jacobian',    2, @() quvo_grid_gradient(sp3, rand(3, 6, 7), X),  square(2)
  'bad points before outputs',  0, @() quvo_grid_gradient(sp, C, rand(3, 1)),      'The points must be a real matrix of 2 rows (one point per column) or a cell of 2 axes.'
  'bad ctrlpts before outputs', 3, @() quvo_grid_gradient(sp, C(1, :, :), X),      'The control points must be an array of size 2 x 6 x 7.'
});

%% Column j is the derivative along axis j, bit for bit, in 1 to 4 dimensions
splines = {
  struct('tmin', 0, 'tmax', 1, 'npts', 9, 'valdim', 1)
  sp
  struct('tmin', [0 0 -1], 'tmax', [1 2 1], 'npts', [5 6 7], 'valdim', 3)
  struct('tmin', [0 0 0 0], 'tmax', [1 1 2 1], 'npts', [4 5 6 5], 'valdim', 4)
};
for k = 1:numel(splines)
  s = splines{k};
  d = numel(s.tmin);
  c = rand([s.valdim s.npts 1]) - 0.5;
  x = s.tmin' + (s.tmax - s.tmin)' .* rand(d, 300);
  x(:, 1) = s.tmax';
  axes = arrayfun(@(j) [s.tmin(j) s.tmin(j) + (s.tmax(j) - s.tmin(j)) * rand(1, 4) s.tmax(j)], 1:d, ...
                  'UniformOutput', false);
  [J, D] = quvo_grid_gradient(s, c, x);
  [Jg, Dg] = quvo_grid_gradient(s, c, axes);
  expect_same(size(J), [s.valdim d 300], sprintf('d = %d: valdim x d x m', d));
  expect_same(size(Jg), [s.valdim d 6 * ones(1, d)], sprintf('d = %d: valdim x d x grid', d));
  for j = 1:d
    dt = zeros(1, d);
    dt(j) = 1;
    expect_same(reshape(J(:, j, :), s.valdim, []), quvo_grid_sample(s, c, x, dt), ...
                sprintf('d = %d: column %d, scattered', d, j));
    partial = quvo_grid_sample(s, c, axes, dt);
    expect_same(reshape(Jg(:, j, :), s.valdim, []), reshape(partial, s.valdim, []), ...
                sprintf('d = %d: column %d, grid', d, j));
  end
  % det(I + J) against the LU of Octave's det, point by point.
  want = zeros(1, 300);
  for i = 1:300
    want(i) = det(eye(d) + J(:, :, i));
  end
  expect_close(D, want, 64 * eps, sprintf('d = %d: det(I + J)', d));
  expect_same(size(Dg), size(zeros([6 * ones(1, d) 1])), sprintf('d = %d: det shaped like the grid', d));
end

%% Against central differences of the values
s = splines{3};
c = rand([3 s.npts]) - 0.5;
x = s.tmin' + 0.1 + (s.tmax - s.tmin - 0.2)' .* rand(3, 50);
J = quvo_grid_gradient(s, c, x);
step = 1e-6;
for j = 1:3
  e = zeros(3, 1);
  e(j) = step;
  fd = (quvo_grid_sample(s, c, x + e) - quvo_grid_sample(s, c, x - e)) / (2 * step);
  expect_close(reshape(J(:, j, :), 3, []), fd, 1e-8, sprintf('central differences, axis %d', j));
end

%% Identity map: zero control points give J = 0 and det 1; single outputs
z = zeros([2 sp.npts]);
[J, D] = quvo_grid_gradient(sp, z, X);
expect_same(D, ones(1, 5), 'no displacement: det 1');
[Js, Ds] = quvo_grid_gradient(sp, single(C), {single([0 0.5 1]), [-1 2]});
[Jd, Dd] = quvo_grid_gradient(sp, double(single(C)), {[0 0.5 1], [-1 2]});
expect_same(Js, single(Jd), 'single Jacobian');
expect_same(Ds, single(Dd), 'single det, formed from the double Jacobian');
[Js, Ds] = quvo_grid_gradient(sp, single(C), X);
[Jd, Dd] = quvo_grid_gradient(sp, double(single(C)), X);
expect_same(Js, single(Jd), 'single Jacobian, scattered');
expect_same(Ds, single(Dd), 'single det, scattered');
% Outside points: NaN everywhere.
[J, D] = quvo_grid_gradient(sp, C, [0.5 2; 0.5 0]);
if !all(isnan(J(:, :, 2)(:))) || !isnan(D(2)) || any(isnan([J(:, :, 1)(:); D(1)]))
  error('outside point: J %s, D %s', mat2str(J), mat2str(D));
end
end
