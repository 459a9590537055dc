function [sp, ctrlpts] = quvo_interp(tmin, tmax, y, varargin)
% QUVO_INTERP  Uniform cubic B-spline through samples on a uniform grid.
%
%   [SP, CTRLPTS] = QUVO_INTERP(TMIN, TMAX, Y)
%   [SP, CTRLPTS] = QUVO_INTERP(TMIN, TMAX, Y, 'Ends', KIND)
%
%   The interpolating spline of samples taken at evenly spaced sites, both
%   ends included: one knot at every sample (n samples give n - 1 knot
%   intervals and n + 2 control points per axis), and the spline passes
%   through every sample. In 1-D, sample Y(:, i) lies at
%   TMIN + (i - 1) * (TMAX - TMIN) / (n - 1); on a grid of d = 2 to 4 axes,
%   axis j has its own TMIN(j), TMAX(j) and count n_j, and the samples lie
%   at every combination of the axes' sites.
%
%   Arguments
%     TMIN, TMAX  the domain: real scalars in 1-D, 1 x d rows (or vectors)
%                 on a grid; finite, TMIN < TMAX on every axis, with a
%                 finite width and a knot spacing (TMAX - TMIN) / (n - 1)
%                 that is a normal double.
%     Y           the samples, real numeric or logical, finite.
%                 1-D: valdim x n, column i the sample at site i; for a
%                 scalar function (valdim = 1) a vector in either
%                 orientation.
%                 Grid: valdim x n_1 x ... x n_d; for valdim = 1 the
%                 leading singleton may be left out (n_1 x ... x n_d).
%                 At least 2 samples per axis.
%
%   End conditions ('Ends', KIND; the name in any case)
%     'not-a-knot'  the default, as in Octave's and MATLAB's spline: the
%                   third derivative is continuous at the second and the
%                   last-but-one site (the first two and the last two
%                   intervals are one cubic each). 3 samples give the
%                   parabola through them, 2 the straight line.
%     'natural'     second derivative zero at both ends.
%     'periodic'    period TMAX - TMIN: the first and last samples of
%                   every line must agree (to 4*eps times the largest
%                   |sample|; the spline takes the first for both), and
%                   the result is an ordinary spline structure
%                   whose last three control points along that axis equal
%                   the first three exactly, as QUVO_FIT's closed curves
%                   are: value, slope and curvature at TMAX equal those at
%                   TMIN.
%     'clamped'     first derivative zero at both ends: the mirror
%                   condition of image processing (SciPy's spline_filter
%                   and map_coordinates with mode 'mirror').
%     {'clamped', S}  1-D only: the slopes at TMIN and TMAX given, S a
%                   valdim x 2 matrix (one pair [slope at TMIN, slope at
%                   TMAX] per component; for valdim 1 any 2-vector), finite.
%     {KIND_1, ..., KIND_d}  one condition per axis, each a name above. A
%                   single name, or a cell of one, applies to every axis.
%                   On a grid, 'clamped' means zero slopes: slopes along
%                   one axis would have to be given for every line of the
%                   others, with the cross derivatives at the corners to
%                   match.
%
%   Outputs, ready for QUVO_SAMPLE (1-D) and the grid modules
%     SP       the spline structure: tmin, tmax, npts (= n + 2), valdim,
%              all double; scalars in 1-D, npts, tmin and tmax 1 x d rows
%              on a grid.
%     CTRLPTS  valdim x (n + 2) in 1-D (also for a column of samples);
%              valdim x (n_1 + 2) x ... x (n_d + 2) on a grid, without the
%              leading singleton when Y had none.
%     At the knots QUVO_SAMPLE gives the samples back to a few units in
%     the last place of the largest |sample| (sites computed otherwise,
%     by linspace for instance, may miss a knot by a rounding, which moves
%     the value by the slope times that).
%
%   Method
%     Along an axis the control points solve the tridiagonal system of the
%     values at the knots, (c_i + 4 c_{i+1} + c_{i+2}) / 6 = y_i, with the
%     end conditions eliminated into its first and last rows; the system is
%     diagonally dominant, so elimination without pivoting is backward
%     stable. Periodic lines use the exact start of the recursive filter
%     (all of its decaying terms, never a sum cut at a tolerance). A grid
%     is solved axis by axis, each axis in place on the lines of the
%     previous results, which gives the tensor-product interpolant: the
%     same bits as 1-D calls on the lines of each axis in turn. O(n) time
%     per line, no matrix of size n x n; the lines of an axis run on 4
%     threads, and lines of more than 16400 samples are cut into segments
%     solved at once and joined exactly (the joins are sums of decaying
%     terms carried until they are zero).
%
%   Errors (identifiers)
%     quvo:interp:badDomain       TMIN, TMAX not finite real vectors of 1 to
%                                 4 elements with TMIN < TMAX, the width or
%                                 the knot spacing not representable
%     quvo:interp:badSamples      Y not real numeric, not finite, of more
%                                 dimensions than the grid has, or so large
%                                 that the control points overflow
%     quvo:interp:tooFewSamples   an axis with fewer than 2 samples
%     quvo:interp:badEnds         an unknown end condition, a cell of the
%                                 wrong size, or slopes on a grid
%     quvo:interp:badSlopes       slopes not a finite valdim x 2 matrix
%     quvo:interp:notPeriodic     periodic ends whose first and last
%                                 samples differ
%     quvo:interp:badOption       an option other than 'Ends', or no value
%     quvo:missingModules         the compiled modules are not on the path
%
%   Example
%     t = linspace(0, 2*pi, 50);
%     [sp, c] = quvo_interp(0, 2*pi, [cos(t); sin(t)], 'Ends', 'periodic');
%     xy = quvo_sample(sp, c, linspace(0, 2*pi, 1000));    % a closed curve
%     [sp, c] = quvo_interp(0, 1, exp(linspace(0, 1, 20)), ...
%                           'Ends', {'clamped', [1 exp(1)]});
%     img = rand(64, 48);                                  % an image
%     [sp, c] = quvo_interp([0 0], [1 1], img, 'Ends', 'clamped');
%
%   See also QUVO_SAMPLE, QUVO_FIT, QUVO_INTERP_ENGINE.

