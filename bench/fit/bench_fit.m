## bench_fit (out_path, command, python, sizes)
##
## Times quvo_fit against SciPy on the same data in one run: make_lsq_spline
## for plain least squares (weighted too), the banded normal equations of
## the same space for a smoothing weight lambda > 0 (make_lsq_spline has no
## penalty), and make_smoothing_spline for the automatic choice of lambda.
## SciPy gets the knots tmin + h*(-3:npts), so its coefficients are the
## control points of quvo_fit, and the two are compared.  python is the
## interpreter that has SciPy (Debian's /usr/bin/python3).  quvo_fit must be
## on the path.  sizes are the site counts (10^4, 10^5, 10^6 by default).
## Prints the table and, when out_path is given, puts it into
## that file as the section between the fitting markers (added at the end
## when the file has none), leaving the rest of the file as it is.
##
## Options that quvo_fit does not accept yet ('Weights', lambda 'gcv') are
## left out of the table and named as missing.

function bench_fit (out_path = "", command = "make bench-fit", python = "/usr/bin/python3",
                    sizes = [1e4 1e5 1e6])
  here = fileparts (mfilename ("fullpath"));
  folder = tempname ();
  mkdir (folder);
  unwind_protect
    rand ("state", 20261218);
    randn ("state", 20261218);
    load_before = load_average ();
    has = features ();

    data = struct ("id", {}, "jittered", {}, "t", {}, "y", {}, "w", {}, "truth", {});
    for n = sizes
      data(end+1) = make_data (n, false);
      write_data (folder, data(end));
      if (has.gcv && n <= 1e5)
        data(end+1) = make_data (n, true);
        write_data (folder, data(end));
      endif
    endfor

    cases = {};
    for d = 1:numel (data)
      if (data(d).jittered)
        cases{end+1} = fit_case (data(d), 1000, "gcv", false);
        continue;
      endif
      for npts = [100 1000]
        cases{end+1} = fit_case (data(d), npts, 0, false);
        cases{end+1} = fit_case (data(d), npts, 1e-3, false);
        if (has.weights)
          cases{end+1} = fit_case (data(d), npts, 0, true);
          cases{end+1} = fit_case (data(d), npts, 1e-3, true);
        endif
      endfor
    endfor
    cases = [cases{:}];

    write_text (fullfile (folder, "cases.json"), jsonencode (rmfield (cases, "lambda_arg")));
    status = system (sprintf ("%s %s %s", shell_quote (python),
                              shell_quote (fullfile (here, "scipy_fit.py")),
                              shell_quote (folder)));
    if (status != 0)
      error ("bench_fit: the SciPy side failed (status %d)", status);
    endif
    scipy = jsondecode (fileread (fullfile (folder, "results.json")));

    ## Results of different fields come back as a cell array.
    results = scipy.cases;
    if (! iscell (results))
      results = num2cell (results);
    endif
    rows = {};
    for k = 1:numel (cases)
      d = data(strcmp ({data.id}, cases(k).data));
      rows{end+1} = run_case (cases(k), d, results{k}, folder);
    endfor
    rows = [rows{:}];

    text = report (rows, has, command, scipy, {load_before, load_average()});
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

## Which of the newer quvo_fit options this build accepts.
function has = features ()
  t = linspace (0, 1, 20);
  y = t .^ 2;
  has.weights = accepts (@() quvo_fit (t, y, 0, 1, 6, 0, "Weights", ones (1, 20)));
  has.gcv = accepts (@() quvo_fit (t, y, 0, 1, 6, "gcv"));
endfunction

function ok = accepts (f)
  try
    f ();
    ok = true;
  catch
    ok = false;
  end_try_catch
endfunction

## Sorted sites in [0, 10], both ends included, valdim 3: a smooth curve
## plus noise of 0.01, and weights in [0.5, 2].  Jittered: one site in
## each of n equal cells, away from its edges, so that no two sites come
## closer than 0.2 cells (make_smoothing_spline, with a knot at every site,
## calls uniformly random sites of 10^4 and more ill-posed).
function d = make_data (n, jittered)
  if (jittered)
    t = 10 * ((0:n - 1) + 0.1 + 0.8 * rand (1, n)) / n;
  else
    t = sort (10 * rand (1, n));
    t([1 end]) = [0 10];
  endif
  truth = [sin(t); cos(1.3 * t); exp(-t / 4) .* sin(3 * t)];
  d.id = sprintf ("n%d%s", n, pick (jittered, "_jittered", ""));
  d.jittered = jittered;
  d.t = t;
  d.y = truth + 0.01 * randn (size (truth));
  d.w = 0.5 + 1.5 * rand (1, n);
  d.truth = truth;
endfunction

function write_data (folder, d)
  write_doubles (fullfile (folder, [d.id "_t.bin"]), d.t);
  write_doubles (fullfile (folder, [d.id "_y.bin"]), d.y);
  write_doubles (fullfile (folder, [d.id "_w.bin"]), d.w);
  write_doubles (fullfile (folder, [d.id "_truth.bin"]), d.truth);
