function test_basis()
% quvo_basis and quvo_basis_ord: argument checks and their order, the
% sparse result's shape and storage, values, sites outside the domain.

out_count = 'One output argument is required.';
outside = 'A colocation site was outside of the spline definition domain.';
order = 'The derivative order must be 0, 1, 2 or 3.';
negative = 'Value npts must not be negative.';
no_memory = 'Not enough memory for this call.';
not_real = @(name) sprintf('Value %s must be a real scalar.', name);
sparse_msg = @(name) sprintf('Value %s must not be sparse.', name);

sp = spline_struct(0, 1, 7, 1);
neg = spline_struct(0, 1, -1, 1);
inside = linspace(0, 1, 9);

%% Argument checks of one module each
check_error_table('quvo_basis', {
  'no inputs',                    1, @() quvo_basis(),                     'Two input arguments are required.'
  'one input',                    1, @() quvo_basis(sp),                   'Two input arguments are required.'
  'three inputs',                 1, @() quvo_basis(sp, 0.5, 0),           'Two input arguments are required.'
  'three inputs, no output',      0, @() quvo_basis(sp, 0.5, 0),           'Two input arguments are required.'
  'one input, bad structure',     1, @() quvo_basis(3),                    'Two input arguments are required.'
});
check_error_table('quvo_basis_ord', {
  'two inputs',                   1, @() quvo_basis_ord(sp, 0.5),          'Three input arguments are required.'
  'four inputs',                  1, @() quvo_basis_ord(sp, 0.5, 1, 1),    'Three input arguments are required.'
  'four inputs, two outputs',     2, @() quvo_basis_ord(sp, 0.5, 1, 1),    'Three input arguments are required.'
  'two inputs, bad structure',    1, @() quvo_basis_ord(3, 0.5),           'Three input arguments are required.'
  'dt 1x2',                       1, @() quvo_basis_ord(sp, 0.5, [1 2]),   not_real('dt')
  'dt empty',                     1, @() quvo_basis_ord(sp, 0.5, []),      not_real('dt')
  'dt int32',                     1, @() quvo_basis_ord(sp, 0.5, int32(1)), not_real('dt')
  'dt complex',                   1, @() quvo_basis_ord(sp, 0.5, 1 + 1i),  not_real('dt')
  'dt logical',                   1, @() quvo_basis_ord(sp, 0.5, true),    not_real('dt')
  'dt 4',                         1, @() quvo_basis_ord(sp, 0.5, 4),       order
  'dt -1',                        1, @() quvo_basis_ord(sp, 0.5, -1),      order
  'dt NaN',                       1, @() quvo_basis_ord(sp, 0.5, NaN),     order
  'dt Inf',                       1, @() quvo_basis_ord(sp, 0.5, Inf),     order
  'dt -Inf',                      1, @() quvo_basis_ord(sp, 0.5, -Inf),    order
  'dt 2^31',                      1, @() quvo_basis_ord(sp, 0.5, 2^31),    order
  'bad t and bad dt',             1, @() quvo_basis_ord(sp, single(0.5), NaN), not_real('t')
  'sparse t and bad dt',          1, @() quvo_basis_ord(sp, sparse(0.5), [1 2]), sparse_msg('t')
  'no output, bad dt',            0, @() quvo_basis_ord(sp, 0.5, [1 2]),   not_real('dt')
  'two outputs, dt 4',            2, @() quvo_basis_ord(sp, 0.5, 4),       order
  'outside site, dt 4',           1, @() quvo_basis_ord(sp, 2, 4),         order
  'negative npts, bad dt',        1, @() quvo_basis_ord(neg, 0.5, NaN),    negative
});

