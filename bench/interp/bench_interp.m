## bench_interp (out_path, command, python, mex_dir)
##
## Times quvo_interp in one Octave process, side by side with what it is
## measured against: a native copy of the data (quvo_bench_interp_copy, the
## floor of a native function that reads its samples once and writes a
## result of their size), Octave's spline() on the same samples, the MEX
## form of the engine (quvo_interp_engine from mex_dir, default build/mex
## beside the toolbox folder, reached under another name), and, when
## python has SciPy, SciPy's CubicSpline and ndimage.spline_filter. Prints
## the table and the targets and, when out_path is given, writes them into
## that file as the section between the interpolation markers (added at the
## end when the file has none), leaving the rest as it is.
##
## Every case runs its contestants once to warm up, then in turns that
## rotate their order, tic/toc around the call alone, and reports medians.

function bench_interp (out_path = "", command = "make bench-interp", python = "/usr/bin/python3",
                       mex_dir = "")
  rand ("state", 20240620);
  load_before = load_average ();
  alias = mex_alias (mex_dir);
  cleanup = onCleanup (@() remove_alias (alias));
  engine_mex = @quvo_interp_engine_mexform;
  rows = {};

  n = 1e7;
  y7 = sin (linspace (0, 300, n)) + 0.01 * rand (1, n);
  rows{end+1} = run_case ("1-D, valdim 1, not-a-knot", "10^7", {
      @() quvo_interp (0, 1, y7), @() engine_mex (0, 1, y7, [1 n], 0, []), ...
      @() quvo_bench_interp_copy (y7)}, {"native", "mex", "floor"});
  clear y7;

  n = 1e6;
  x6 = linspace (0, 1, n);
  y6 = sin (300 * x6) + 0.01 * rand (1, n);
  rows{end+1} = run_case ("1-D, valdim 1, not-a-knot, against spline()", "10^6", {
      @() quvo_interp (0, 1, y6), @() engine_mex (0, 1, y6, [1 n], 0, []), ...
      @() quvo_bench_interp_copy (y6), @() spline (x6, y6)}, {"native", "mex", "floor", "alt"});
  [sp, c] = quvo_interp (0, 1, y6);
  t = rand (1, 1e5);
  agree_spline = max (abs (quvo_sample (sp, c, t) - ppval (spline (x6, y6), t)));
  y3 = [cos(2 * pi * x6); sin(2 * pi * x6); x6];
  y3(:, end) = y3(:, 1);
  rows{end+1} = run_case ("1-D, valdim 3, periodic", "10^6", {
      @() quvo_interp (0, 1, y3, "Ends", "periodic"), ...
      @() engine_mex (0, 1, y3, [3 n], 2, []), @() quvo_bench_interp_copy (y3)}, ...
      {"native", "mex", "floor"});
  clear y3;

  img = rand (1024, 1024);
  rows{end+1} = run_case ("2-D image, clamped (mirror)", "1024^2", {
      @() quvo_interp ([0 0], [1 1], img, "Ends", "clamped"), ...
      @() engine_mex ([0 0], [1 1], img, [1 1024 1024], [3 3], []), ...
      @() quvo_bench_interp_copy (img)}, {"native", "mex", "floor"});
  clear img;

  v = rand (256, 256, 256);
  rows{end+1} = run_case ("3-D volume, not-a-knot", "256^3", {
      @() quvo_interp ([0 0 0], [1 1 1], v), ...
      @() engine_mex ([0 0 0], [1 1 1], v, [1 256 256 256], [0 0 0], []), ...
      @() quvo_bench_interp_copy (v)}, {"native", "mex", "floor"});
  rows{end+1} = run_case ("3-D volume, clamped (mirror)", "256^3", {
      @() quvo_interp ([0 0 0], [1 1 1], v, "Ends", "clamped"), ...
      @() engine_mex ([0 0 0], [1 1 1], v, [1 256 256 256], [3 3 3], []), ...
      @() quvo_bench_interp_copy (v)}, {"native", "mex", "floor"});

  scipy = run_scipy (python, y6, v);
  if (! isempty (scipy))
    rows{2}.scipy = scipy.cubic_spline;
    rows{end}.scipy = scipy.spline_filter;
    [~, c] = quvo_interp ([0 0 0], [1 1 1], v, "Ends", "clamped");
    inner = c(2:end-1, 2:end-1, 2:end-1);
    scipy.agree = max (abs (inner(:) - scipy.filtered(:))) / max (abs (scipy.filtered(:)));
  endif

  text = report (rows, agree_spline, scipy, command, {load_before, load_average()});
  printf ("%s", text);
  if (! isempty (out_path))
    write_section (out_path, text);
    printf ("\nWritten to %s\n", out_path);
  endif
