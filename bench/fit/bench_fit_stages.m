## bench_fit_stages (out_path, command, python, big, cluster)
##
## Times the fit in stages in one run, side by side: the reduction of the
## sites (quvo_fit_stage_engine's stage 1 and quvo_fit_reduce) in sites per
## second on the modules' 4 threads; merges and solves of states for npts
## from 10^3 to 10^6 (O(npts): the time per interval); the fit of 10^6
## sites in memory against SciPy's make_lsq_spline on the same data; a fit
## spread over 4 parcellfun workers and over two octave-pserver servers
## (netcellfun), with what the spreading costs beyond the reduction itself;
## and, in a process of its own, the fit of big (10^8 by default) samples
## read from a file in chunks, with samples per second and that process's
## peak memory.  python is the interpreter that has SciPy; cluster is
## "SCRIPT LOOPBACK_LIBRARY" of tests/cluster, or "" to leave the servers
## out.  quvo_fit and the stage functions must be on the path.  Prints the
## tables and, when out_path is given, puts them into that file as the
## section between the stage markers, leaving the rest as it is.

function bench_fit_stages (out_path = "", command = "make bench-fit-stages",
                           python = "/usr/bin/python3", big = 1e8, cluster = "")
  here = fileparts (mfilename ("fullpath"));
  folder = tempname ();
  mkdir (folder);
  unwind_protect
    rand ("state", 20261219);
    randn ("state", 20261219);
    load_before = load_average ();
    lines = {};
    lines = [lines; reduce_table()];
    lines = [lines; merge_table()];
    lines = [lines; scipy_table(folder, here, python)];
    lines = [lines; spread_table(folder, here, cluster)];
    lines = [lines; big_table(folder, here, big)];
    text = report (lines, command, {load_before, load_average()});
    printf ("\n%s", text);
    if (! isempty (out_path))
      put_section (out_path, text);
      printf ("\nWritten to %s\n", out_path);
    endif
  unwind_protect_cleanup
    confirm_recursive_rmdir (false, "local");
    rmdir (folder, "s");
  end_unwind_protect
endfunction

## Sorted sites in [0, 10], both ends included, a smooth curve plus noise:
## the data of bench_fit.m.
function [t, y] = make_data (n, valdim)
  t = sort (10 * rand (1, n));
  t([1 end]) = [0 10];
  y = [sin(t); cos(1.3 * t); exp(-t / 4) .* sin(3 * t)];
  y = y(1:valdim, :) + 0.01 * randn (valdim, n);
endfunction

function lines = reduce_table ()
  lines = {
    "### Reduction"
    ""
    "The sites reduced into a state, npts 1000: the stage engine itself"
    "(stage 1) and quvo_fit_reduce (its checks and the state structure"
    "besides), sites sorted (long runs in one interval) or in random order."
    ""
    "| n | valdim | Order | Engine (ms) | Sites/s | quvo_fit_reduce (ms) | Sites/s |"
    "|---:|---:|---|---:|---:|---:|---:|"
  };
  for n = [1e6 1e7]
    for valdim = [1 3]
      [t, y] = make_data (n, valdim);
      for order = {"sorted", "random"}
        if (strcmp (order{1}, "random"))
          p = randperm (n);
          t = t(p);
          y = y(:, p);
        endif
        engine = time_calls (@() engine_reduce (t, y));
        staged = time_calls (@() quvo_fit_reduce (t, y, 0, 10, 1000));
        lines{end+1} = sprintf ("| %s | %d | %s | %.2f | %.3g | %.2f | %.3g |", power_of_ten (n),
                                valdim, order{1}, 1e3 * engine, n / engine, 1e3 * staged, n / staged);
        printf ("reduce n=%g valdim=%d %s: %.2f ms\n", n, valdim, order{1}, 1e3 * engine);
        fflush (stdout);
      endfor
    endfor
  endfor
endfunction

