function test_interp()
% quvo_interp: Octave's spline where both compute the same spline, the
% samples given back at their sites (by quvo_grid_sample on grids), a grid
% as the 1-D solve applied axis
% by axis (bit for bit), periodic results that wrap, the forms of the
% arguments and results, and every refusal by its identifier and message.
against_octave_spline();
gives_the_samples_back();
grid_gives_the_samples_back();
grid_is_the_line_solve_axis_by_axis();
periodic_results_wrap();
argument_and_result_forms();
refusals();
engine_refusals();
end

function against_octave_spline()
% Not-a-knot ends, and clamped ends when spline gets the two end slopes
% as extra first and last values; to 1e-12 relative.
rand('state', 7);
%  tmin   tmax   n      valdim
cases = [
   0      1      2      1
   0      1      3      1
   0      1      4      2
  -2      3      17     1
  -2      3      17     3
   1      7      1000   2
];
for k = 1:rows(cases)
    [tmin, tmax, n, valdim] = deal(cases(k, 1), cases(k, 2), cases(k, 3), cases(k, 4));
    x = linspace(tmin, tmax, n);
    y = sin(3 * x) + rand(valdim, n);
    t = [tmin, tmax, tmin + (tmax - tmin) * rand(1, 200)];
    label = sprintf('n = %d, valdim %d', n, valdim);
    [sp, c] = quvo_interp(tmin, tmax, y);
    expect_close(quvo_sample(sp, c, t), ppval(spline(x, y), t), 1e-12, ['not-a-knot, ' label]);
    slopes = rand(valdim, 2) * 4 - 2;
    [sp, c] = quvo_interp(tmin, tmax, y, 'Ends', {'clamped', slopes});
    pp = spline(x, [slopes(:, 1), y, slopes(:, 2)]);
    expect_close(quvo_sample(sp, c, t), ppval(pp, t), 1e-12, ['clamped, ' label]);
end
end

function gives_the_samples_back()
% At the knots quvo_sample returns the samples to a few units in the last
% place of the largest |sample|. The knot spacings here are powers of two,
% so that the sites tmin + (i - 1) h are the knots exactly (a site off its
% knot by a rounding moves the value by the slope times that, whatever
% the spline).
rand('state', 11);
for ends = {'not-a-knot', 'natural', 'periodic', 'clamped'}
    for n = [2 3 4 5 9 100 5000 20000]
        for valdim = [1 3]
            for scale = [1, 1/8, 4]
                tmin = -3 * scale;
                tmax = tmin + (n - 1) * scale;
                y = 1e3 * (rand(valdim, n) - 0.5) + 2e3 * cos((1:n) / 7);
                if strcmp(ends{1}, 'periodic')
                    y(:, end) = y(:, 1);
                end
                [sp, c] = quvo_interp(tmin, tmax, y, 'Ends', ends{1});
                back = quvo_sample(sp, c, tmin + (0:n-1) * scale);
                err = max(abs(back(:) - y(:))) / max(abs(y(:))) / eps;
                if !(err <= 4)
                    error('%s, n = %d, valdim %d, h = %g: samples back to %.1f ulps', ends{1}, ...
                          n, valdim, scale, err);
                end
            end
        end
    end
end
end

