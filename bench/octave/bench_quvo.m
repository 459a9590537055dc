## bench_quvo (out_path, command)
##
## Times the four modules in Octave against what an Octave user would write
## instead (ppval on the same spline in pp form, a vectorized sparse (i, j, v)
## construction, vectorized floor arithmetic) and against quvo_bench_floor,
## which only creates the outputs of the same classes and sizes: the part of
## a call that belongs to the host.  The modules, quvo_bench_echo and
## quvo_bench_floor must be on the path.  Prints the tables and, when out_path
## is given, writes them there as Markdown, naming command as the way to
## reproduce them.
##
## Every case runs its contestants once to warm up, then in turns that go
## through all orders (A B C, A C B, B A C, ...), tic/toc around the call
## alone, and reports medians.

function bench_quvo (out_path = "", command = "make bench-octave")
  rand ("state", 20240611);
  load_before = load_average ();
  rows = {};

  ## Evaluation against ppval, for valdim 1 and 3, values and first
  ## derivatives, sites in random order and sorted.
  for n = [1e4 1e6 1e7]
    for valdim = [1 3]
      sp = spline_record (valdim);
      cp = 2 * rand (valdim, sp.npts) - 1;
      pp = bspline_to_pp (sp, cp);
      pp1 = ppder (pp);
      t_random = random_sites (sp, n);
      for order = [0 1]
        for sorted = [false true]
          t = t_random;
          if (sorted)
            t = sort (t);
          endif
          if (order == 0)
            alt = job (@ppval, {pp, t});
          else
            alt = job (@ppval, {pp1, t});
          endif
          label = sprintf ("quvo_sample valdim %d, order %d, %s", valdim, order,
                           site_order (sorted));
          rows{end+1} = run_case (label, n,
                                  job (@quvo_sample, {sp, cp, t, order}),
                                  alt, sample_floor (valdim, t, 1), @check_sample);
        endfor
      endfor
      if (valdim == 3 && n == 1e7)
        ## The per-component form: three arrays shaped like t.
        label = "quvo_sample valdim 3, order 0, random, 3 outputs";
        rows{end+1} = run_case (label, n,
                                job (@quvo_sample, {sp, cp, t_random}, 3),
                                job (@ppval, {pp, t_random}),
                                sample_floor (valdim, t_random, 3), @check_sample);
      endif
    endfor
  endfor

  ## Collocation matrices against sparse (i, j, v).
  n = 1e6;
  sp = spline_record (1);
  t_random = random_sites (sp, n);
  floor_job = job (@quvo_bench_floor, {"sparse", n, sp.npts, 4 * n});
  for sorted = [false true]
    t = t_random;
    if (sorted)
      t = sort (t);
    endif
    rows{end+1} = run_case (sprintf ("quvo_basis, %s", site_order (sorted)), n,
                            job (@quvo_basis, {sp, t}),
                            job (@collocation_sparse, {sp, t, 0}),
                            floor_job, @check_sparse);
    rows{end+1} = run_case (sprintf ("quvo_basis_ord order 1, %s", site_order (sorted)), n,
                            job (@quvo_basis_ord, {sp, t, 1}),
                            job (@collocation_sparse, {sp, t, 1}),
                            floor_job, @check_sparse);
  endfor

  ## Localization against floor arithmetic.
  n = 1e7;
  t = random_sites (sp, n);
  args = {sp.tmin, sp.tmax, sp.npts, t};
  rows{end+1} = run_case ("u = quvo_localize", n,
                          job (@quvo_localize, args),
                          job (@localize_floor_arithmetic, args),
                          job (@quvo_bench_floor, {"localize", t}), @check_equal);
  rows{end+1} = run_case ("[u, k] = quvo_localize", n,
                          job (@quvo_localize, args, 2),
                          job (@localize_floor_arithmetic, args, 2),
                          job (@quvo_bench_floor, {"localize", t}, 2), @check_equal);

  [overhead, timer] = call_overhead ();

  text = report (rows, overhead, timer, command, {load_before, load_average()});
  printf ("%s", text);
  if (! isempty (out_path))
    fid = fopen (out_path, "w");
    if (fid < 0)
      error ("bench_quvo: cannot write %s", out_path);
    endif
    fputs (fid, text);
    fclose (fid);
    printf ("\nWritten to %s\n", out_path);
  endif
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

function j = job (f, args, nout = 1)
  j = struct ("f", f, "args", {args}, "nout", nout);
endfunction

function j = sample_floor (valdim, t, nout)
  if (nout == 1 && valdim != 1)
    j = job (@quvo_bench_floor, {"matrix", valdim, numel(t)});
  else
    j = job (@quvo_bench_floor, {"like", t}, nout);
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

