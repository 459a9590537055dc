## [lines, targets] = bench_grid (python)
##
## The grid modules' part of bench_quvo, run by it in the same Octave
## process after the MEX files were made reachable as <module>_mexform:
##   - 3-D, a 35^3 control grid of valdim 3, 10^6 and 10^7 random points:
##     quvo_grid_sample, quvo_grid_gradient (with and without det(I + J))
##     and quvo_grid_adjoint (and quvo_grid_basis at 10^5 of the points,
##     against sparse () of its entries), against SciPy's map_coordinates (order 3,
##     prefilter=False: the same spline, one call per component, single
##     threaded) and against Octave's interpn (linear: its cubic is not
##     implemented and its spline runs out of memory on scattered points);
##   - the 3-D grid form, 256^3 points of valdim 3, against a native fill of
##     its output (quvo_bench_native_floor) and map_coordinates on the same
##     points;
##   - a 2-D image warp, 1024 x 1024 from a 64 x 64 control grid, in the
##     grid form and in the scattered form.
## python is the interpreter with SciPy ("" to leave SciPy out). Returns
## the Markdown lines of its table and of its targets.

function [lines, targets] = bench_grid (python)
  rand ("state", 20240612);
  have_scipy = ! isempty (python);
  work = tempname ();
  mkdir (work);
  cleanup = onCleanup (@() remove_folder (work));
  rows = {};
  cases = {};   # what SciPy is asked to evaluate

  ## 3-D scattered points.
  sp = struct ("tmin", [0 0 0], "tmax", [10 10 10], "npts", [35 35 35], "valdim", 3);
  c = rand (3, 35, 35, 35) - 0.5;
  write_doubles (fullfile (work, "c35.bin"), c);
  for m = [1e6 1e7]
    X = 10 * rand (3, m);
    R = rand (3, m) - 0.5;
    id = sprintf ("points3d_%d", round (log10 (m)));
    write_doubles (fullfile (work, [id ".bin"]), X);
    cases{end+1} = scipy_case (id, sp, "c35.bin", "points", [id ".bin"], [], choose (m > 1e6, 2, 3));
    sample = time_forms ("quvo_grid_sample", {sp, c, X}, 1);
    rows{end+1} = row ("quvo_grid_sample, 35^3, valdim 3", m, sample, id);
    at_sample = numel (rows);
    rows{end+1} = row ("quvo_grid_gradient, J", m, time_forms ("quvo_grid_gradient", {sp, c, X}, 1), "");
    rows{end}.of_sample = rows{end}.native / sample.native;
    rows{end+1} = row ("quvo_grid_gradient, [J, det(I + J)]", m, time_forms ("quvo_grid_gradient", {sp, c, X}, 2), "");
    rows{end}.of_sample = rows{end}.native / sample.native;
    rows{end+1} = row ("quvo_grid_adjoint", m, time_forms ("quvo_grid_adjoint", {sp, X, R}, 1), "");
    rows{end}.of_sample = rows{end}.native / sample.native;
    if (m == 1e6)
      ## The collocation matrix of a tenth of the points (64 entries a
      ## point, 1 GB at 10^6), against Octave's sparse () given the same
      ## entries as (i, j, v) triplets: the assembly alone.
      Xs = X(:, 1:1e5);
      B = quvo_grid_basis (sp, Xs);
      [bi, bj, bv] = find (B);
      cols = prod (sp.npts);
      clear B;
      rows{end+1} = row ("quvo_grid_basis", 1e5, time_forms ("quvo_grid_basis", {sp, Xs}, 1), "");
      rows{end}.of_sample = rows{end}.native / time_forms ("quvo_grid_sample", {sp, c, Xs}, 1).native;
      rows{end}.interpn = median_seconds (@() sparse (bi, bj, bv, 1e5, cols), 3);
      rows{end}.interpn_label = "sparse (i, j, v) of its entries";
      clear bi bj bv Xs;
      ## interpn on the same points in index coordinates, one call per
      ## component (its linear interpolant: no spline).
      q = X / (10 / 32) + 1;
      comps = arrayfun (@(v) reshape (c(v, :, :, :), 35, 35, 35), 1:3, "UniformOutput", false);
      f = @() cellfun (@(cv) interpn (cv, q(1, :), q(2, :), q(3, :), "linear"), comps, "UniformOutput", false);
      rows{at_sample}.interpn = median_seconds (f, 3);
      rows{at_sample}.interpn_label = "interpn linear, 3 calls";
    endif
    clear X R;
  endfor

  ## 3-D grid form: 256^3 points.
  x = linspace (0, 10, 256);
  write_doubles (fullfile (work, "axes256.bin"), [x x x]);
  cases{end+1} = scipy_case ("grid256", sp, "c35.bin", "grid", "axes256.bin", [256 256 256], 1);
  g = time_forms ("quvo_grid_sample", {sp, c, {x, x, x}}, 1);
  g.floor = median_seconds (@() quvo_bench_native_floor ("matrix", 3, 256^3), 5);
  rows{end+1} = row ("quvo_grid_sample, grid form 256^3, valdim 3", 256^3, g, "grid256");

  ## 2-D image warp: 1024 x 1024 from 64 x 64.
  sp2 = struct ("tmin", [0 0], "tmax", [1 1], "npts", [64 64], "valdim", 2);
  c2 = 0.01 * randn (2, 64, 64);
  write_doubles (fullfile (work, "c64.bin"), c2);
  y = linspace (0, 1, 1024);
  [g1, g2] = ndgrid (y, y);
  P = [g1(:)'; g2(:)'];
  clear g1 g2;
  write_doubles (fullfile (work, "warp.bin"), P);
  cases{end+1} = scipy_case ("warp2d", sp2, "c64.bin", "points", "warp.bin", [], 3);
  rows{end+1} = row ("2-D warp 1024^2 from 64^2, grid form", 1024^2, time_forms ("quvo_grid_sample", {sp2, c2, {y, y}}, 2), "warp2d");
  rows{end+1} = row ("2-D warp 1024^2 from 64^2, scattered", 1024^2, time_forms ("quvo_grid_sample", {sp2, c2, P}, 2), "warp2d");
  clear P;

  scipy = struct ("cases", {{}}, "scipy", "-", "numpy", "-");
  if (have_scipy)
    json = jsonencode (cases);
    fid = fopen (fullfile (work, "cases.json"), "w");
    fputs (fid, json);
    fclose (fid);
    here = fileparts (mfilename ("fullpath"));
    status = system (sprintf ("%s %s %s", shell_quote (python),
                              shell_quote (fullfile (here, "map_coordinates.py")), shell_quote (work)));
    if (status != 0)
      error ("bench_grid: map_coordinates.py failed");
    endif
    scipy = jsondecode (fileread (fullfile (work, "results.json")));
    check_against_scipy (work, sp, c, sp2, c2, x, y);
  endif
  for k = 1:numel (rows)
    rows{k}.scipy = NaN;
    if (have_scipy && ! isempty (rows{k}.scipy_id))
      s = scipy.cases(strcmp ({scipy.cases.id}, rows{k}.scipy_id));
      rows{k}.scipy = s.seconds;
    endif
  endfor
  [lines, targets] = report (rows, scipy, have_scipy);