function grid_gives_the_samples_back()
% On a grid the spline through the samples gives them back at the sample
% sites through quvo_grid_sample, scattered and on the grid of the axes,
% to a few units in the last place of the largest |sample| (power-of-two
% spacings: the sites are the knots exactly).
rand('state', 17);
%  n              valdim  ends
cases = {
    [6 9],        1,      'not-a-knot'
    [2 3],        2,      {'natural', 'not-a-knot'}
    [40 33],      3,      {'periodic', 'clamped'}
    [5 7 4],      1,      {'clamped', 'periodic', 'natural'}
    [9 3 6],      2,      'not-a-knot'
    [3 4 5 3],    1,      {'natural', 'clamped', 'periodic', 'not-a-knot'}
};
for k = 1:rows(cases)
    [n, valdim, ends] = cases{k, :};
    d = numel(n);
    h = 2 .^ (-(1:d) + 2);
    tmin = -(1:d) * 0.75;
    tmax = tmin + (n - 1) .* h;
    kinds = ends;
    if ischar(kinds)
        kinds = repmat({kinds}, 1, d);
    end
    y = 100 * (rand([valdim, n]) - 0.5);
    for j = find(strcmp(kinds, 'periodic'))
        idx = repmat({':'}, 1, d + 1);
        last = idx;
        idx{j + 1} = 1;
        last{j + 1} = n(j);
        y(last{:}) = y(idx{:});
    end
    [sp, c] = quvo_interp(tmin, tmax, y, 'Ends', ends);
    axes = arrayfun(@(j) tmin(j) + (0:n(j) - 1) * h(j), 1:d, 'UniformOutput', false);
    back = quvo_grid_sample(sp, c, axes);
    err = max(abs(back(:) - y(:))) / max(abs(y(:))) / eps;
    assert(err <= 8, 'n = %s: samples back on the grid to %.1f ulps', mat2str(n), err);
    pts = cell(1, d);
    [pts{:}] = ndgrid(axes{:});
    X = cell2mat(cellfun(@(p) p(:).', pts(:), 'UniformOutput', false));
    back = quvo_grid_sample(sp, c, X);
    err = max(abs(back(:) - y(:))) / max(abs(y(:))) / eps;
    assert(err <= 8, 'n = %s: samples back at the points to %.1f ulps', mat2str(n), err);
end
end

function grid_is_the_line_solve_axis_by_axis()
% Each axis in turn solved as 1-D problems on its lines (the other axes'
% positions as components): the grid's control points bit for bit; the
% structure has 1 x d rows.
rand('state', 13);
%  label                  valdim  n             ends
cases = {
    '2-D',                1,      [5 7],        {'not-a-knot', 'natural'}
    '2-D, valdim 2',      2,      [3 2],        {'periodic', 'clamped'}
    '3-D',                1,      [6 4 9],      {'clamped', 'periodic', 'not-a-knot'}
    '3-D, valdim 3',      3,      [2 3 4],      'natural'
    '4-D',                1,      [3 4 5 6],    {'not-a-knot', 'clamped', 'natural', 'periodic'}
    '2-D, long axis',     1,      [4200 3],     {'natural', 'not-a-knot'}
};
for k = 1:rows(cases)
    [label, valdim, n, ends] = cases{k, :};
    d = numel(n);
    if ischar(ends)
        kinds = repmat({ends}, 1, d);
    else
        kinds = ends;
    end
    y = rand([valdim, n]);
    for j = find(strcmp(kinds, 'periodic'))
        idx = repmat({':'}, 1, d + 1);
        last = idx;
        idx{j + 1} = 1;
        last{j + 1} = n(j);
        y(last{:}) = y(idx{:});
    end
    tmin = -(1:d);
    tmax = (1:d) .^ 2;
    [sp, c] = quvo_interp(tmin, tmax, y, 'Ends', ends);
    expected = struct('tmin', tmin, 'tmax', tmax, 'npts', n + 2, 'valdim', valdim);
    assert(isequal(sp, expected), '%s: the structure is %s', label, disp(sp));
    r = y;
    for j = 1:d
        % Axis j last but one, everything before it as components.
        sz = size(r);
        sz(end+1:d+1) = 1;
        lead = prod(sz(1:j));
        lines = reshape(r, lead, n(j), []);
        solved = zeros(lead, n(j) + 2, size(lines, 3));
        for b = 1:size(lines, 3)
            [~, solved(:, :, b)] = quvo_interp(tmin(j), tmax(j), lines(:, :, b), 'Ends', kinds{j});
        end
        sz(j + 1) = n(j) + 2;
        r = reshape(solved, sz);
    end
    if valdim == 1
        r = reshape(r, [1, n + 2]);
    end
    assert(isequal(size(c), size(r)), '%s: control points of size %s', label, mat2str(size(c)));
    assert(isequal(c, r), '%s: differs from the axis-by-axis solve by %g', label, max(abs(c(:) - r(:))));
end
end

function periodic_results_wrap()
% The last three control points along a periodic axis equal the first
% three exactly, so value, slope and curvature at tmax equal those at tmin.
t = linspace(0, 2 * pi, 30);
y = [cos(t); sin(2 * t)];
y(:, end) = y(:, 1);
[sp, c] = quvo_interp(0, 2 * pi, y, 'Ends', 'periodic');
assert(isequal(c(:, end-2:end), c(:, 1:3)), 'the last three control points differ from the first three');
for order = 0:2
    ends = quvo_sample(sp, c, [0 2 * pi], order);
    assert(isequal(ends(:, 1), ends(:, 2)), 'derivative %d differs at the ends', order);
end
img = rand(8, 11);
img(:, end) = img(:, 1);
[~, c] = quvo_interp([0 0], [1 1], img, 'Ends', {'natural', 'periodic'});
assert(isequal(c(:, end-2:end), c(:, 1:3)), 'a grid''s periodic axis does not wrap');
% Within the tolerance (4*eps times the largest |sample|) the last samples
% are taken to be the first ones.
y(1, end) = y(1, 1) + 4 * eps;
[~, near] = quvo_interp(0, 2 * pi, y, 'Ends', 'periodic');
assert(isequal(near, c0_of(y)), 'samples within the tolerance of periodic ends');
end

function c = c0_of(y)
y(:, end) = y(:, 1);
[~, c] = quvo_interp(0, 2 * pi, y, 'Ends', 'periodic');
end

function argument_and_result_forms()
y = sin(1:9);
[sp, c] = quvo_interp(0, 1, y);
% A column of samples is a scalar function's, as a row is.
[spc, cc] = quvo_interp(0, 1, y.');
assert(isequal(spc, sp) && isequal(cc, c), 'a column of samples');
assert(isequal(size(c), [1 11]) && isequal(sp, struct('tmin', 0, 'tmax', 1, 'npts', 11, 'valdim', 1)), ...
       '1-D result');
% Other real classes are read as double; names in any case; a single name
% or a cell of one for every axis.
[~, ci] = quvo_interp(single(0), int8(1), single(y), 'ends', 'NOT-A-KNOT');
assert(isequal(ci, quvo_interp_c(0, 1, double(single(y)))), 'single and integer arguments');
[~, cl] = quvo_interp(0, 1, logical(y > 0));
assert(isequal(cl, quvo_interp_c(0, 1, double(y > 0))), 'logical samples');
img = rand(6, 5);
[sp2, c2] = quvo_interp([0; 0], [1; 2], img, 'Ends', {'natural'});
[~, c2n] = quvo_interp([0 0], [1 2], reshape(img, [1 6 5]), 'Ends', {'natural', 'natural'});
assert(isequal(size(c2), [8 7]) && isequal(size(c2n), [1 8 7]), 'leading singleton of the result');
assert(isequal(c2, reshape(c2n, 8, 7)), 'with and without the leading singleton');
assert(isequal(sp2.tmin, [0 0]) && isequal(sp2.tmax, [1 2]) && isequal(sp2.npts, [8 7]) && ...
       sp2.valdim == 1, 'bounds given as columns come back as rows');
% 'clamped' alone has zero slopes.
[~, cz] = quvo_interp(0, 1, y, 'Ends', 'clamped');
[~, cs] = quvo_interp(0, 1, y, 'Ends', {'clamped', [0 0]});
assert(isequal(cz, cs), 'clamped without slopes against zero slopes');
end

function c = quvo_interp_c(varargin)
[~, c] = quvo_interp(varargin{:});
end

function refusals()
y = rand(1, 6);
p = [1 2 3 1.5];
%  call                                                          identifier                  message starts
cases = {
    @() quvo_interp(0, 1),                                        '',                         'quvo_interp: not enough input arguments'
    @() quvo_interp(0, 1, y, 'Ends', 'natural', 3),               '',                         'quvo_interp: too many input arguments'
    @() quvo_interp(1, 0, y),                                     'quvo:interp:badDomain',    'tmin and tmax must be finite real scalars'
    @() quvo_interp(0, Inf, y),                                   'quvo:interp:badDomain',    'tmin and tmax must be finite'
    @() quvo_interp([0 0], 1, y),                                 'quvo:interp:badDomain',    'tmin and tmax must be'
    @() quvo_interp(zeros(1, 5), ones(1, 5), y),                  'quvo:interp:badDomain',    'tmin and tmax must be'
    @() quvo_interp(-realmax, realmax, y),                        'quvo:interp:badDomain',    'The domain [-1.7976931348623157e+308, 1.7976931348623157e+308] is too wide'
    @() quvo_interp(0, 1e-304, rand(1, 1e5)),                     'quvo:interp:badDomain',    'The knot spacing (tmax - tmin) / (n - 1) = 1.0000100001e-309 is too small to work with (below realmin).'
    @() quvo_interp(0, 1, 'abc'),                                 'quvo:interp:badSamples',   'y must be a real numeric array'
    @() quvo_interp(0, 1, y + 1i),                                'quvo:interp:badSamples',   'y must be a real numeric array'
    @() quvo_interp(0, 1, rand(2, 3, 4)),                         'quvo:interp:badSamples',   'In 1-D y must be valdim x n (or a vector); it is 2x3x4.'
    @() quvo_interp([0 0], [1 1], rand(2, 3, 4, 5)),              'quvo:interp:badSamples',   'On a grid of 2 axes y must be valdim x n_1 x ... x n_2; it is 2x3x4x5.'
    @() quvo_interp(0, 1, [1 2 NaN 4]),                           'quvo:interp:badSamples',   'y must hold finite samples only (no NaN or Inf); y(3) = NaN is not.'
    @() quvo_interp(0, 1, [1 2; 3 -Inf]),                         'quvo:interp:badSamples',   'y must hold finite samples only (no NaN or Inf); y(4) = -Inf is not.'
    @() quvo_interp(0, 1, zeros(0, 5)),                           'quvo:interp:badSamples',   'y has no components'
    @() quvo_interp(0, 1, realmax * [1 -1 1 -1]),                 'quvo:interp:badSamples',   'The control points overflow'
    @() quvo_interp(0, 1, 5),                                     'quvo:interp:tooFewSamples', 'The line has 1 sample(s); interpolation needs at least 2 per axis (''not-a-knot'' ends).'
    @() quvo_interp(0, 1, []),                                    'quvo:interp:tooFewSamples', 'The line has 0 sample(s)'
    @() quvo_interp([0 0], [1 1], rand(5, 1), 'Ends', 'natural'), 'quvo:interp:tooFewSamples', 'Axis 2 has 1 sample(s); interpolation needs at least 2 per axis (''natural'' ends).'
    @() quvo_interp(0, 1, y, 'Ends', 'linear'),                   'quvo:interp:badEnds',      'Unknown end condition'
    @() quvo_interp(0, 1, y, 'Ends', 3),                          'quvo:interp:badEnds',      'Unknown end condition'
    @() quvo_interp([0 0], [1 1], rand(3), 'Ends', {'natural', 'natural', 'natural'}), 'quvo:interp:badEnds', 'A cell of end conditions must hold one per axis (2) or one for all; it holds 3.'
    @() quvo_interp([0 0], [1 1], rand(3), 'Ends', {'clamped', [0 1]}), 'quvo:interp:badEnds', 'Slopes are given in 1-D only'
    @() quvo_interp(0, 1, y, 'Ends', {'clamped', [1 2 3]}),       'quvo:interp:badSlopes',    'Clamped slopes must be a finite real valdim x 2 matrix (1 x 2)'
    @() quvo_interp(0, 1, rand(2, 5), 'Ends', {'clamped', [1 2]}), 'quvo:interp:badSlopes',   'Clamped slopes must be a finite real valdim x 2 matrix (2 x 2)'
    @() quvo_interp(0, 1, y, 'Ends', {'clamped', [1 NaN]}),       'quvo:interp:badSlopes',    'Clamped slopes must be'
    @() quvo_interp(0, 1, p, 'Ends', 'periodic'),                 'quvo:interp:notPeriodic',  'Periodic ends need the first and last samples of every line to agree'
    @() quvo_interp(0, 1, [1 2 3 1 + 18 * eps], 'Ends', 'periodic'), 'quvo:interp:notPeriodic',  'Periodic ends need'
    @() quvo_interp([0 0], [1 1], [1 2; 3 4; 1 2.5], 'Ends', {'periodic', 'natural'}), 'quvo:interp:notPeriodic', 'Periodic ends along axis 1 need the first and last samples of every line to agree (to 4*eps times the largest |sample|, since the spline takes the first for both); y(4) = 2 and y(6) = 2.5 differ.'
    @() quvo_interp(0, 1, y, 'Ends'),                             'quvo:interp:badOption',    'Option ''Ends'' has no value.'
    @() quvo_interp(0, 1, y, 'Periodic', true),                   'quvo:interp:badOption',    'The only option is ''Ends'''
};
for i = 1:rows(cases)
    [call, id, start] = cases{i, :};
    try
        call();
    catch err
        assert(strcmp(err.identifier, id), 'case %d: identifier %s (%s)', i, err.identifier, err.message);
        assert(strncmp(err.message, start, numel(start)), 'case %d: message "%s"', i, err.message);
        continue;
    end
    error('case %d (%s) was not refused', i, id);
end
end

function engine_refusals()
% The engine's own checks, for calls that do not come from quvo_interp.
y = rand(1, 5);
m = 'quvo_interp_engine';
expect_error(@() quvo_interp_engine(0, 1, y, [1 5], 0), m, 'Six input arguments are required.');
expect_error(@() quvo_interp_engine(0, 1, y, [1 5], 0, []), m, 'One or two output arguments are required.', 0);
expect_error(@() quvo_interp_engine(0, 1, y, [1 5]', 0, []), m, ...
             'Value shape must be a row of 2 to 5 whole numbers: valdim, then the samples of each axis.');
expect_error(@() quvo_interp_engine(0, 1, y, [1 1], 0, []), m, ...
             'Value shape must hold a valdim from 1 to 2147483647 and 2 to 2147483645 samples per axis.');
expect_error(@() quvo_interp_engine(0, 1, y, [1 6], 0, []), m, 'Value y must hold prod(shape) samples.');
expect_error(@() quvo_interp_engine([0 0], 1, y, [1 5], 0, []), m, ...
             'Values tmin and tmax must hold one bound per axis.');
expect_error(@() quvo_interp_engine(0, 1, y, [1 5], 4, []), m, 'Value ends must hold one code 0 to 3 per axis.');
expect_error(@() quvo_interp_engine(0, 1, y, [1 5], 1, [0 0]), m, ...
             'Value slopes must be empty, or valdim x 2 and finite with clamped ends in 1-D.');
expect_error(@() quvo_interp_engine(0, 1, single(y), [1 5], 0, []), m, 'Value y must be a real scalar.');
expect_error(@() quvo_interp_engine(0, 1, [y(1:4) NaN], [1 5], 0, []), m, 'The samples must be finite.');
expect_error(@() quvo_interp_engine(0, 1, y, [1 5], 2, []), m, ...
             'The first and last samples along a periodic axis must agree.');
[c, status] = quvo_interp_engine(0, 1, [1 2 3 4 Inf], [1 5], 0, []);
assert(isequal(c, zeros(0, 0)) && isequal(status, [1 5 0 0]), 'status of a sample that is not finite');
[c, status] = quvo_interp_engine([0 0], [1 1], [1 2 3 4 5 6], [1 2 3], [0 2], []);
assert(isempty(c) && isequal(status, [2 2 1 5]), 'status of periodic ends that differ');
end