endfunction

## The engine's MEX file under another name in a fresh folder on the path.
function a = mex_alias (mex_dir)
  if (isempty (mex_dir))
    mex_dir = fullfile (fileparts (fileparts (which ("quvo_interp_engine"))), "mex");
  endif
  [~, ~, ext] = fileparts (which ("quvo_interp_engine"));
  if (! strcmp (ext, ".oct"))
    error ("bench_interp: the native functions must come first on the path (found %s)",
           which ("quvo_interp_engine"));
  endif
  target = fullfile (mex_dir, "quvo_interp_engine.mex");
  if (! exist (target, "file"))
    error ("bench_interp: %s is missing", target);
  endif
  a = tempname ();
  mkdir (a);
  [status, msg] = symlink (target, fullfile (a, "quvo_interp_engine_mexform.mex"));
  if (status != 0)
    error ("bench_interp: %s", msg);
  endif
  addpath (a);
endfunction

function remove_alias (a)
  rmpath (a);
  confirm_recursive_rmdir (false, "local");
  rmdir (a, "s");
endfunction

## Warm-up, then turns of all contestants in rotating order: at least 5,
## more while a turn stays short. The outputs are released after toc.
function r = run_case (label, size_text, jobs, names)
  count = numel (jobs);
  warm = zeros (1, count);
  for k = 1:count
    t0 = tic ();
    out = jobs{k} ();
    warm(k) = toc (t0);
    clear out;
  endfor
  reps = max (5, min (41, floor (3 / sum (warm))));
  e = zeros (reps, count);
  for rep = 1:reps
    for k = circshift (1:count, rep)
      t0 = tic ();
      out = jobs{k} ();
      e(rep, k) = toc (t0);
      clear out;
    endfor
  endfor
  m = median (e, 1);
  r = struct ("label", label, "size", size_text, "native", NaN, "mex", NaN, "floor", NaN,
              "alt", NaN, "scipy", NaN, "reps", reps);
  for k = 1:count
    r.(names{k}) = m(k);
  endfor
  printf ("%-48s %-7s native %9.3f  mex %9.3f  floor %9.3f  alt %9.3f ms\n", label, size_text,
          1e3 * r.native, 1e3 * r.mex, 1e3 * r.floor, 1e3 * r.alt);
  fflush (stdout);
endfunction

## SciPy's times (best of 3) on the same samples, and its filtered volume;
## empty when python has no SciPy.
function s = run_scipy (python, line, volume)
  s = [];
  if (system (sprintf ("%s -c 'import scipy.interpolate, scipy.ndimage' 2>/dev/null",
                       shell_quote (python))) != 0)
    printf ("SciPy not found for %s: its columns stay empty\n", python);
    return;
  endif
  folder = tempname ();
  mkdir (folder);
  unwind_protect
    write_doubles (fullfile (folder, "line.bin"), line);
    write_doubles (fullfile (folder, "volume.bin"), volume);
    here = fileparts (mfilename ("fullpath"));
    [status, out] = system (sprintf ("%s %s %s 3", shell_quote (python),
                                     shell_quote (fullfile (here, "scipy_interp.py")),
                                     shell_quote (folder)));
    if (status != 0)
      error ("bench_interp: scipy_interp.py failed:\n%s", out);
    endif
    for line_text = strsplit (strtrim (out), "\n")
      parts = strsplit (strtrim (line_text{1}));
      s.(parts{1}) = str2double (parts{2});
    endfor
    fid = fopen (fullfile (folder, "filtered.bin"), "r");
    s.filtered = fread (fid, Inf, "double");
    fclose (fid);
  unwind_protect_cleanup
    confirm_recursive_rmdir (false, "local");
    rmdir (folder, "s");
  end_unwind_protect
endfunction

function write_doubles (path, x)
  fid = fopen (path, "w");
  fwrite (fid, x(:), "double");
  fclose (fid);
endfunction

function q = shell_quote (s)
  q = ["'" strrep(s, "'", "'\\''") "'"];
endfunction

function s = load_average ()
  s = strtrim (fileread ("/proc/loadavg"));
endfunction