function out = engine_reduce (t, y)
  [g, c, w, r, tri, rhs] = quvo_fit_stage_engine (1, 0, 10, 1000, t, y, [], 0);
  out = g;
endfunction

function lines = merge_table ()
  lines = {
    ""
    "### Merge and solve"
    ""
    "Two states of 4 sites per interval each (valdim 3), merged, and their"
    "merge solved with lambda 1e-3 and with 'gcv': time per interval, which"
    "stays flat as npts grows (O(npts))."
    ""
    "| npts | Merge (ms) | ns per interval | Solve, lambda 1e-3 (ms) | ns per interval | Solve, 'gcv' (ms) |"
    "|---:|---:|---:|---:|---:|---:|"
  };
  for npts = [1e3 1e4 1e5 1e6]
    m = npts - 3;
    a = quvo_fit_reduce (10 * rand (1, 4 * m), randn (3, 4 * m), 0, 10, npts);
    b = quvo_fit_reduce (10 * rand (1, 4 * m), randn (3, 4 * m), 0, 10, npts);
    merge = time_calls (@() quvo_fit_merge (a, b));
    s = quvo_fit_merge (a, b);
    solve = time_calls (@() solve_once (s, 1e-3));
    if (npts <= 1e5)
      gcv = sprintf ("%.2f", 1e3 * time_calls (@() solve_once (s, "gcv"), 1));
    else
      gcv = "";
    endif
    lines{end+1} = sprintf ("| %s | %.3f | %.1f | %.3f | %.1f | %s |", power_of_ten (npts), 1e3 * merge,
                            1e9 * merge / m, 1e3 * solve, 1e9 * solve / m, gcv);
    printf ("merge/solve npts=%g: %.3f / %.3f ms\n", npts, 1e3 * merge, 1e3 * solve);
    fflush (stdout);
  endfor
endfunction

function out = solve_once (s, lambda)
  [sp, c] = quvo_fit_solve (s, lambda);
  out = c;
endfunction

## The fit of 10^6 sites in memory and SciPy's make_lsq_spline of the same
## data (bench_fit.m's case), through scipy_fit.py.
function lines = scipy_table (folder, here, python)
  n = 1e6;
  [t, y] = make_data (n, 3);
  write_doubles (fullfile (folder, "big_t.bin"), t);
  write_doubles (fullfile (folder, "big_y.bin"), y);
  write_doubles (fullfile (folder, "big_w.bin"), ones (1, n));
  write_doubles (fullfile (folder, "big_truth.bin"), y);
  lines = {
    ""
    "### The fit in memory against SciPy"
    ""
    "quvo_fit of 10^6 sites (valdim 3, npts 1000, lambda 0: a reduction"
    "and its solve in one call) against make_lsq_spline on the same data"
    "and knots, in the same run; Agreement as in the fitting table."
    ""
    "| Case | quvo_fit (ms) | make_lsq_spline (ms) | Speed-up | Agreement |"
    "|---|---:|---:|---:|---:|"
  };
  for npts = [100 1000]
    c = struct ("id", sprintf ("big_p%d", npts), "data", "big", "n", n, "valdim", 3, "npts", npts,
                "tmin", 0, "tmax", 10, "lambda", 0, "weights", false, "solver", "lsq",
                "truth", false, "min_reps", 3, "budget", 2);
    write_text (fullfile (folder, "cases.json"), jsonencode (c));
    status = system (sprintf ("%s %s %s", shell_quote (python),
                              shell_quote (fullfile (here, "scipy_fit.py")), shell_quote (folder)));
    if (status != 0)
      error ("bench_fit_stages: the SciPy side failed (status %d)", status);
    endif
    scipy = jsondecode (fileread (fullfile (folder, "results.json")));
    ref = reshape (read_doubles (fullfile (folder, [c.id "_c.bin"])), 3, npts);
    [sec, out] = time_calls (@() fit_once (t, y, npts));
    agree = max (abs (out(:) - ref(:))) / max (abs (ref(:)));
    lines{end+1} = sprintf ("| 10^6 sites, npts %d, lambda 0 | %.2f | %.2f | %.1f | %.1e |", npts,
                            1e3 * sec, 1e3 * scipy.cases.seconds, scipy.cases.seconds / sec, agree);
    printf ("in memory npts=%d: quvo %.2f ms, scipy %.2f ms\n", npts, 1e3 * sec, 1e3 * scipy.cases.seconds);
    fflush (stdout);
  endfor