endfunction

function c = scipy_case (id, sp, ctrl, form, file, counts, reps)
  c = struct ("id", id, "tmin", sp.tmin, "tmax", sp.tmax, "npts", sp.npts, "valdim", sp.valdim,
              "ctrlpts", ctrl, "form", form, "points", file, "axes", file,
              "axis_counts", counts, "reps", reps, "check", 20000);
endfunction

## Both forms, interleaved, medians; the outputs are compared bit for bit
## once.
function t = time_forms (name, args, nout)
  native = str2func (name);
  mex = str2func ([name "_mexform"]);
  a = cell (1, nout);
  b = cell (1, nout);
  [a{:}] = native (args{:});
  [b{:}] = mex (args{:});
  for k = 1:nout
    if (! same_output (a{k}, b{k}))
      error ("bench_grid: %s: the native and the MEX form differ", name);
    endif
  endfor
  clear a b;
  reps = 5;
  e = zeros (reps, 2);
  for k = 1:reps
    for f = circshift (1:2, k)
      e(k, f) = timed (choose (f == 1, native, mex), args, nout);
    endfor
  endfor
  m = median (e, 1);
  t = struct ("native", m(1), "mex", m(2), "floor", NaN);
endfunction

## Bit for bit; sparse matrices by their entries (isequaln would make them
## full).
function same = same_output (x, y)
  if (issparse (x) || issparse (y))
    [i, j, v] = find (x);
    [p, q, w] = find (y);
    same = issparse (x) && issparse (y) && isequal (size (x), size (y)) && isequal (i, p) ...
           && isequal (j, q) && isequal (typecast (v, "uint64"), typecast (w, "uint64"));
  else
    same = isequaln (x, y);
  endif
