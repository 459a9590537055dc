## bench_quvo (out_path, command, mex_dir, python)
##
## Times the modules in both forms in one Octave process: the native
## functions (build/toolbox, on the path) and the MEX files (mex_dir, default
## build/mex beside the toolbox folder, called through aliases so that both
## forms can be called in the same turn). Each form is set against its own
## floor: quvo_bench_native_floor makes outputs of the same classes and
## sizes as the native host layer does (allocated, written from 4 threads,
## adopted by Octave), quvo_bench_floor creates them through Octave's MEX
## interface and returns them. Against what an Octave user would write
## instead too (ppval on the same spline in pp form, a vectorized sparse
## (i, j, v) construction, vectorized floor arithmetic). One-site calls go
## against trivial functions of each form given the same arguments. The grid
## modules against SciPy's map_coordinates (run by python, the interpreter
## with SciPy; "" leaves it out) and Octave's interpn: bench_grid. Prints
## the tables and the targets and, when out_path is given, writes them there
## as Markdown, naming command as the way to reproduce them.
##
## Every case runs its contestants once to warm up, then in turns that rotate
## their order, tic/toc around the call alone, and reports medians.

function bench_quvo (out_path = "", command = "make bench-octave", mex_dir = "", python = "")
  rand ("state", 20240611);
  load_before = load_average ();
  aliases = mex_aliases (mex_dir);
  cleanup = onCleanup (@() remove_aliases (aliases));
  rows = {};

  ## Evaluation against ppval: valdim 1 and 3, values and first
  ## derivatives, sites in random order; sorted once.
  for n = [1e3 1e4 1e6 1e7]
    for valdim = [1 3]
      sp = spline_record (valdim);
      cp = 2 * rand (valdim, sp.npts) - 1;
      pp = bspline_to_pp (sp, cp);
      pp1 = ppder (pp);
      t = random_sites (sp, n);
      for order = [0 1]
        alt = job (@ppval, {choose(order == 0, pp, pp1), t});
        label = sprintf ("quvo_sample valdim %d, order %d, random", valdim, order);
        rows{end+1} = run_case (label, n, "quvo_sample", {sp, cp, t, order}, 1,
                                alt, sample_floors (valdim, t, 1), @check_sample);
      endfor
      if (valdim == 3 && n == 1e6)
        rows{end+1} = run_case ("quvo_sample valdim 3, order 0, sorted", n, "quvo_sample",
                                {sp, cp, sort(t)}, 1, job (@ppval, {pp, sort(t)}),
                                sample_floors (valdim, t, 1), @check_sample);
      endif
      if (valdim == 3 && n == 1e7)
        ## The per-component form: three arrays shaped like t.
        rows{end+1} = run_case ("quvo_sample valdim 3, order 0, random, 3 outputs", n,
                                "quvo_sample", {sp, cp, t}, 3, job (@ppval, {pp, t}),
                                sample_floors (valdim, t, 3), @check_sample);
      endif
    endfor
  endfor

  ## Collocation matrices against sparse (i, j, v).
  sp = spline_record (1);
  for n = [1e3 1e4 1e6]
    t_random = random_sites (sp, n);
    floors = {job(@quvo_bench_native_floor, {"sparse", n, sp.npts, 4 * n}), ...
              job(@quvo_bench_floor, {"sparse", n, sp.npts, 4 * n})};
    for sorted = unique ([false, n == 1e6])
      t = t_random;
      if (sorted)
        t = sort (t);
      endif
      rows{end+1} = run_case (sprintf ("quvo_basis, %s", site_order (sorted)), n,
                              "quvo_basis", {sp, t}, 1,
                              job (@collocation_sparse, {sp, t, 0}), floors, @check_sparse);
      rows{end+1} = run_case (sprintf ("quvo_basis_ord order 1, %s", site_order (sorted)), n,
                              "quvo_basis_ord", {sp, t, 1}, 1,
                              job (@collocation_sparse, {sp, t, 1}), floors, @check_sparse);
    endfor
  endfor

  ## Localization against floor arithmetic.
  for n = [1e3 1e4 1e7]
    t = random_sites (sp, n);
    args = {sp.tmin, sp.tmax, sp.npts, t};
    for nout = 1:2
      floors = {job(@quvo_bench_native_floor, {"localize", t}, nout), ...
                job(@quvo_bench_floor, {"localize", t}, nout)};
      label = choose (nout == 1, "u = quvo_localize", "[u, k] = quvo_localize");
      rows{end+1} = run_case (label, n, "quvo_localize", args, nout,
                              job (@localize_floor_arithmetic, args, nout), floors,
                              @check_equal);
    endfor
  endfor

  [overhead, timer] = call_overhead ();

  [grid_lines, grid_targets] = bench_grid (python);

  text = report (rows, overhead, timer, command, {load_before, load_average()}, grid_lines, grid_targets);
  printf ("%s", text);
  if (! isempty (out_path))
    write_section (out_path, text);
    printf ("\nWritten to %s\n", out_path);
  endif