endfunction

function c = fit_once (t, y, npts)
  [sp, c] = quvo_fit (t, y, 0, 10, npts, 0);
endfunction

## 10^7 samples in 4 files, reduced by 4 parcellfun workers and by two
## servers; the client merges and solves.
function lines = spread_table (folder, here, cluster)
  lines = {};
  try
    pkg ("load", "parallel");
  catch err
    lines = {""; sprintf("Distributed runs not measured: %s", err.message)};
    return;
  end_try_catch
  n = 1e7;
  [t, y] = make_data (n, 1);
  files = cell (1, 4);
  for k = 1:4
    files{k} = fullfile (folder, sprintf ("chunk%d.bin", k));
    idx = (k - 1) * n / 4 + 1:k * n / 4;
    write_doubles (files{k}, [t(idx); y(idx)]);
  endfor
  clear t y;
  ## In this process, one chunk after another.
  t0 = tic ();
  local = cell (1, 4);
  for k = 1:4
    local{k} = stage_worker (files{k});
  endfor
  sequential = toc (t0);
  lines = {
    ""
    "### Distributed"
    ""
    "10^7 sites (valdim 1, npts 1000) in 4 files of 2.5 * 10^6, each read"
    "(fread) and reduced by a worker, the states merged and solved"
    "(lambda 1e-3) by the client. Worker = the slowest worker's read and"
    "reduction, as it timed them itself; Overhead = Wall - Worker, what"
    "spreading the work costs beyond it (starting the sessions, sending the"
    "calls and the states back). In this process one after another:"
    sprintf("%.0f ms for all four (read and reduce).", 1e3 * sequential)
    ""
    "| Run | Wall (ms) | Worker (ms) | Overhead (ms) | Merge and solve (ms) |"
    "|---|---:|---:|---:|---:|"
  };
  t0 = tic ();
  states = parcellfun (4, @stage_worker, files, "UniformOutput", false, "VerboseLevel", 0);
  wall = toc (t0);
  lines{end+1} = spread_row ("parcellfun, 4 workers", wall, states);
  printf ("parcellfun: %.0f ms\n", 1e3 * wall);
  if (! isempty (cluster))
    result = fullfile (folder, "cluster.txt");
    setenv ("QUVO_BENCH_FILES", strjoin (files, pathsep ()));
    setenv ("QUVO_BENCH_RESULT", result);
    parts = strsplit (cluster, " ");
    status = system (sprintf ("%s %s %s %s %s bench_fit_cluster", shell_quote (parts{1}),
                              shell_quote (fullfile (OCTAVE_HOME (), "bin", "octave-cli")),
                              shell_quote (fileparts (which ("quvo_fit"))), shell_quote (here),
                              shell_quote (parts{2})));
    if (status == 0 && exist (result, "file"))
      lines{end+1} = strtrim (fileread (result));
    else
      lines{end+1} = sprintf ("| netcellfun, 2 servers | not measured (status %d) | | | |", status);
    endif
  endif
endfunction

function row = spread_row (label, wall, states)
  worker = max (cellfun (@(s) s.seconds, states));
  t0 = tic ();
  s = quvo_fit_merge (states{:});
  [sp, c] = quvo_fit_solve (s, 1e-3);
  client = toc (t0);
  row = sprintf ("| %s | %.0f | %.0f | %.0f | %.1f |", label, 1e3 * wall, 1e3 * worker,
                 1e3 * (wall - worker), 1e3 * client);
endfunction