## Warm-up, a correctness check of the warm-up results, then turns of all
## contestants.  At least 5 turns; more while the slowest stays under ~2 s.
function r = run_case (label, n, quvo, alt, host_floor, check)
  jobs = {quvo, alt, host_floor};
  warm = zeros (1, 3);
  for c = 1:3
    t0 = tic ();
    out{c} = outputs (jobs{c});
    warm(c) = toc (t0);
  endfor
  err = check (out{1}, out{2});
  clear out;
  ## A call finds the allocator as the previous call left it (a large
  ## alternative may have returned its pages to the system), so the turns
  ## go through all six orders of the three contestants.
  orders = perms (1:3);
  reps = max (6, min (54, 6 * floor (2 / (6 * max (warm)))));
  e = zeros (reps, 3);
  for k = 1:reps
    for c = orders(mod (k - 1, 6) + 1, :)
      e(k, c) = timed (jobs{c});
    endfor
  endfor
  m = median (e, 1);
  r = struct ("label", label, "n", n, "quvo", m(1), "alt", m(2), "floor", m(3),
              "reps", reps, "err", err);
  printf ("%-52s n=%-8d quvo %9.3f ms  alt %9.3f ms  floor %8.3f ms  err %.1e\n",
          label, n, 1e3 * m(1), 1e3 * m(2), 1e3 * m(3), err);
  fflush (stdout);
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

## Each function on one site against quvo_bench_echo on the same argument
## list (the site first, since echo returns a copy of its first input).
function [r, timer] = call_overhead ()
  sp = spline_record (1);
  cp = rand (1, sp.npts);
  t1 = 0.5;
  cases = {
    "quvo_sample (sp, ctrlpts, t)",     job(@quvo_sample, {sp, cp, t1}),   job(@quvo_bench_echo, {t1, sp, cp})
    "quvo_basis (sp, t)",               job(@quvo_basis, {sp, t1}),        job(@quvo_bench_echo, {t1, sp})
    "quvo_basis_ord (sp, t, 1)",        job(@quvo_basis_ord, {sp, t1, 1}), job(@quvo_bench_echo, {t1, sp, 1})
    "u = quvo_localize (...)",          job(@quvo_localize, {sp.tmin, sp.tmax, sp.npts, t1}), ...
                                        job(@quvo_bench_echo, {t1, sp.tmin, sp.tmax, sp.npts})
    "[u, k] = quvo_localize (...)",     job(@quvo_localize, {sp.tmin, sp.tmax, sp.npts, t1}, 2), ...
                                        job(@quvo_bench_echo, {t1, sp.tmin, sp.tmax, sp.npts})
  };
  reps = 2001;
  r = struct ("label", cases(:, 1), "quvo", 0, "echo", 0);
  for c = 1:rows (cases)
    timed (cases{c, 2});
    timed (cases{c, 3});
    e = zeros (reps, 2);
    for k = 1:reps
      for j = circshift (1:2, k)
        e(k, j) = timed (cases{c, j + 1});
      endfor
    endfor
    m = median (e, 1);
    r(c).quvo = m(1);
    r(c).echo = m(2);
    printf ("%-32s quvo %7.2f us  echo %7.2f us\n", r(c).label, 1e6 * m(1), 1e6 * m(2));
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

function text = report (rows, overhead, timer, command, loads)
  [~, cpu] = system ("sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1");
  lines = {
    "# Performance"
    ""
    "The four modules in GNU Octave against what an Octave user would write"
    "instead, and against the host floor: quvo_bench_floor, a module that"
    "only creates outputs of the same classes and sizes and returns them."
    "Medians of interleaved timed calls after a warm-up (at least 6 turns,"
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
    "- Speed-up = alternative / module; x floor = module / host floor."
    "- The host floor is what Octave itself spends on fresh outputs: it"
    "  zero-fills an array when the module creates it and copies it into an"
    "  array of its own on return. Both passes are mostly first-touch page"
    "  faults, whose number depends on the state the previous calls left the"
    "  C allocator in: hence the turns in all orders."
    ""
    "| Case | n | Module (ms) | Sites/s | Alternative (ms) | Speed-up | Host floor (ms) | x floor |"
    "|---|---:|---:|---:|---:|---:|---:|---:|"
  };
  for k = 1:numel (rows)
    r = rows{k};
    lines{end+1} = sprintf ("| %s | %s | %.3f | %.3g | %.3f | %.1f | %.3f | %.2f |",
                            r.label, power_of_ten (r.n), 1e3 * r.quvo, r.n / r.quvo,
                            1e3 * r.alt, r.alt / r.quvo, 1e3 * r.floor, r.quvo / r.floor);
  endfor
  lines(end+1:end+6) = {
    ""
    "Call overhead: one site, against quvo_bench_echo on the same arguments."
    sprintf("An empty tic/toc region, part of every figure, takes %.2f us.", 1e6 * timer)
    ""
    "| Call | Module (us) | Echo (us) | Difference (us) |"
    "|---|---:|---:|---:|"
  };
  for k = 1:numel (overhead)
    o = overhead(k);
    lines{end+1} = sprintf ("| %s | %.2f | %.2f | %.2f |", o.label, 1e6 * o.quvo,
                            1e6 * o.echo, 1e6 * (o.quvo - o.echo));
  endfor
  text = [strjoin(lines', "\n"), "\n"];
endfunction

function s = power_of_ten (n)
  s = sprintf ("10^%d", round (log10 (n)));
endfunction