endfunction

## The MEX files under other names in a fresh folder on the path: a module
## called quvo_x is reached as quvo_x_mexform, beside the native quvo_x.
function a = mex_aliases (mex_dir)
  if (isempty (mex_dir))
    mex_dir = fullfile (fileparts (fileparts (which ("quvo_sample"))), "mex");
  endif
  [~, ~, ext] = fileparts (which ("quvo_sample"));
  if (! strcmp (ext, ".oct"))
    error ("bench_quvo: the native functions must come first on the path (found %s)",
           which ("quvo_sample"));
  endif
  a = tempname ();
  mkdir (a);
  for name = {"quvo_sample", "quvo_basis", "quvo_basis_ord", "quvo_localize", "quvo_grid_sample", ...
              "quvo_grid_gradient", "quvo_grid_basis", "quvo_grid_adjoint"}
    target = fullfile (mex_dir, [name{1} ".mex"]);
    if (! exist (target, "file"))
      error ("bench_quvo: %s is missing", target);
    endif
    [status, msg] = symlink (target, fullfile (a, [name{1} "_mexform.mex"]));
    if (status != 0)
      error ("bench_quvo: %s", msg);
    endif
  endfor
  addpath (a);
endfunction

function remove_aliases (a)
  rmpath (a);
  confirm_recursive_rmdir (false, "local");
  rmdir (a, "s");
endfunction

function j = job (f, args, nout = 1)
  j = struct ("f", f, "args", {args}, "nout", nout);
endfunction

function f = mex_form (name)
  f = str2func ([name "_mexform"]);
endfunction

## The floors of both forms for quvo_sample's outputs.
function floors = sample_floors (valdim, t, nout)
  if (nout == 1 && valdim != 1)
    floors = {job(@quvo_bench_native_floor, {"matrix", valdim, numel(t)}), ...
              job(@quvo_bench_floor, {"matrix", valdim, numel(t)})};
  else
    floors = {job(@quvo_bench_native_floor, {"like", t}, nout), ...
              job(@quvo_bench_floor, {"like", t}, nout)};
  endif
endfunction

## One timed call; the outputs are released after toc.
function e = timed (j)
  switch (j.nout)
    case 1
      t0 = tic (); a = j.f (j.args{:}); e = toc (t0);
    case 2
      t0 = tic (); [a, b] = j.f (j.args{:}); e = toc (t0);
    case 3
      t0 = tic (); [a, b, c] = j.f (j.args{:}); e = toc (t0);
  endswitch
endfunction

function out = outputs (j)
  out = cell (1, j.nout);
  [out{:}] = j.f (j.args{:});
endfunction

