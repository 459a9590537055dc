## bench_grid_fit (out_path, command)
##
## Times quvo_grid_fit in one Octave process, side by side: scattered 2-D
## samples (10^6 points onto 100 x 100 control points) with lambda given
## and with 'gcv', the same normal equations formed in Octave from
## quvo_grid_basis (B' * W * B), the engine quvo_grid_fit_engine alone,
## scattered 3-D samples (10^6 points onto 20^3), and a gridded 1024 x 1024
## image onto 256 x 256 control points (least squares, and smoothing per
## axis). Prints the table and the targets and, when out_path is given,
## writes them into that file as the section between the grid fit markers
## (added at the end when the file has none), leaving the rest as it is.
##
## Each case runs once to warm up, then 3 timed calls (5 for the fast
## ones); the table gives the median.

function bench_grid_fit (out_path = "", command = "make bench-grid-fit")
  rand ("state", 20241219);
  randn ("state", 20241219);
  load_before = load_average ();
  rows = {};

  m = 1e6;
  X2 = rand (2, m);
  y2 = sin (6 * X2(1, :)) .* cos (4 * X2(2, :)) + 0.1 * randn (1, m);
  sp2 = struct ("tmin", [0 0], "tmax", [1 1], "npts", [100 100], "valdim", 1);
  [t, ~] = timed (@() quvo_grid_fit (X2, y2, [0 0], [1 1], [100 100], 1e-4), 3);
  rows{end+1} = {"scattered 2-D, lambda given", "10^6 -> 100^2", t};
  t_2d = t;
  [t, ~] = timed (@() engine (sp2, X2, y2), 5);
  rows{end+1} = {"  its normal equations (quvo_grid_fit_engine)", "10^6 -> 100^2", t};
  t_engine = t;
  [t, ~] = timed (@() octave_normal_equations (sp2, X2, y2), 1);
  rows{end+1} = {"  the same from quvo_grid_basis: B' * B, B' * y", "10^6 -> 100^2", t};
  t_octave = t;
  [t, info] = timed (@() gcv_info (X2, y2), 3);
  rows{end+1} = {"scattered 2-D, 'gcv'", "10^6 -> 100^2", t};
  t_gcv = t;
  clear X2 y2;

  X3 = rand (3, m);
  y3 = sin (3 * X3(1, :)) .* X3(2, :) + X3(3, :) .^ 2 + 0.05 * randn (1, m);
  [t, ~] = timed (@() quvo_grid_fit (X3, y3, [0 0 0], [1 1 1], [20 20 20], 1e-4), 3);
  rows{end+1} = {"scattered 3-D, lambda given", "10^6 -> 20^3", t};
  t_3d = t;
  clear X3 y3;

  img = rand (1024, 1024);
  ax = {linspace(0, 1, 1024), linspace(0, 1, 1024)};
  [t, ~] = timed (@() quvo_grid_fit (ax, img, [0 0], [1 1], [256 256]), 5);
  rows{end+1} = {"gridded image, least squares", "1024^2 -> 256^2", t};
  t_grid = t;
  [t, ~] = timed (@() quvo_grid_fit (ax, img, [0 0], [1 1], [256 256], [1e-6 1e-6]), 5);
  rows{end+1} = {"gridded image, smoothing per axis", "1024^2 -> 256^2", t};

  load_after = load_average ();
  text = sprintf ("## Surface and volume fitting: quvo_grid_fit\n\n");
  text = [text sprintf("quvo_grid_fit in GNU Octave (the native engine, build/toolbox), every case in\n")];
  text = [text sprintf("one run; medians of timed calls after a warm-up. OPENBLAS_NUM_THREADS=%s.\n\n", ...
                       getenv_or ("OPENBLAS_NUM_THREADS", "unset"))];
  text = [text sprintf("- Machine: %d cores (nproc); the engine uses 4 threads.\n", nproc ())];
  text = [text sprintf("- Octave %s, %s.\n", version (), datestr (now (), "yyyy-mm-dd"))];
  text = [text sprintf("- Load average (/proc/loadavg) before: %s; after: %s.\n", load_before, load_after)];
  text = [text sprintf("- Reproduce with `%s` (which sets OPENBLAS_NUM_THREADS=1).\n", command)];
  text = [text sprintf("- Scattered samples: a smooth function plus noise at uniform random points.\n")];
  text = [text sprintf("- 'gcv' chose lambda = %.3g (edf %.1f, %s).\n\n", info.lambda, info.edf, info.trace)];
  text = [text "| Case | Samples -> control points | Median (s) |\n|---|---|---:|\n"];
  for i = 1:numel (rows)
    text = [text sprintf("| %s | %s | %.3f |\n", rows{i}{:})];
  endfor
  text = [text sprintf("\nForming B with quvo_grid_basis and B' * B in Octave takes %.1f x the engine.\n", ...
                       t_octave / t_engine)];
  targets = {
    "scattered 2-D, 10^6 onto 100 x 100, lambda given: < 0.5 s", t_2d, t_2d < 0.5
    "scattered 2-D, 10^6 onto 100 x 100, 'gcv': < 3 s", t_gcv, t_gcv < 3
    "scattered 3-D, 10^6 onto 20^3: < 2 s", t_3d, t_3d < 2
    "gridded 1024 x 1024 onto 256 x 256: < 0.1 s", t_grid, t_grid < 0.1
  };
  text = [text "\nTargets of this run:\n\n| Target | Measured (s) | Met |\n|---|---|---|\n"];
  for i = 1:size (targets, 1)
    text = [text sprintf("| %s | %.3f | %s |\n", targets{i, 1}, targets{i, 2}, choose (targets{i, 3}, "yes", "no"))];
  endfor
  printf ("%s", text);
  if (! isempty (out_path))
    write_section (out_path, text);
  endif
endfunction

function info = gcv_info (X, y)
  [~, ~, info] = quvo_grid_fit (X, y, [0 0], [1 1], [100 100], "gcv");
endfunction

function N = engine (sp, X, y)
  [N, ~] = quvo_grid_fit_engine (sp, X, y, []);
endfunction

function [N, b] = octave_normal_equations (sp, X, y)
  B = quvo_grid_basis (sp, X);
  N = B.' * B;
  b = B.' * y.';
endfunction

function [t, out] = timed (f, count)
  out = f ();
  times = zeros (1, count);
  for k = 1:count
    tic;
    out = f ();
    times(k) = toc;
  endfor
  t = median (times);
endfunction

function s = choose (c, a, b)
  if (c)
    s = a;
  else
    s = b;
  endif
endfunction

function s = getenv_or (name, default)
  s = getenv (name);
  if (isempty (s))
    s = default;
  endif
endfunction

function s = load_average ()
  s = "unknown";
  fid = fopen ("/proc/loadavg", "r");
  if (fid >= 0)
    s = strtrim (fgetl (fid));
    fclose (fid);
  endif
endfunction

function write_section (out_path, text)
  first = "<!-- grid fit table: from make bench-grid-fit (bench/gridfit) -->";
  last = "<!-- end of grid fit table -->";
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
    error ("bench_grid_fit: cannot write %s", out_path);
  endif
  fputs (fid, new);
  fclose (fid);
endfunction
