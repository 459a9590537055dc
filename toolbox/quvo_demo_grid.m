function quvo_demo_grid(outfile)
% QUVO_DEMO_GRID  Warp an image by a smooth random 2-D deformation; map its Jacobian.
%
%   QUVO_DEMO_GRID
%   QUVO_DEMO_GRID(OUTFILE)
%
%   The grid modules at work on a free-form deformation, as image
%   registration uses them. The demo
%     1. makes a synthetic image, a checkerboard on the unit square, and a
%        smooth random displacement s(x), a uniform cubic B-spline of 2
%        components on a 16 x 16 control grid (QUVO_GRID_SAMPLE's spline
%        structure with 1 x 2 rows tmin, tmax, npts);
%     2. warps the image, pixel (x, y) showing the checkerboard at
%        (x, y) + s(x, y), with s evaluated on the full pixel grid by
%        QUVO_GRID_SAMPLE(SP, CTRLPTS, {x, y});
%     3. maps the Jacobian determinant det(I + J) of the map x -> x + s(x)
%        with [J, D] = QUVO_GRID_GRADIENT(SP, CTRLPTS, {x, y}): below 1 the
%        image is compressed, above 1 stretched, at or below 0 it folds;
%     4. prints the determinant's range and timings, the grid form against
%        the same pixels as scattered points;
%     5. draws the original, the warped image and the determinant map into
%        a PNG file of 1500 x 560 pixels, OUTFILE (default:
%        quvo_demo_grid.png in the current folder), and prints where it is.
%        OUTFILE is a character row or a string scalar; a leading ~ is the
%        home folder.
%   Where the picture cannot be drawn (no graphics toolkit, no fonts), the
%   demo still prints every number and ends with one line saying why no
%   picture was written and what to install. The random numbers are
%   seeded; the generator's state is put back afterwards.
%
%     octave-cli --no-window-system --eval "quvo_demo_grid"
%
%   See also QUVO_GRID_SAMPLE, QUVO_GRID_GRADIENT, QUVO_GRID_ADJOINT, QUVO_DEMO.

require_modules('quvo_demo_grid', {'quvo_grid_sample', 'quvo_grid_gradient'});
if nargin < 1
    outfile = '';
end
outfile = path_arg(outfile, 'quvo_demo_grid.png', 'picture file name', 'quvo:demo:badOutfile');
in_octave = exist('OCTAVE_VERSION', 'builtin') > 0;
rng_guard = seed_random(in_octave); %#ok<NASGU> restores the generator

% The deformation: 16 x 16 control points of 2 components over [0, 1]^2,
% random and smooth, largest near the middle (none at the border).
n = 16;
sp = struct('tmin', [0 0], 'tmax', [1 1], 'npts', [n n], 'valdim', 2);
taper = sin(pi * linspace(0, 1, n)).' * sin(pi * linspace(0, 1, n));
ctrlpts = 0.045 * randn(2, n, n) .* reshape(taper, [1 n n]);

% The image: a checkerboard of 8 x 8 squares.
board = @(x, y) mod(floor(8 * x) + floor(8 * y), 2);
pixels = 512;
x = linspace(0, 1, pixels);
[X, Y] = ndgrid(x, x);
original = board(X, Y);

% The warp: s on the pixel grid, computed axis by axis.
[sx, sy] = quvo_grid_sample(sp, ctrlpts, {x, x});
warped = board(X + sx, Y + sy);

% The Jacobian of s and det(I + J) at every pixel.
[J, D] = quvo_grid_gradient(sp, ctrlpts, {x, x}); %#ok<ASGLU>

fprintf('quvo demo grid: a checkerboard warped by a random smooth deformation\n');
fprintf('  deformation: 2 components on a %d x %d control grid, displacement up to %.3f\n', ...
        n, n, max(hypot(sx(:), sy(:))));
fprintf('  det(I + J) over the %d x %d pixels: from %.3f to %.3f (%.1f %% compressed, %d folded)\n', ...
        pixels, pixels, min(D(:)), max(D(:)), 100 * mean(D(:) < 1), nnz(D <= 0));
% Timings: the best of five calls, since the first calls of a session also
% pay for fresh pages.
fprintf('  timings (4 OpenMP threads, best of 5 calls):\n');
fprintf('    displacement on the %d x %d grid (grid form)      %7.1f ms\n', pixels, pixels, ...
        1e3 * best_time(@() quvo_grid_sample(sp, ctrlpts, {x, x})));
fprintf('    Jacobian and det(I + J) on the grid                %7.1f ms\n', ...
        1e3 * best_time(@() quvo_grid_gradient(sp, ctrlpts, {x, x}), 2));