function text = report (rows, agree_spline, scipy, command, loads)
  [~, cpu] = system ("sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1");
  lines = {
    "## Interpolation: quvo_interp"
    ""
    "quvo_interp in GNU Octave, the native function (build/toolbox) and the"
    "MEX form of its engine (build/mex), against a native copy of the"
    "samples (the floor of any native function that reads them once and"
    "writes a result of their size), Octave's spline() and SciPy, on the"
    "same samples in one run. Medians of interleaved timed calls after a"
    "warm-up (at least 5 turns, each in another order); SciPy's are its best"
    "of 3 in its own process."
    ""
    sprintf("- Machine: %s, %d cores (nproc); the modules use 4 threads.", strtrim (cpu), nproc ())
    sprintf("- Octave %s, %s.", OCTAVE_VERSION, datestr (now (), "yyyy-mm-dd"))
    sprintf("- Load average (/proc/loadavg) before: %s; after: %s.", loads{:})
    sprintf("- Reproduce with `%s`.", command)
    "- Samples: a sine wave plus noise (1-D), uniform random (image, volume)."
    "- x floor = native time / the native copy; spline() and SciPy against the"
    "  native function: their time / its time."
    ""
    "| Case | Samples | Native (ms) | MEX engine (ms) | Native copy (ms) | x floor | spline() (ms) | Speed-up | SciPy (ms) | Speed-up |"
    "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  };
  for k = 1:numel (rows)
    r = rows{k};
    lines{end+1} = sprintf ("| %s | %s | %.2f | %.2f | %.2f | %.2f | %s | %s | %s | %s |", r.label,
                            r.size, 1e3 * r.native, 1e3 * r.mex, 1e3 * r.floor,
                            r.native / r.floor, ms (r.alt), ratio (r.alt, r.native),
                            ms (r.scipy), ratio (r.scipy, r.native));
  endfor
  lines{end+1} = "";
  lines{end+1} = sprintf (["quvo_interp and spline() on 10^6 samples agree to %.1e at 10^5 " ...
                           "random sites."], agree_spline);
  if (! isempty (scipy))
    lines{end+1} = sprintf (["SciPy's CubicSpline (not-a-knot) is timed on the 10^6 samples, " ...
                             "spline_filter (mode 'mirror') on the volume; its coefficients " ...
                             "and quvo_interp's clamped control points agree to %.1e relative."], ...
                            scipy.agree);
  endif
  lines(end+1:end+4) = {"", "Targets of this run:", "", "| Target | Measured | Met |"};
  lines{end+1} = "|---|---|---|";
  r = rows{1};
  lines{end+1} = verdict ("10^7 samples, valdim 1: native <= 3 x a native copy",
                          r.native / r.floor, r.native / r.floor <= 3);
  r = rows{2};
  lines{end+1} = verdict ("10^6 samples: >= 50 x Octave's spline()", r.alt / r.native,
                          r.alt / r.native >= 50);
  r = rows{5};
  lines{end+1} = verdict ("256^3 volume: native <= 5 x a native copy", r.native / r.floor,
                          r.native / r.floor <= 5);
  text = [strjoin(lines', "\n"), "\n"];
endfunction

function s = ms (x)
  if (isnan (x))
    s = "";
  else
    s = sprintf ("%.2f", 1e3 * x);
  endif
endfunction

function s = ratio (a, b)
  if (isnan (a))
    s = "";
  else
    s = sprintf ("%.1f", a / b);
  endif
endfunction

function s = verdict (what, value, ok)
  if (ok)
    met = "yes";
  else
    met = "no";
  endif
  s = sprintf ("| %s | %.2f | %s |", what, value, met);
endfunction

## Puts the section between its markers, or at the end of the file.
function write_section (out_path, text)
  first = "<!-- interp table: from make bench-interp (bench/interp) -->";
  last = "<!-- end of interp table -->";
  section = [first "\n" text last "\n"];
  old = "";
  if (exist (out_path, "file"))
    old = fileread (out_path);
  endif
  a = strfind (old, first);
  b = strfind (old, last);
  if (! isempty (a) && ! isempty (b) && b(1) > a(1))
    new = [old(1:a(1)-1) section old(b(1)+numel(last)+1:end)];
  elseif (isempty (old))
    new = ["# Performance\n\n" section];
  else
    new = [old "\n" section];
  endif
  fid = fopen (out_path, "w");
  if (fid < 0)
    error ("bench_interp: cannot write %s", out_path);
  endif
  fputs (fid, new);
  fclose (fid);
endfunction