endfunction

function c = fit_case (d, npts, lambda, weights)
  n = numel (d.t);
  if (ischar (lambda))
    solver = "smooth";
    label = "lambda 'gcv'";
    lambda_json = lambda;
  else
    if (lambda == 0)
      solver = "lsq";
    else
      solver = "penal";
    endif
    label = sprintf ("lambda %g", lambda);
    lambda_json = lambda;
  endif
  if (weights)
    label = ["weights, " label];
  endif
  c = struct ("id", sprintf ("%s_p%d_%s%s", d.id, npts, solver, pick (weights, "_w", "")),
              "data", d.id, "n", n, "valdim", rows (d.y), "npts", npts,
              "tmin", 0, "tmax", 10, "lambda", lambda_json, "lambda_arg", {lambda},
              "weights", weights, "solver", solver, "truth", strcmp (solver, "smooth"),
              "label", label, "min_reps", pick (ischar (lambda), 1, 3), "budget", 1);
endfunction

function s = pick (cond, a, b)
  if (cond)
    s = a;
  else
    s = b;
  endif
endfunction

## Median of at least 3 timed calls, more while they add up to under 1 s.
function [sec, reps, out] = time_calls (f)
  out = f ();                            # warm-up
  e = [];
  while (numel (e) < 3 || (sum (e) < 1 && numel (e) < 50))
    t0 = tic ();
    out = f ();
    e(end+1) = toc (t0);
  endwhile
  sec = median (e);
  reps = numel (e);
endfunction

function r = run_case (c, d, s, folder)
  args = {d.t, d.y, c.tmin, c.tmax, c.npts, c.lambda_arg};
  if (c.weights)
    args(end+1:end+2) = {"Weights", d.w};
  endif
  if (strcmp (c.solver, "smooth"))
    f = @() three_outputs (args);
  else
    f = @() two_outputs (args);
  endif
  [sec, reps, out] = time_calls (f);
  r = struct ("label", c.label, "n", c.n, "npts", c.npts, "solver", c.solver,
              "quvo", sec, "scipy", s.seconds, "reps", reps, "scipy_reps", s.reps,
              "agree", NaN, "rms", NaN, "scipy_rms", NaN, "lambda", NaN,
              "scipy_failure", "");
  if (strcmp (c.solver, "smooth"))
    info = out{3};
    r.lambda = info.lambda;
    fit = quvo_sample (out{1}, out{2}, d.t);
    r.rms = sqrt (mean (sum ((fit - d.truth) .^ 2, 1)));
    if (isfield (s, "failure"))
      r.scipy_failure = s.failure;
    else
      r.scipy_rms = s.rms_truth;
    endif
  else
    ref = read_doubles (fullfile (folder, [c.id "_c.bin"]));
    ref = reshape (ref, c.valdim, c.npts);
    r.agree = max (abs (out{2}(:) - ref(:))) / max (abs (ref(:)));
  endif
  printf ("%-28s n=%-8d npts=%-5d quvo %9.3f ms  scipy %9.3f ms  agree %.1e\n",
          c.label, c.n, c.npts, 1e3 * sec, 1e3 * s.seconds, r.agree);
  fflush (stdout);
endfunction

function out = two_outputs (args)
  [sp, c] = quvo_fit (args{:});
  out = {sp, c, []};
endfunction

function out = three_outputs (args)
  [sp, c, info] = quvo_fit (args{:});
  out = {sp, c, info};
endfunction

