function quvo_demo(outfile)
% QUVO_DEMO  Fit a noisy closed 3-D trajectory, evaluate it and its derivatives.
%
%   QUVO_DEMO
%   QUVO_DEMO(OUTFILE)
%
%   The first thing to run. The demo
%     1. samples a trefoil-knot trajectory, a closed curve traced once in
%        10 s, at 500 random times and adds noise (standard deviation 0.05
%        per coordinate);
%     2. fits a closed uniform cubic spline with 40 control points to the
%        samples with QUVO_FIT(..., 'gcv', 'Periodic', true): the spline
%        joins itself smoothly at the ends, and generalised cross-validation
%        chooses the smoothing weight LAMBDA; prints what it chose and how
%        well the ends meet;
%     3. evaluates position, velocity, acceleration and jerk with
%        QUVO_SAMPLE and prints their errors against the true curve;
%     4. times the evaluation of a million sites;
%     5. draws the samples, the fitted curve and the speed along it into a
%        PNG file of 1400 x 620 pixels, OUTFILE (default: quvo_demo.png in
%        the current folder), and prints where it is. OUTFILE is a
%        character row or a string scalar; a leading ~ is the home folder.
%   Where the picture cannot be drawn (no graphics toolkit, no fonts), the
%   demo still prints every number and ends with one line saying why no
%   picture was written and what to install.
%   The random numbers are seeded, so every run prints the same errors;
%   the generator's state is put back afterwards.
%
%   In Octave the picture is drawn with the gnuplot toolkit in an
%   invisible figure, so the demo also runs in octave-cli without a
%   display:
%     octave-cli --no-window-system --eval "quvo_demo"
%
%   See also QUVO_FIT, QUVO_SAMPLE, QUVO_BASIS, QUVO_BUILD.

require_modules('quvo_demo', {'quvo_sample'});
if nargin < 1
    outfile = '';
end
outfile = path_arg(outfile, 'quvo_demo.png', 'picture file name', 'quvo:demo:badOutfile');
in_octave = exist('OCTAVE_VERSION', 'builtin') > 0;
rng_guard = seed_random(in_octave); %#ok<NASGU> restores the generator

% The true trajectory: a trefoil knot traced once in T seconds.
T = 10;
w = 2 * pi / T;
truth = trefoil(w);

% Noisy samples at random times over one period.
n = 500;
sigma = 0.05;
t = sort(T * rand(1, n));
y = truth{1}(t) + sigma * randn(3, n);

% The fit: a closed curve, [0, T] one period, so the spline and its first
% two derivatives join at t = 0 and t = T; the smoothing weight chosen by
% generalised cross-validation.
npts = 40;
tic;
[sp, ctrlpts, info] = quvo_fit(t, y, 0, T, npts, 'gcv', 'Periodic', true);
fit_time = toc;

fprintf('quvo demo: a noisy trefoil trajectory, %d samples over %g s, noise %g\n', ...
        n, T, sigma);
fprintf(['  fit: closed curve (''Periodic'', true), %d control points, lambda chosen ' ...
         'by GCV (''gcv''): %.3g\n'], npts, info.lambda);
fprintf('       %.1f effective degrees of freedom, %.1f ms\n', info.edf, 1e3 * fit_time);
% Where the curve closes: value and derivatives at the two ends.
ends = zeros(1, 3);
for dt = 0:2
    s = quvo_sample(sp, ctrlpts, [sp.tmin, sp.tmax], dt);
    ends(dt + 1) = norm(s(:, 2) - s(:, 1)) / max(norm(s(:, 1)), realmin);
end
fprintf(['  the ends meet: s, ds/dt and d2s/dt2 at t = %g and t = %g differ by ' ...
         '%.1g, %.1g, %.1g (relative)\n'], sp.tmin, sp.tmax, ends);

% Errors against the true curve, on a fine grid.
tf = linspace(0, T, 20001);
names = {'position', 'velocity', 'acceleration', 'jerk'};
units = {'', '/s', '/s^2', '/s^3'};
fitted = cell(1, 4);
rms_err = zeros(1, 4);
fprintf('  error against the true curve (RMS over %d sites, and relative to the RMS size):\n', ...
        numel(tf));