pts = [X(:)'; Y(:)'];
scattered = best_time(@() quvo_grid_sample(sp, ctrlpts, pts));
fprintf('    the same pixels as scattered points                %7.1f ms\n', 1e3 * scattered);
big = linspace(0, 1, 2048);
large = best_time(@() quvo_grid_sample(sp, ctrlpts, {big, big}));
fprintf('    displacement of a 2048 x 2048 image (grid form)    %7.1f ms (%.0f million pixels/s)\n', ...
        1e3 * large, 1e-6 * 2048^2 / large);

why = draw(outfile, in_octave, x, original, warped, D, sp);
if isempty(why)
    fprintf('  picture: %s\n', outfile);
else
    fprintf('  picture: none written: %s\n', why);
end
end

function t = best_time(f, nout)
% The best of five calls of f with nout outputs (1 or 2).
if nargin < 2
    nout = 1;
end
out = cell(1, nout);
t = Inf;
for rep = 1:5
    tic;
    [out{:}] = f();
    t = min(t, toc);
end
end

function why = draw(outfile, in_octave, varargin)
% Empty when the picture was written, else why not and what to install
% (the same answers as QUVO_DEMO's).
why = '';
if in_octave && ~any(strcmp(available_graphics_toolkits(), 'gnuplot'))
    why = ['Octave has no gnuplot to draw with; install it (on Debian: ' ...
           'apt-get install gnuplot-nox) or run make demo, which does.'];
    return;
end
% Without its fonts Octave warns several times per text item before it
% fails, and its warnings carry no identifiers: all warnings are off while
% drawing, and a failure is told in one line.
old_warn = warning('off', 'all');
warn_guard = onCleanup(@() warning(old_warn)); %#ok<NASGU>
try
    render(outfile, in_octave, varargin{:});
catch err
    if in_octave && ~isempty(strfind(err.message, 'ft_text_renderer'))
        why = ['Octave cannot load the font it draws text with (on Debian: ' ...
               'apt-get install fonts-freefont-otf, or run make demo, which does).'];
    else
        why = sprintf('drawing failed: %s', err.message);
    end
end
end

function render(outfile, in_octave, x, original, warped, D, sp)
width = 1500;
height = 560;
fig = figure('visible', 'off', 'color', 'w', 'position', [0 0 width height], ...
             'paperunits', 'points', 'papersize', [width height], ...
             'paperposition', [0 0 width height]);
fig_guard = onCleanup(@() close(fig)); %#ok<NASGU>
if in_octave
    graphics_toolkit(fig, 'gnuplot');
end
font = 13;
grey = gray(64);
% The control grid's knots, to show where the deformation lives.
knots = linspace(sp.tmin(1), sp.tmax(1), sp.npts(1) - 2);
panels = {original, 'The image'
          warped, sprintf('Warped: %d x %d control points', sp.npts)
          D, 'det(I + J) of the map'};
for k = 1:3
    ax = axes('position', [0.03 + 0.315 * (k - 1), 0.10, 0.26, 0.78]);
    imagesc(ax, x, x, panels{k, 1}.');
    set(ax, 'ydir', 'normal', 'fontsize', font);
    axis(ax, 'image');
    if k < 3
        colormap(ax, grey);
        caxis(ax, [0 1]);
    else
        colormap(ax, jet(64));
        limit = max(abs(D(:) - 1));
        caxis(ax, 1 + [-limit limit]);
        colorbar(ax, 'fontsize', font);
        hold(ax, 'on');
        for t = knots
            plot(ax, [t t], [0 1], ':', 'color', [0.3 0.3 0.3]);
            plot(ax, [0 1], [t t], ':', 'color', [0.3 0.3 0.3]);
        end
        hold(ax, 'off');
    end
    % One line and no quotes: gnuplot ends its own strings at either.
    title(ax, panels{k, 2}, 'fontsize', font + 1);
end
% 72 dots per inch make one pixel of a paper point in both hosts; the cairo
% terminal where gnuplot has it, the plain PNG device else.
try
    print(fig, '-dpngcairo', '-r72', outfile);
catch
    print(fig, '-dpng', '-r72', outfile);
end
end

function guard = seed_random(in_octave)
if in_octave
    old_rand = rand('state'); %#ok<RAND>
    old_randn = randn('state'); %#ok<RAND>
    rand('state', 20260102); %#ok<RAND>
    randn('state', 20260102); %#ok<RAND>
    guard = onCleanup(@() restore_octave_random(old_rand, old_randn));
else
    old = rng();
    rng(20260102);
    guard = onCleanup(@() rng(old));
end
end

function restore_octave_random(old_rand, old_randn)
rand('state', old_rand); %#ok<RAND>
randn('state', old_randn); %#ok<RAND>
end