%% Argument checks both modules share; quvo_basis_ord gets dt = 1
modules = {
  'quvo_basis',     @(s, t) quvo_basis(s, t)
  'quvo_basis_ord', @(s, t) quvo_basis_ord(s, t, 1)
};
sp3 = spline_struct(0, 1, 3, 1);
sp6 = spline_struct(0, 1, 6, 1);
for m = 1:rows(modules)
  f = modules{m, 2};
  check_error_table(modules{m, 1}, {
    't int32',                    1, @() f(sp, int32(0)),                  not_real('t')
    't single',                   1, @() f(sp, single(0.5)),               not_real('t')
    't complex',                  1, @() f(sp, [0.5 1i]),                  not_real('t')
    't logical',                  1, @() f(sp, true),                      not_real('t')
    't char',                     1, @() f(sp, 'a'),                       not_real('t')
    't cell',                     1, @() f(sp, {0.5}),                     not_real('t')
    't sparse',                   1, @() f(sp, sparse([0.5 0.25])),        sparse_msg('t')
    't sparse complex',           1, @() f(sp, sparse(0.5i)),              not_real('t')
    'no output',                  0, @() f(sp, 0.5),                       out_count
    'two outputs',                2, @() f(sp, 0.5),                       out_count
    'two outputs, empty t',       2, @() f(sp, []),                        out_count
    'bad t, two outputs',         2, @() f(sp, int32(0)),                  not_real('t')
    'bad t, no output',           0, @() f(sp, int32(0)),                  not_real('t')
    'outside site, two outputs',  2, @() f(sp, 2),                         out_count
    % a negative column count, reported before t is looked at
    'npts -1',                    1, @() f(neg, 0.5),                      negative
    'npts -1, empty t',           1, @() f(neg, []),                       negative
    'npts -2147483644',           1, @() f(spline_struct(0, 1, -2147483644, 1), 0.5), negative
    'npts -1, bad t',             1, @() f(neg, int32(0)),                 negative
    'npts -1, no output',         0, @() f(neg, 0.5),                      negative
    'npts -1, valdim int32',      1, @() f(setfield(neg, 'valdim', int32(1)), 0.5), not_real('valdim')
    % one site outside, anywhere among sites inside
    'below tmin, first',          1, @() f(sp, [-0.5 inside]),             outside
    'above tmax, last',           1, @() f(sp, [inside 1.5]),              outside
    'NaN in the middle',          1, @() f(sp, [inside(1:4) NaN inside(5:end)]), outside
    '+Inf',                       1, @() f(sp, [inside Inf]),              outside
    '-Inf',                       1, @() f(sp, [-Inf inside]),             outside
    'just below tmin',            1, @() f(sp, [inside -eps]),             outside
    'just above tmax',            1, @() f(sp, [inside 1 + eps]),          outside
    'below tmax, rounds up',      1, @() f(sp6, [0.5 1 - eps / 2]),        outside
    '2x2 t, one outside',         1, @() f(sp, [0 0.5; 1.25 1]),           outside
    'npts 3',                     1, @() f(sp3, 0.5),                      outside
    'npts 3, site tmin',          1, @() f(sp3, 0),                        outside
    'npts 2',                     1, @() f(spline_struct(0, 1, 2, 1), 0.5), outside
    'npts 0',                     1, @() f(spline_struct(0, 1, 0, 1), 0.5), outside
  });
end

% Outputs and scratch beyond the physical memory are refused before any
% of it is taken: 2^31 - 1 columns need about 51 GB.
mem_kb = str2double(regexp(fileread('/proc/meminfo'), 'MemTotal:\s*(\d+)', 'tokens', 'once'));
huge = spline_struct(0, 1, 2147483647, 1);
if mem_kb * 1024 < 24 * 2147483647
  for m = 1:rows(modules)
    expect_error(@() modules{m, 2}(huge, [0.1 0.2 0.3]), modules{m, 1}, no_memory);
  end
else
  printf('memory refusal not shown: this machine has more than 51 GB\n');
end