for dt = 0:3
    fitted{dt + 1} = quvo_sample(sp, ctrlpts, tf, dt);
    exact = truth{dt + 1}(tf);
    rms_err(dt + 1) = sqrt(mean(sum((fitted{dt + 1} - exact).^2, 1)));
    rms_size = sqrt(mean(sum(exact.^2, 1)));
    fprintf('    %-12s  %9.4g%-5s  %6.2f %%\n', names{dt + 1}, rms_err(dt + 1), ...
            units{dt + 1}, 100 * rms_err(dt + 1) / rms_size);
end
raw = sqrt(mean(sum((y - truth{1}(t)).^2, 1)));
fprintf('    (the samples themselves lie %.4g RMS from the true curve: the fit is\n', raw);
fprintf('     %.1f times closer)\n', raw / rms_err(1));

% Evaluation speed: one call per derivative order over a million sites.
big = T * rand(1, 1e6);
fprintf('  evaluating 1,000,000 sites (4 OpenMP threads):\n');
% The best of five calls: the first calls of a session also pay for the
% allocator handing out fresh pages.
for dt = 0:3
    elapsed = Inf;
    for rep = 1:5
        tic;
        p = quvo_sample(sp, ctrlpts, big, dt); %#ok<NASGU>
        elapsed = min(elapsed, toc);
    end
    fprintf('    %-12s  %7.1f ms  (%.0f million sites/s)\n', names{dt + 1}, ...
            1e3 * elapsed, 1e-6 * numel(big) / elapsed);
end

speed = sqrt(sum(fitted{2}.^2, 1));
true_speed = sqrt(sum(truth{2}(tf).^2, 1));
why = draw(outfile, in_octave, t, y, sigma, tf, fitted{1}, truth{1}(tf), speed, ...
           true_speed, sp, ctrlpts);
if isempty(why)
    fprintf('  picture: %s\n', outfile);
else
    fprintf('  picture: none written: %s\n', why);
end
end

function f = trefoil(w)
% Position and its first three time derivatives, as functions of t.
f = {
    @(t) [sin(w*t) + 2*sin(2*w*t); cos(w*t) - 2*cos(2*w*t); -sin(3*w*t)]
    @(t) w * [cos(w*t) + 4*cos(2*w*t); -sin(w*t) + 4*sin(2*w*t); -3*cos(3*w*t)]
    @(t) w^2 * [-sin(w*t) - 8*sin(2*w*t); -cos(w*t) + 8*cos(2*w*t); 9*sin(3*w*t)]
    @(t) w^3 * [-cos(w*t) - 16*cos(2*w*t); sin(w*t) - 16*sin(2*w*t); 27*cos(3*w*t)]
};
end

function why = draw(outfile, in_octave, varargin)
% Empty when the picture was written, else why not and what to install.
% The numbers are printed before; a machine that cannot draw still gets
% all of them and one line instead of a picture.
why = '';
if in_octave && ~any(strcmp(available_graphics_toolkits(), 'gnuplot'))
    why = ['Octave has no gnuplot to draw with; install it (on Debian: ' ...
           'apt-get install gnuplot-nox) or run make demo, which does.'];
    return;
end
% Drawing without its fonts, Octave warns several times per text item
% before it fails, and its warnings carry no identifiers; print warns that
% Ghostscript is missing, which neither PNG device below uses. So all
% warnings are off while drawing, and a failure is told in one line.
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

function render(outfile, in_octave, t, y, sigma, tf, p, ptrue, speed, true_speed, sp, ctrlpts)
width = 1400;
height = 620;
fig = figure('visible', 'off', 'color', 'w', 'position', [0 0 width height], ...
             'paperunits', 'points', 'papersize', [width height], ...
             'paperposition', [0 0 width height]);