if nargin < 3
    error('quvo_interp: not enough input arguments (at least 3).');
end
if nargin > 5
    error('quvo_interp: too many input arguments (at most 5).');
end
% The engine, once found, stays found until functions are cleared.
persistent engine_found
if isempty(engine_found)
    require_modules('quvo_interp', {'quvo_interp_engine'});
    engine_found = true;
end
[tmin, tmax, d] = read_domain(tmin, tmax);
[y, valdim, n, leading] = read_samples(y, d);
[ends, slopes] = read_ends(varargin, d, valdim);
for j = 1:d
    if n(j) < 2
        error('quvo:interp:tooFewSamples', ...
              '%s %d sample(s); interpolation needs at least 2 per axis (''%s'' ends).', ...
              holder(d, j), n(j), kind_name(ends(j)));
    end
end
if valdim < 1
    error('quvo:interp:badSamples', 'y has no components (valdim 0): it needs at least one row.');
end
if any(n > 2147483645) || valdim > 2147483647
    error('quvo:interp:badSamples', ...
          'Too many samples: at most 2147483645 per axis and a valdim of at most 2147483647.');
end
h = (tmax - tmin) ./ (n - 1);
if ~all(h >= realmin)
    j = find(~(h >= realmin), 1);
    error('quvo:interp:badDomain', ...
          ['The knot spacing (tmax - tmin) / (n - 1) = %s%s is too small to work ' ...
           'with (below realmin).'], num(h(j)), along(d, j));
end

[ctrlpts, status] = quvo_interp_engine(tmin, tmax, y, [valdim n], ends, slopes);
if status(1) ~= 0
    refuse(status, y, d);
end
sp = struct('tmin', tmin, 'tmax', tmax, 'npts', n + 2, 'valdim', valdim);
if d > 1 && ~leading
    ctrlpts = reshape(ctrlpts, n + 2);
end
end

function [tmin, tmax, d] = read_domain(tmin, tmax)
ok = @(x) (isnumeric(x) || islogical(x)) && isreal(x) && isvector(x) && ~issparse(x);
if ~(ok(tmin) && ok(tmax)) || numel(tmin) ~= numel(tmax) || numel(tmin) > 4 || ...
   ~all(isfinite(tmin(:)) & isfinite(tmax(:)) & tmin(:) < tmax(:))
    error('quvo:interp:badDomain', ...
          ['tmin and tmax must be finite real scalars (1-D) or 1 x d rows (d = 2 to 4) ' ...
           'with tmin < tmax on every axis.']);