%% Shape and storage of the result
% {label, spline, sites, first column of each row (1-based), in t's order}
layouts = {
  'scalar t',          sp,                          0.6,                          3
  '2x3 t',             sp,                          [0.1 0.6 0.95; 0.3 0.8 0.45], [1 2 3 4 4 2]
  '2x3x4 t',           sp,                          reshape((0:23) / 23, 2, 3, 4), repelem(1:4, 6)
  'descending sites',  sp,                          [1 0.9 0.6 0.3 0.1 0],        [4 4 3 2 1 1]
  'same interval',     sp,                          [0.3 0.3 0.26 0.49],          [2 2 2 2]
  'npts 4',            spline_struct(-2, 3, 4, 1),  [-2 -1 0.5 2.999 3],          [1 1 1 1 1]
  'npts 7.9 as 7',     spline_struct(0, 1, 7.9, 1), [0 1],                        [1 4]
};
for m = 1:rows(modules)
  for i = 1:rows(layouts)
    [label, s, t, first] = layouts{i, :};
    A = modules{m, 2}(s, t);
    check_layout(A, fix(s.npts), first, sprintf('%s, %s', modules{m, 1}, label));
  end
end

% No sites: an empty n x npts matrix whatever the shape of t, even when
% npts leaves no interval.
% {spline, t}
empties = {sp, []; sp, zeros(1, 0); sp, zeros(0, 3); sp, zeros(0, 3, 2); sp, zeros(2, 3, 0);
           sp, zeros(2, 0, 1, 0);
           spline_struct(0, 1, 3, 1), []; spline_struct(0, 1, 0, 1), zeros(1, 0)};
for m = 1:rows(modules)
  for i = 1:rows(empties)
    [s, t] = empties{i, :};
    A = modules{m, 2}(s, t);
    label = sprintf('%s, t %s, npts %d', modules{m, 1}, mat2str(size(t)), s.npts);
    if !issparse(A) || !isequal(size(A), [0 s.npts]) || nnz(A) != 0
      error('%s: want an empty sparse 0 x %d, got %s', label, s.npts, mat2str(size(A)));
    end
  end
end

%% Stored values, zeros included
sixth = 1 / 6;
four6 = 4 / 6;
% {label, call, columns of the one row, values}
rows_expected = {
  'values at tmin',        @() quvo_basis(sp, 0),            1:4, [sixth four6 sixth 0]
  'values at tmax',        @() quvo_basis(sp, 1),            4:7, [0 sixth four6 sixth]
  'values at u = 0.5',     @() quvo_basis(sp, 0.375),        2:5, [1/48 23/48 23/48 1/48]
  'order 0 at tmin',       @() quvo_basis_ord(sp, 0, 0),     1:4, [sixth four6 sixth 0]
  'order 1 at tmin',       @() quvo_basis_ord(sp, 0, 1),     1:4, [-2 0 2 0]
  'order 1 at tmax',       @() quvo_basis_ord(sp, 1, 1),     4:7, [0 -2 0 2]
  'order 1 at u = 0.5',    @() quvo_basis_ord(sp, 0.375, 1), 2:5, [-0.5 -2.5 2.5 0.5]
  'order 2 at tmin',       @() quvo_basis_ord(sp, 0, 2),     1:4, [16 -32 16 0]
  'order 2 at tmax',       @() quvo_basis_ord(sp, 1, 2),     4:7, [0 16 -32 16]
  'order 2 at u = 0.5',    @() quvo_basis_ord(sp, 0.375, 2), 2:5, [8 -8 -8 8]
  'order 3 at u = 0.5',    @() quvo_basis_ord(sp, 0.375, 3), 2:5, [-64 192 -192 64]
};
% A site a few units in the last place below a knot: rounding takes the
% first weight one or two steps of 2^-52/6 below zero, never further
% (help quvo_basis). Bits as hexadecimal IEEE doubles.
w = @(varargin) hex2num(varargin);
rows_expected = [rows_expected; {
  '[-1.5, 2.25], just below a knot', @() quvo_basis(spline_struct(-1.5, 2.25, 13, 1), -0.75000000000000022), 2:5, ...
      w('bc85555555555555', '3fc5555555555560', '3fe5555555555555', '3fc5555555555549')
  '[0.1, 0.7], just below a knot',   @() quvo_basis(spline_struct(0.1, 0.7, 13, 1), 0.15999999999999975), 1:4, ...
      w('bc85555555555555', '3fc55555555555a0', '3fe5555555555555', '3fc5555555555509')
  '[1e6, 1e6 + 1], the least w0',    @() quvo_basis_ord(spline_struct(1e6, 1e6 + 1, 13, 1), 1000000.099999996, 0), 1:4, ...
      w('bc95555555555555', '3fc5555580155575', '3fe5555555555547', '3fc555552a955572')
}];
for i = 1:rows(rows_expected)
  [label, call, cols, vals] = rows_expected{i, :};
  A = call();
  [r, c, v] = find(A);   % rows for a one-row matrix
  if nnz(A) != 4 || !isequal(r, [1 1 1 1]) || !isequal(c, cols)
    error('%s: stored entries at columns %s, want %s', label, mat2str(c), mat2str(cols));
  end
  expect_same(v, vals, label);
end

% Random sites against the truncated-power form of the basis.
rand('state', 5);
spr = spline_struct(-1.5, 2.25, 12, 1);
t = [spr.tmin, spr.tmin + (spr.tmax - spr.tmin) * rand(1, 200), spr.tmax];
expect_close(full(quvo_basis(spr, t)), reference_collocation(spr, t, 0), 1e-12, 'quvo_basis against reference');
for dt = 0:3
  s = t;
  if dt == 3
    s = t(2:end-1);   % the third derivative jumps at the knots
  end
  expect_close(full(quvo_basis_ord(spr, s, dt)), reference_collocation(spr, s, dt), 1e-12, ...
               sprintf('quvo_basis_ord against reference, dt %d', dt));
end

%% The same matrix by different ways of asking
A0 = quvo_basis(spr, t);
expect_same(quvo_basis_ord(spr, t, 0), A0, 'quvo_basis_ord order 0 against quvo_basis');
expect_same(quvo_basis_ord(spr, t, -0.5), A0, 'quvo_basis_ord dt -0.5 against quvo_basis');
% {dt given, order it must equal}
truncated = {1.9, 1; 2.9, 2; 3.5, 3; 3.999, 3; -0.999, 0};
for i = 1:rows(truncated)
  [given, want] = truncated{i, :};
  expect_same(quvo_basis_ord(spr, t, given), quvo_basis_ord(spr, t, want), ...
              sprintf('dt %g as %d', given, want));
end
% Row order is storage order of t, whatever its shape.
T = reshape(t(1:24), 2, 3, 4);
expect_same(quvo_basis(spr, T), quvo_basis(spr, T(:)'), 'N-D t against its storage order');
end

function check_layout(A, npts, first, label)
  % Real sparse n x npts with exactly 4 stored entries per row, in columns
  % first(r) ... first(r) + 3, and row indices ascending in every column.
  n = numel(first);
  if !issparse(A) || !isreal(A) || !isequal(size(A), [n npts])
    error('%s: want a real sparse %d x %d, got %s', label, n, npts, mat2str(size(A)));
  end
  if nnz(A) != 4 * n || nzmax(A) != 4 * n
    error('%s: want %d stored entries, got nnz %d, nzmax %d', label, 4 * n, nnz(A), nzmax(A));
  end
  [r, c] = find(A);
  r = r(:);   % find gives rows for a one-row matrix
  c = c(:);
  for row = 1:n
    cols = c(r == row)';
    if !isequal(cols, first(row) + (0:3))
      error('%s: row %d has columns %s, want %s', label, row, mat2str(cols), mat2str(first(row) + (0:3)));
    end
  end
  for col = 1:npts
    if any(diff(r(c == col)) <= 0)
      error('%s: rows of column %d not ascending: %s', label, col, mat2str(r(c == col)'));
    end
  end
end