## Warm-up, a check of the warm-up results (both forms bit for bit alike,
## and close to the alternative), then turns of all five contestants in
## rotating order: at least 5, more while a turn stays short.
function r = run_case (label, n, name, args, nout, alt, floors, check)
  jobs = {job(str2func (name), args, nout), job(mex_form (name), args, nout), alt, floors{:}};
  count = numel (jobs);
  warm = zeros (1, count);
  for c = 1:count
    t0 = tic ();
    out{c} = outputs (jobs{c});
    warm(c) = toc (t0);
  endfor
  if (! isequaln (out{1}, out{2}))
    error ("bench_quvo: %s: the native and the MEX form differ", label);
  endif
  err = check (out{1}, out{3});
  clear out;
  reps = max (5, min (101, floor (3 / sum (warm))));
  e = zeros (reps, count);
  for k = 1:reps
    for c = circshift (1:count, k)
      e(k, c) = timed (jobs{c});
    endfor
  endfor
  m = median (e, 1);
  r = struct ("label", label, "n", n, "native", m(1), "mex", m(2), "alt", m(3),
              "native_floor", m(4), "mex_floor", m(5), "reps", reps, "err", err);
  printf ("%-50s n=%-8d native %9.3f  mex %9.3f  alt %9.3f  floors %8.3f %8.3f ms\n",
          label, n, 1e3 * m(1), 1e3 * m(2), 1e3 * m(3), 1e3 * m(4), 1e3 * m(5));
  fflush (stdout);
endfunction

## Domain [-1, 2] with 1000 control points: h = 3/997, no exact knots.
function sp = spline_record (valdim)
  sp = struct ("tmin", -1, "tmax", 2, "npts", 1000, "valdim", valdim);
endfunction

function t = random_sites (sp, n)
  t = sp.tmin + (sp.tmax - sp.tmin) * rand (1, n);
endfunction

function s = site_order (sorted)
  if (sorted)
    s = "sorted";
  else
    s = "random";
  endif
endfunction

## Largest difference relative to the largest magnitude; fails above 1e-12.
function err = check_sample (q, a)
  y = cat (1, q{:});
  y = y(:);
  ref = a{1}(:);
  err = max (abs (y - ref)) / max (1, max (abs (ref)));
  if (! (err <= 1e-12))
    error ("bench_quvo: quvo_sample and ppval differ by %g", err);
  endif
endfunction

function err = check_sparse (q, a)
  if (! isequal (size (q{1}), size (a{1})) || nnz (q{1}) != nnz (a{1}))
    error ("bench_quvo: collocation matrices differ in shape or entries");
  endif
  err = full (max (max (abs (q{1} - a{1})))) / max (1, full (max (max (abs (a{1})))));
  if (! (err <= 1e-12))
    error ("bench_quvo: collocation matrices differ by %g", err);
  endif
endfunction

function err = check_equal (q, a)
  if (! isequal (q, a))
    error ("bench_quvo: quvo_localize and floor arithmetic differ");
  endif
  err = 0;
endfunction

## The spline in pp form.  On interval k the weights of control points
## k .. k+3 are cubics in u = (t - knot_k) / h; rows of M hold their
## coefficients of u^3 .. u^0.  Dividing by h^p turns a coefficient of u^p
## into one of (t - knot_k)^p.
function pp = bspline_to_pp (sp, cp)
  L = sp.npts - 3;
  h = (sp.tmax - sp.tmin) / L;
  M = [-1  3 -3  1
        3 -6  0  4
       -3  3  3  1
        1  0  0  0] / 6;
  coefs = zeros (sp.valdim, L, 4);
  for j = 1:4
    coefs += cp(:, j:j+L-1) .* reshape (M(j, :), 1, 1, 4);
  endfor
  coefs .*= reshape (h .^ -(3:-1:0), 1, 1, 4);
  breaks = sp.tmin + (0:L) * h;
  breaks(end) = sp.tmax;
  pp = mkpp (breaks, reshape (coefs, sp.valdim * L, 4), sp.valdim);
endfunction