end
tmin = double(tmin(:).');
tmax = double(tmax(:).');
d = numel(tmin);
width = tmax - tmin;
if ~all(isfinite(width))
    j = find(~isfinite(width), 1);
    error('quvo:interp:badDomain', ...
          'The domain [%s, %s] is too wide: its width tmax - tmin overflows.', ...
          num(tmin(j)), num(tmax(j)));
end
end

function [y, valdim, n, leading] = read_samples(y, d)
% valdim, the samples per axis, and whether Y has the leading valdim axis.
if ~(isnumeric(y) || islogical(y)) || ~isreal(y)
    error('quvo:interp:badSamples', 'y must be a real numeric array of samples.');
end
if ~isa(y, 'double') || issparse(y)
    y = double(full(y));
end
sz = size(y);
if d == 1
    if numel(sz) > 2
        error('quvo:interp:badSamples', ...
              'In 1-D y must be valdim x n (or a vector); it is %s.', size_text(sz));
    end
    leading = sz(2) ~= 1;       % a column holds the samples of a scalar function
    if leading
        valdim = sz(1);
        n = sz(2);
    else
        valdim = 1;
        n = sz(1);
    end
    return;
end
if numel(sz) > d + 1
    error('quvo:interp:badSamples', ...
          'On a grid of %d axes y must be valdim x n_1 x ... x n_%d; it is %s.', d, d, size_text(sz));
end
% Extents past the last are 1; a last axis of at least 2 samples marks
% the leading valdim axis (every axis needs 2).
leading = numel(sz) == d + 1;
if leading
    valdim = sz(1);
    n = sz(2:end);
else
    valdim = 1;
    n = [sz, ones(1, d - numel(sz))];
end
end

function [ends, slopes] = read_ends(args, d, valdim)
ends = zeros(1, d);
slopes = [];
if isempty(args)
    return;
end
name = text_of(args{1});
if ~(ischar(name) && isrow(name) && strcmpi(name, 'Ends'))
    error('quvo:interp:badOption', 'The only option is ''Ends'', followed by the end conditions.');
end
if numel(args) < 2
    error('quvo:interp:badOption', 'Option ''Ends'' has no value.');
end
kind = args{2};
if isa(kind, 'string') && ~isscalar(kind)
    kind = cellstr(kind);       % MATLAB's string arrays: one name per axis
end
if ~iscell(kind)
    ends(:) = kind_code(kind);
    return;
end
if numel(kind) == 2 && is_clamped(kind{1}) && ~is_text(kind{2})
    if d > 1
        error('quvo:interp:badEnds', ...
              ['Slopes are given in 1-D only. On a grid, ''clamped'' ends have zero ' ...
               'slopes: give ''clamped'' without slopes.']);
    end
    ends(1) = 3;
    slopes = read_slopes(kind{2}, valdim);
    return;
end
if numel(kind) ~= 1 && numel(kind) ~= d
    error('quvo:interp:badEnds', ...
          'A cell of end conditions must hold one per axis (%d) or one for all; it holds %d.', ...
          d, numel(kind));
end
for j = 1:d
    ends(j) = kind_code(kind{min(j, numel(kind))});
end
end

function code = kind_code(kind)
names = {'not-a-knot', 'natural', 'periodic', 'clamped'};
kind = text_of(kind);
if ischar(kind) && isrow(kind)
    code = find(strcmpi(kind, names), 1) - 1;
    if ~isempty(code)
        return;
    end
end
error('quvo:interp:badEnds', ...
      ['Unknown end condition: use ''not-a-knot'', ''natural'', ''periodic'' or ' ...
       '''clamped'', {''clamped'', [slope_at_tmin, slope_at_tmax]} (1-D), or a cell of ' ...
       'one per axis.']);
end

function s = read_slopes(s, valdim)
if ~(isnumeric(s) || islogical(s)) || ~isreal(s) || ...
   ~(isequal(size(s), [valdim 2]) || (valdim == 1 && isvector(s) && numel(s) == 2)) || ...
   ~all(isfinite(s(:)))
    error('quvo:interp:badSlopes', ...
          ['Clamped slopes must be a finite real valdim x 2 matrix (%d x 2): ' ...
           '[slope at tmin, slope at tmax] for each component.'], valdim);
end
s = reshape(double(full(s)), valdim, 2);
end

function refuse(status, y, d)
switch status(1)
    case 1
        i = status(2);
        error('quvo:interp:badSamples', ...
              'y must hold finite samples only (no NaN or Inf); y(%d) = %s is not.', i, num(y(i)));
    case 2
        i = status(3);
        k = status(4);
        error('quvo:interp:notPeriodic', ...
              ['Periodic ends%s need the first and last samples of every line to agree ' ...
               '(to 4*eps times the largest |sample|, since the spline takes the first ' ...
               'for both); y(%d) = %s and y(%d) = %s differ. Set the last samples to the ' ...
               'first ones.'], along(d, status(2)), i, num(y(i)), k, num(y(k)));
    otherwise
        error('quvo:interp:badSamples', ...
              ['The control points overflow: the samples (or the slopes times the knot ' ...
               'spacing) are too close to the largest double. Scale them down.']);
end
end

function s = holder(d, j)
if d == 1
    s = 'The line has';
else
    s = sprintf('Axis %d has', j);
end
end

function s = along(d, j)
if d == 1
    s = '';
else
    s = sprintf(' along axis %d', j);
end
end

function s = kind_name(code)
names = {'not-a-knot', 'natural', 'periodic', 'clamped'};
s = names{code + 1};
end

function t = text_of(x)
% MATLAB's string scalars read as the character rows they hold.
t = x;
if isa(x, 'string') && isscalar(x)
    t = char(x);
end
end

function ok = is_text(x)
x = text_of(x);
ok = ischar(x);
end

function ok = is_clamped(x)
x = text_of(x);
ok = ischar(x) && isrow(x) && strcmpi(x, 'clamped');
end

function s = size_text(sz)
s = sprintf('x%d', sz);
s = s(2:end);
end

function s = num(x)
% The shortest decimal form that reads back as x.
for p = 1:17
    s = sprintf('%.*g', p, x);
    if str2double(s) == x
        return;
    end
end
end