fig_guard = onCleanup(@() close(fig)); %#ok<NASGU>
if in_octave
    % octave-cli has no on-screen toolkit; gnuplot draws into the file. Set
    % for this figure only, so that the session's default stays as it was.
    graphics_toolkit(fig, 'gnuplot');
end
grey = [0.60 0.60 0.60];
blue = [0.00 0.38 0.72];
orange = [0.90 0.38 0.08];
font = 13;

ax = axes('position', [0.04 0.19 0.42 0.70]);
plot3(ax, y(1, :), y(2, :), y(3, :), '.', 'color', grey, 'markersize', 6);
hold(ax, 'on');
plot3(ax, ptrue(1, :), ptrue(2, :), ptrue(3, :), '--', 'color', orange, 'linewidth', 1.5);
plot3(ax, p(1, :), p(2, :), p(3, :), '-', 'color', blue, 'linewidth', 2.5);
plot3(ax, ctrlpts(1, :), ctrlpts(2, :), ctrlpts(3, :), 'o', 'color', blue, 'markersize', 4);
hold(ax, 'off');
grid(ax, 'on');
axis(ax, 'equal');
view(ax, -20, 60);
set(ax, 'ztick', [-2 0 2]);
xlabel(ax, 'x');
ylabel(ax, 'y');
zlabel(ax, 'z');
set(ax, 'fontsize', font);
% One line and no quotes: gnuplot ends its own strings at either.
title(ax, sprintf('%d samples, noise %g; closed spline, lambda by GCV', numel(t), sigma), ...
      'fontsize', font + 2);

% gnuplot places the legend of a 3-D plot over the curve; a blank 2-D axes
% below it carries the legend instead.
key = axes('position', [0.01 0.01 0.50 0.13]);
plot(key, NaN, NaN, '.', 'color', grey, 'markersize', 12);
hold(key, 'on');
plot(key, NaN, NaN, '--', 'color', orange, 'linewidth', 1.5);
plot(key, NaN, NaN, '-', 'color', blue, 'linewidth', 2.5);
plot(key, NaN, NaN, 'o', 'color', blue, 'markersize', 4);
hold(key, 'off');
axis(key, 'off');
legend(key, {'samples', 'true curve', 'closed spline', sprintf('%d control points', sp.npts)}, ...
       'location', 'north', 'orientation', 'horizontal', 'fontsize', font);
legend(key, 'boxoff');

ax = axes('position', [0.58 0.13 0.39 0.74]);
plot(ax, tf, true_speed, '--', 'color', orange, 'linewidth', 1.5);
hold(ax, 'on');
plot(ax, tf, speed, '-', 'color', blue, 'linewidth', 2.5);
hold(ax, 'off');
grid(ax, 'on');
set(ax, 'gridlinestyle', ':', 'gridcolor', [0.75 0.75 0.75], 'fontsize', font);
xlim(ax, [sp.tmin sp.tmax]);
ylim(ax, [0, 1.2 * max([speed, true_speed])]);
xlabel(ax, 't [s]');
ylabel(ax, 'speed |ds/dt|');
title(ax, 'Speed along the curve: quvo_sample(sp, ctrlpts, t, 1)', ...
      'interpreter', 'none', 'fontsize', font + 2);
legend(ax, {'true speed', 'closed spline'}, 'location', 'south', 'fontsize', font);

% gnuplot's cairo terminal draws smooth lines; where gnuplot lacks it (and
% in MATLAB), the plain PNG device still gives the picture. Neither needs
% Ghostscript. 72 dots per inch make one pixel of a paper point, in both
% hosts (MATLAB prints at 150 by default).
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
    rand('state', 20260101); %#ok<RAND>
    randn('state', 20260101); %#ok<RAND>
    guard = onCleanup(@() restore_octave_random(old_rand, old_randn));
else
    old = rng();
    rng(20260101);
    guard = onCleanup(@() rng(old));
end
end

function restore_octave_random(old_rand, old_randn)
rand('state', old_rand); %#ok<RAND>
randn('state', old_randn); %#ok<RAND>
end