endfunction

function e = timed (f, args, nout)
  switch (nout)
    case 1
      t0 = tic (); a = f (args{:}); e = toc (t0);
    case 2
      t0 = tic (); [a, b] = f (args{:}); e = toc (t0);
  endswitch
endfunction

function s = median_seconds (f, reps)
  f ();
  e = zeros (1, reps);
  for k = 1:reps
    t0 = tic (); r = f (); e(k) = toc (t0);
    clear r;
  endfor
  s = median (e);
endfunction

function r = row (label, n, t, scipy_id)
  r = struct ("label", label, "n", n, "native", t.native, "mex", t.mex, "floor", t.floor,
              "scipy_id", scipy_id, "scipy", NaN, "of_sample", NaN, "interpn", NaN,
              "interpn_label", "");
endfunction

## quvo_grid_sample against map_coordinates on the values SciPy wrote back.
function check_against_scipy (work, sp, c, sp2, c2, x, y)
  for id = {"points3d_6", "points3d_7", "grid256", "warp2d"}
    ref = read_doubles (fullfile (work, [id{1} "_check.bin"]));
    switch (id{1})
      case {"points3d_6", "points3d_7"}
        X = read_doubles (fullfile (work, [id{1} ".bin"]), 3 * numel (ref) / 3);
        got = quvo_grid_sample (sp, c, reshape (X, 3, []));
      case "grid256"
        [i1, i2, i3] = ind2sub ([256 256 256], 1:numel (ref) / 3);
        got = quvo_grid_sample (sp, c, [x(i1); x(i2); x(i3)]);
      case "warp2d"
        [i1, i2] = ind2sub ([1024 1024], 1:numel (ref) / 2);
        got = quvo_grid_sample (sp2, c2, [y(i1); y(i2)]);
    endswitch
    err = max (abs (got(:) - ref(:))) / max (1, max (abs (ref(:))));
    if (! (err <= 1e-12))
      error ("bench_grid: %s: quvo_grid_sample and map_coordinates differ by %g", id{1}, err);
    endif
  endfor
endfunction