function text = report (rows, has, command, scipy, loads)
  [~, cpu] = system ("sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1");
  lines = {
    "## Fitting"
    ""
    "quvo_fit against SciPy on the same data in one run: valdim 3, sites"
    "sorted and uniformly random in [0, 10] (both ends included), a smooth"
    "curve plus noise of 0.01; weights uniformly random in [0.5, 2]. SciPy"
    "gets the knots tmin + h*(-3:npts), so its coefficients are the control"
    "points; Agreement = max |difference| / max |SciPy's coefficient|."
    ""
    sprintf("- Machine: %s, %d cores (nproc).", strtrim (cpu), nproc ())
    sprintf("- Octave %s, SciPy %s, NumPy %s, %s.", OCTAVE_VERSION, scipy.scipy,
            scipy.numpy, datestr (now (), "yyyy-mm-dd"))
    sprintf("- Load average (/proc/loadavg) before: %s; after: %s.", loads{:})
    sprintf("- Reproduce with `%s`.", command)
    "- Medians of at least 3 calls after a warm-up (more while they add up to"
    "  under 1 s), quvo_fit in Octave, SciPy in the same run beforehand;"
    "  make_smoothing_spline, which takes seconds, once."
    "- SciPy for lambda 0: make_lsq_spline (weights as sqrt(w), since it"
    "  weights the residual, not its square). For lambda > 0, which"
    "  make_lsq_spline lacks: the normal equations of the same problem from"
    "  BSpline.design_matrix plus the penalty band, solved by solveh_banded."
    "- Speed-up = SciPy / quvo_fit."
    ""
    "| Case | n | npts | quvo_fit (ms) | SciPy (ms) | Speed-up | Agreement |"
    "|---|---:|---:|---:|---:|---:|---:|"
  };
  fit_rows = rows(! strcmp ({rows.solver}, "smooth"));
  for r = fit_rows
    lines{end+1} = sprintf ("| %s | %s | %d | %.3f | %.3f | %.3g | %.1e |", r.label,
                            power_of_ten (r.n), r.npts, 1e3 * r.quvo, 1e3 * r.scipy,
                            r.scipy / r.quvo, r.agree);
  endfor
  gcv_rows = rows(strcmp ({rows.solver}, "smooth"));
  if (! isempty (gcv_rows))
    lines(end+1:end+11) = {
      ""
      "Automatic smoothing: quvo_fit with lambda 'gcv' (npts 1000) against"
      "make_smoothing_spline (its own GCV choice, knots at every site, one"
      "call per component), on jittered sites (one in each of n equal cells,"
      "no two closer than 0.2 cells: make_smoothing_spline calls 10^4"
      "uniformly random sites ill-posed). The problems differ, so the fits"
      "are compared by their RMS error against the noise-free curve at the"
      "sites."
      ""
      "| n | quvo_fit 'gcv' (ms) | lambda chosen | RMS error | make_smoothing_spline (ms) | RMS error | Speed-up |"
      "|---:|---:|---:|---:|---:|---:|---:|"
    };
    for r = gcv_rows
      if (isempty (r.scipy_failure))
        theirs = sprintf ("%.3f | %.2e | %.1f", 1e3 * r.scipy, r.scipy_rms, r.scipy / r.quvo);
      else
        theirs = sprintf ("failed: \"%s\" | - | -", r.scipy_failure);
      endif
      lines{end+1} = sprintf ("| %s | %.3f | %.3g | %.2e | %s |", power_of_ten (r.n),
                              1e3 * r.quvo, r.lambda, r.rms, theirs);
    endfor
  endif
  lines = [lines; targets(rows)];
  missing = {};
  if (! has.weights)
    missing{end+1} = "'Weights'";
  endif
  if (! has.gcv)
    missing{end+1} = "lambda 'gcv'";
  endif
  if (! isempty (missing))
    lines(end+1:end+2) = {
      ""
      sprintf("Not measured: this quvo_fit does not accept %s.", strjoin (missing, " or "))
    };
  endif
  text = [strjoin(lines', "\n"), "\n"];
endfunction

## The speed targets, where this run measured the case.
function lines = targets (rows)
  lines = {};
  row_of = @(solver, n, npts, label) rows(strcmp ({rows.solver}, solver) & [rows.n] == n
                                       & [rows.npts] == npts & strcmp ({rows.label}, label));
  r = row_of ("lsq", 1e6, 1000, "lambda 0");
  if (! isempty (r))
    lines{end+1} = sprintf ("- 10^6 sites, npts 1000, lambda 0: %.3g times faster than make_lsq_spline (target: 10).",
                            r.scipy / r.quvo);
  endif
  for npts = [100 1000]
    r = row_of ("lsq", 1e4, npts, "lambda 0");
    if (! isempty (r))
      lines{end+1} = sprintf ("- 10^4 sites, npts %d, lambda 0: %.3f ms per fit (target: under 3 ms).",
                              npts, 1e3 * r.quvo);
    endif
  endfor
  r = row_of ("smooth", 1e5, 1000, "lambda 'gcv'");
  if (! isempty (r))
    lines{end+1} = sprintf ("- 10^5 sites, lambda 'gcv': %.3f ms (target: under 100 ms).", 1e3 * r.quvo);
  endif
  if (! isempty (lines))
    lines = [{""; "Targets:"; ""}; lines(:)];
  endif
endfunction

function s = power_of_ten (n)
  s = sprintf ("10^%d", round (log10 (n)));
endfunction

function s = load_average ()
  s = strtrim (fileread ("/proc/loadavg"));
endfunction

## The section lives between two markers, so that the other tables of the
## file, written by other benchmarks, stay as they are.
function put_section (path, text)
  first = "<!-- fitting table: written by bench/fit/bench_fit.m -->";
  last = "<!-- end of fitting table -->";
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
  fid = open_or_fail (path, "w");
  fputs (fid, text);
  fclose (fid);
endfunction

function write_doubles (path, x)
  fid = open_or_fail (path, "w");
  fwrite (fid, x, "double");
  fclose (fid);
endfunction

function x = read_doubles (path)
  fid = open_or_fail (path, "r");
  x = fread (fid, Inf, "double");
  fclose (fid);
endfunction

function fid = open_or_fail (path, mode)
  fid = fopen (path, mode);
  if (fid < 0)
    error ("bench_fit: cannot open %s", path);
  endif
endfunction

## Single quotes for the shell; a single quote inside becomes '\''.
function s = shell_quote (s)
  s = ["'", strrep(s, "'", "'\\''"), "'"];
endfunction