## The fastest pure-Octave collocation matrix found: the transpose is built
## column by column (one column per site, rows k+1 .. k+4 ascending), which
## sparse () sorts fastest, and transposed at the end.
function B = collocation_sparse (sp, t, order)
  L = sp.npts - 3;
  h = (sp.tmax - sp.tmin) / L;
  n = numel (t);
  q = (t(:).' - sp.tmin) / h;
  k = min (floor (q), L - 1);
  u = q - k;
  if (order == 0)
    v = 1 - u;
    u2 = u .* u;
    u3 = u2 .* u;
    W = [v.*v.*v; 3*u3 - 6*u2 + 4; -3*u3 + 3*u2 + 3*u + 1; u3] / 6;
  else
    v = 1 - u;
    u2 = u .* u;
    W = [-v.*v; 3*u2 - 4*u; -3*u2 + 2*u + 1; u2] / (2 * h);
  endif
  B = sparse (k + (1:4)', repmat (1:n, 4, 1), W, sp.npts, n).';
endfunction

## Local parameters (and interval indices) of sites inside the domain.
function [u, k] = localize_floor_arithmetic (tmin, tmax, npts, t)
  h = (tmax - tmin) / (npts - 3);
  q = (t - tmin) / h;
  at_end = t == tmax;
  if (nargout < 2)
    u = q - floor (q);
    u(at_end) = 1;
  else
    k = floor (q);
    k(at_end) = npts - 4;
    u = q - k;
    k = int32 (k);
  endif
endfunction

## Each function on one site in both forms, each against the trivial
## function of its form on the same argument list (the site first, since the
## trivial functions return their first input) and the same outputs.
function [r, timer] = call_overhead ()
  sp = spline_record (1);
  cp = rand (1, sp.npts);
  t1 = 0.5;
  cases = {
    "quvo_sample (sp, ctrlpts, t)",   "quvo_sample",    {sp, cp, t1},    {t1, sp, cp},   1
    "quvo_basis (sp, t)",             "quvo_basis",     {sp, t1},        {t1, sp},       1
    "quvo_basis_ord (sp, t, 1)",      "quvo_basis_ord", {sp, t1, 1},     {t1, sp, 1},    1
    "u = quvo_localize (...)",        "quvo_localize",  {sp.tmin, sp.tmax, sp.npts, t1}, ...
                                                        {t1, sp.tmin, sp.tmax, sp.npts}, 1
    "[u, k] = quvo_localize (...)",   "quvo_localize",  {sp.tmin, sp.tmax, sp.npts, t1}, ...
                                                        {t1, sp.tmin, sp.tmax, sp.npts}, 2
  };
  reps = 3001;
  r = struct ("label", cases(:, 1), "native", 0, "native_echo", 0, "mex", 0, "mex_echo", 0);
  for c = 1:rows (cases)
    [label, name, args, echo_args, nout] = cases{c, :};
    jobs = {job(str2func (name), args, nout), job(@quvo_bench_native_echo, echo_args, nout), ...
            job(mex_form (name), args, nout), job(@quvo_bench_echo, echo_args, nout)};
    for j = 1:4
      timed (jobs{j});
    endfor
    e = zeros (reps, 4);
    for k = 1:reps
      for j = circshift (1:4, k)
        e(k, j) = timed (jobs{j});
      endfor
    endfor
    m = median (e, 1);
    r(c).native = m(1);
    r(c).native_echo = m(2);
    r(c).mex = m(3);
    r(c).mex_echo = m(4);
    printf ("%-32s native %7.2f us (echo %7.2f)  mex %7.2f us (echo %7.2f)\n", label,
            1e6 * m(1), 1e6 * m(2), 1e6 * m(3), 1e6 * m(4));
  endfor
  ## What the timing itself costs: an empty timed region.
  e = zeros (reps, 1);
  for k = 1:reps
    t0 = tic (); e(k) = toc (t0);
  endfor
  timer = median (e);
endfunction

## The machine may be shared; its load says how far to trust the figures.
function s = load_average ()
  s = strtrim (fileread ("/proc/loadavg"));
endfunction

function text = report (rows, overhead, timer, command, loads, grid_lines, grid_targets)
  [~, cpu] = system ("sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1");
  lines = {
    "## Octave modules, native and MEX"
    ""
    "The modules in GNU Octave in both forms, from one run: the native"
    "functions (build/toolbox) and the MEX files (build/mex), each against"
    "its own floor, and against what an Octave user would write instead."
    "Medians of interleaved timed calls after a warm-up (at least 5 turns,"
    "each turn in another order of the contestants)."
    ""
    sprintf("- Machine: %s, %d cores (nproc); the modules use 4 threads.", strtrim (cpu), nproc ())
    sprintf("- Octave %s, %s.", OCTAVE_VERSION, datestr (now (), "yyyy-mm-dd"))
    sprintf("- Load average (/proc/loadavg) before: %s; after: %s.", loads{:})
    sprintf("- Reproduce with `%s`.", command)
    "- Spline: domain [-1, 2], npts = 1000; sites uniformly random in the domain,"
    "  as a row vector, in that order or sorted."
    "- Alternatives: ppval on the same spline in pp form (mkpp, ppder for"
    "  order 1); sparse (i, j, v) of the transpose, then transposed; vectorized"
    "  floor arithmetic (sites inside the domain only)."
    "- Native floor: quvo_bench_native_floor makes outputs of the same classes"
    "  and sizes the way the native host layer does (std::allocator blocks,"
    "  huge-page advice from 2 MiB, written from 4 threads, adopted by Octave"
    "  without a copy). MEX floor: quvo_bench_floor creates them through"
    "  Octave's MEX interface, which zero-fills them and copies them on return."
    "- MEX / native = MEX form's time / native form's time; speed-up ="
    "  alternative / native form; x floor = a form's time / its own floor."
    ""
    "| Case | n | Native (ms) | MEX (ms) | MEX / native | Alternative (ms) | Speed-up | Native floor (ms) | x floor | MEX floor (ms) | x floor |"
    "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  };
  for k = 1:numel (rows)
    r = rows{k};
    lines{end+1} = sprintf ("| %s | %s | %.3f | %.3f | %.1f | %.3f | %.1f | %.3f | %.2f | %.3f | %.2f |",
                            r.label, power_of_ten (r.n), 1e3 * r.native, 1e3 * r.mex,
                            r.mex / r.native, 1e3 * r.alt, r.alt / r.native,
                            1e3 * r.native_floor, r.native / r.native_floor,
                            1e3 * r.mex_floor, r.mex / r.mex_floor);
  endfor
  lines(end+1:end+6) = {
    ""
    "One-site calls, each form against a trivial function of its own form on"
    sprintf("the same arguments (an empty tic/toc region, part of every figure, takes %.2f us).", 1e6 * timer)
    ""
    "| Call | Native (us) | Native trivial (us) | x trivial | MEX (us) | MEX trivial (us) | x trivial |"
    "|---|---:|---:|---:|---:|---:|---:|"
  };
  for k = 1:numel (overhead)
    o = overhead(k);
    lines{end+1} = sprintf ("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |", o.label,
                            1e6 * o.native, 1e6 * o.native_echo, o.native / o.native_echo,
                            1e6 * o.mex, 1e6 * o.mex_echo, o.mex / o.mex_echo);
  endfor
  lines = [lines(:); {""}; grid_lines(:)];
  lines(end+1:end+4) = {"", "Targets of this run:", "", "| Target | Measured | Met |"};
  lines{end+1} = "|---|---|---|";
  lines = [lines(:); targets(rows, overhead)(:); grid_targets(:)];
  text = [strjoin(lines', "\n"), "\n"];
endfunction

## The targets the native form was built to: each line what is asked, what
## this run measured and whether it holds.
function lines = targets (rows, overhead)
  lines = {};
  pick = @(label, n) rows{find (cellfun (@(r) strcmp (r.label, label) && r.n == n, rows), 1)};
  r = pick ("quvo_sample valdim 3, order 0, random", 1e7);
  lines{end+1} = verdict ("native quvo_sample, 10^7, valdim 3, order 0: MEX / native >= 5",
                          r.mex / r.native, r.mex / r.native >= 5);
  lines{end+1} = verdict ("the same: native <= 1.5 x native floor",
                          r.native / r.native_floor, r.native / r.native_floor <= 1.5);
  for label = {"quvo_basis, random", "quvo_basis_ord order 1, random"}
    r = pick (label{1}, 1e6);
    lines{end+1} = verdict (sprintf ("%s, 10^6: MEX / native >= 3", label{1}),
                            r.mex / r.native, r.mex / r.native >= 3);
  endfor
  for o = overhead(:)'
    lines{end+1} = verdict (sprintf ("one site, native %s <= 1.5 x trivial", o.label),
                            o.native / o.native_echo, o.native / o.native_echo <= 1.5);
    lines{end+1} = verdict (sprintf ("one site, MEX %s <= 1.5 x trivial", o.label),
                            o.mex / o.mex_echo, o.mex / o.mex_echo <= 1.5);
  endfor
  small = rows(cellfun (@(r) r.n == 1e3 || r.n == 1e4, rows));
  worst_native = max (cellfun (@(r) r.native / r.native_floor, small));
  worst_mex = max (cellfun (@(r) r.mex / r.mex_floor, small));
  lines{end+1} = verdict ("10^3 and 10^4 sites, native <= 2 x native floor (worst case)",
                          worst_native, worst_native <= 2);
  lines{end+1} = verdict ("10^3 and 10^4 sites, MEX <= 2 x MEX floor (worst case)",
                          worst_mex, worst_mex <= 2);
  largest = rows(cellfun (@(r) r.n == max (cellfun (@(q) q.n, rows(cellfun (@(q) strcmp (strtok (q.label), strtok (r.label)), rows)))), rows));
  worst_large = max (cellfun (@(r) r.mex / r.mex_floor, largest));
  lines{end+1} = verdict ("MEX form, largest size of each module, <= 1.2 x MEX floor (worst case)",
                          worst_large, worst_large <= 1.2);
endfunction

function s = verdict (what, value, ok)
  s = sprintf ("| %s | %.2f | %s |", what, value, choose (ok, "yes", "no"));
endfunction

function v = choose (c, a, b)
  if (c)
    v = a;
  else
    v = b;
  endif
endfunction

## Writes the Octave tables into the record between their own markers and
## keeps every other section as it is. A record without the markers (as the
## first version of this benchmark wrote it) has its Octave tables at the
## head, before the first section of another benchmark.
function write_section (out_path, text)
  first = "<!-- octave table: from make bench-octave (bench/octave) -->";
  last = "<!-- end of octave table -->";
  section = [first "\n" text last "\n"];
  old = "";
  if (exist (out_path, "file"))
    old = fileread (out_path);
  endif
  a = strfind (old, first);
  b = strfind (old, last);
  if (! isempty (a) && ! isempty (b) && b(1) > a(1))
    new = [old(1:a(1)-1) section old(b(1)+numel(last)+1:end)];
  else
    k = strfind (old, "\n<!-- ");
    if (isempty (k))
      rest = "";
    else
      rest = old(k(1):end);
    endif
    new = ["# Performance\n\n" section rest];
  endif
  fid = fopen (out_path, "w");
  if (fid < 0)
    error ("bench_quvo: cannot write %s", out_path);
  endif
  fputs (fid, new);
  fclose (fid);
endfunction

function s = power_of_ten (n)
  s = sprintf ("10^%d", round (log10 (n)));
endfunction