function [lines, targets] = report (rows, scipy, have_scipy)
  lines = {
    "## Grid modules"
    ""
    "The tensor-product modules in the same run: 3-D points of a 35^3 control grid of"
    "valdim 3 (random points), the 3-D grid form (256^3 points), a 2-D image warp"
    "(1024 x 1024 from a 64 x 64 control grid). Medians of interleaved calls of both"
    "forms (5 turns). SciPy: `map_coordinates(c, q + 1, order=3, prefilter=False)`,"
    "the same spline in index coordinates, one call per component on one thread"
    sprintf("(SciPy %s, NumPy %s; median of its own repetitions; its values agree with", scipy.scipy, scipy.numpy)
    "quvo_grid_sample to 1e-12 on the first 20,000 points of each case). x sample ="
    "time / quvo_grid_sample's on the same points; floor: a native fill of the output."
    ""
    "| Case | points | Native (ms) | MEX (ms) | M points/s | x sample | map_coordinates (ms) | Speed-up | Floor (ms) | x floor |"
    "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  };
  for k = 1:numel (rows)
    r = rows{k};
    lines{end+1} = sprintf ("| %s | %s | %.1f | %.1f | %.1f | %s | %s | %s | %s | %s |", r.label,
                            count_text (r.n), 1e3 * r.native, 1e3 * r.mex, 1e-6 * r.n / r.native,
                            number_or_dash (r.of_sample, "%.2f"), number_or_dash (1e3 * r.scipy, "%.1f"),
                            number_or_dash (r.scipy / r.native, "%.1f"), number_or_dash (1e3 * r.floor, "%.1f"),
                            number_or_dash (r.native / r.floor, "%.2f"));
    if (! isnan (r.interpn))
      lines{end+1} = sprintf ("| Octave's %s (for comparison) | %s | %.1f | - | %.1f | - | - | - | - | - |",
                              r.interpn_label, count_text (r.n), 1e3 * r.interpn, 1e-6 * r.n / r.interpn);
    endif
  endfor
  if (! have_scipy)
    lines{end+1} = "";
    lines{end+1} = "(SciPy was not run: no interpreter with SciPy given.)";
  endif

  targets = {};
  pick = @(label, n) rows{find (cellfun (@(r) strcmp (r.label, label) && r.n == n, rows), 1)};
  for n = [1e6 1e7]
    s = pick ("quvo_grid_sample, 35^3, valdim 3", n);
    rate = 1e-6 * n / s.native;
    targets{end+1} = verdict (sprintf ("quvo_grid_sample 3-D, 10^%d points: >= 45 M points/s", log10 (n)), rate, rate >= 45);
    if (have_scipy)
      targets{end+1} = verdict (sprintf ("the same: >= 20 x map_coordinates (3 components)"), s.scipy / s.native,
                                s.scipy / s.native >= 20);
    endif
    gr = pick ("quvo_grid_gradient, J", n);
    targets{end+1} = verdict (sprintf ("quvo_grid_gradient, 10^%d: <= 2.5 x quvo_grid_sample", log10 (n)),
                              gr.of_sample, gr.of_sample <= 2.5);
    ad = pick ("quvo_grid_adjoint", n);
    targets{end+1} = verdict (sprintf ("quvo_grid_adjoint, 10^%d: <= 2 x quvo_grid_sample", log10 (n)),
                              ad.of_sample, ad.of_sample <= 2);
  endfor
  g = pick ("quvo_grid_sample, grid form 256^3, valdim 3", 256^3);
  targets{end+1} = verdict ("quvo_grid_sample grid form 256^3, valdim 3: <= 2 x native fill", g.native / g.floor,
                            g.native / g.floor <= 2);
endfunction

function s = verdict (what, value, ok)
  s = sprintf ("| %s | %.2f | %s |", what, value, choose (ok, "yes", "no"));
endfunction

function s = count_text (n)
  if (abs (log2 (n) - round (log2 (n))) < 1e-12 && n > 1e5 && abs (log10 (n) - round (log10 (n))) > 1e-9)
    s = sprintf ("%d", n);
  else
    s = sprintf ("10^%d", round (log10 (n)));
  endif
endfunction

function s = number_or_dash (v, format)
  if (isnan (v))
    s = "-";
  else
    s = sprintf (format, v);
  endif
endfunction

function v = choose (c, a, b)
  if (c)
    v = a;
  else
    v = b;
  endif
endfunction

function write_doubles (path, x)
  fid = fopen (path, "w");
  fwrite (fid, x, "double");
  fclose (fid);
endfunction

function x = read_doubles (path, n = Inf)
  fid = fopen (path, "r");
  x = fread (fid, n, "double");
  fclose (fid);
endfunction

function q = shell_quote (s)
  q = ["'" strrep(s, "'", "'\\''") "'"];
endfunction

function remove_folder (work)
  confirm_recursive_rmdir (false, "local");
  rmdir (work, "s");
endfunction