## 10^8 samples (valdim 1) written to a file, then read in chunks of 2^20
## and fitted by a process of its own, which reports its peak memory.
function lines = big_table (folder, here, big)
  file = fullfile (folder, "big.bin");
  result = fullfile (folder, "big.txt");
  cmd = sprintf (["%s --no-gui --norc --no-history --no-window-system --eval " ...
                  "\"addpath(%s, %s); out_of_core_run(%s, %d, %s)\""],
                 shell_quote (fullfile (OCTAVE_HOME (), "bin", "octave-cli")),
                 octave_string (fileparts (which ("quvo_fit"))), octave_string (here),
                 octave_string (file), big, octave_string (result));
  status = system (cmd);
  if (status != 0)
    error ("bench_fit_stages: the out-of-core run failed (status %d)", status);
  endif
  lines = [{""; "### Out of core"; ""}; strsplit(strtrim (fileread (result)), "\n")'];
endfunction

function text = report (lines, command, loads)
  [~, cpu] = system ("sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1");
  head = {
    "## Fitting in stages"
    ""
    "quvo_fit_reduce, quvo_fit_merge and quvo_fit_solve, and the fit in"
    "memory beside them, in one run; medians of at least 3 calls after a"
    "warm-up (more while they add up to under 1 s)."
    ""
    sprintf("- Machine: %s, %d cores (nproc); the modules use 4 threads.", strtrim (cpu), nproc ())
    sprintf("- Octave %s, %s.", OCTAVE_VERSION, datestr (now (), "yyyy-mm-dd"))
    sprintf("- Load average (/proc/loadavg) before: %s; after: %s.", loads{:})
    sprintf("- Reproduce with `%s`.", command)
    ""
  };
  text = [strjoin([head; lines(:)]', "\n"), "\n"];
endfunction

## Median of at least 3 timed calls (or min_reps), more while they add up
## to under 1 s.
function [sec, out] = time_calls (f, min_reps = 3)
  out = f ();
  e = [];
  while (numel (e) < min_reps || (sum (e) < 1 && numel (e) < 50))
    t0 = tic ();
    out = f ();
    e(end+1) = toc (t0);
  endwhile
  sec = median (e);
endfunction

function s = power_of_ten (n)
  s = sprintf ("10^%d", round (log10 (n)));
endfunction

function s = load_average ()
  s = strtrim (fileread ("/proc/loadavg"));
endfunction

function put_section (path, text)
  first = "<!-- stages table: written by bench/fit/bench_fit_stages.m -->";
  last = "<!-- end of stages table -->";
  section = sprintf ("%s\n%s%s\n", first, text, last);
  old = "";
  if (exist (path, "file"))
    old = fileread (path);
  endif
  a = strfind (old, first);
  b = strfind (old, last);
  if (! isempty (a) && ! isempty (b) && b(1) > a(1))
    new = [old(1:a(1) - 1), section, old(b(1) + numel (last) + 1:end)];
  elseif (isempty (old))
    new = section;
  else
    new = [regexprep(old, '\n*$', ''), "\n\n", section];
  endif
  write_text (path, new);
endfunction

function write_text (path, text)
  fid = fopen (path, "w");
  fputs (fid, text);
  fclose (fid);
endfunction

function write_doubles (path, x)
  fid = fopen (path, "w");
  fwrite (fid, x, "double");
  fclose (fid);
endfunction

function x = read_doubles (path)
  fid = fopen (path, "r");
  x = fread (fid, Inf, "double");
  fclose (fid);
endfunction

## Single quotes for the shell; a single quote inside becomes '\''.
function s = shell_quote (s)
  s = ["'", strrep(s, "'", "'\\''"), "'"];
endfunction

## An Octave string literal in double quotes inside a double-quoted shell
## argument: no character of it may be special to either.
function s = octave_string (s)
  if (any (ismember (s, "\"'`$\\!")))
    error ("bench_fit_stages: path %s holds a character the command line cannot carry", s);
  endif
  s = ["'", s, "'"];
endfunction
