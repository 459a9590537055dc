## out_of_core_run (file, n, result)
##
## The out-of-core fit of the fitting benchmark, in a process of its own:
## writes n samples (valdim 1, sorted sites in [0, 1], a sine plus a fast
## wiggle) to file in chunks of 2^20, never holding more; reads them back
## with fread a chunk at a time, reduces each chunk and merges it into the
## state of those before it; solves for npts 1000 with 'gcv'.  Writes the
## table (as bench_fit_stages prints it) to the file result, with the
## samples per second of the reading and reduction and this process's peak
## memory (VmHWM), and deletes file.

function out_of_core_run (file, n, result)
  chunk = 2^20;
  rss0 = memory_kb ("VmRSS");
  t0 = tic ();
  fid = fopen (file, "w");
  for first = 1:chunk:n
    k = first:min (first + chunk - 1, n);
    t = (k - 1) / (n - 1);
    fwrite (fid, [t; sin(10 * pi * t) + 0.01 * sin(1e5 * t)], "double");
  endfor
  fclose (fid);
  written = toc (t0);
  clear t k;

  reading = 0;
  reducing = 0;
  t_all = tic ();
  fid = fopen (file, "r");
  S = [];
  while (true)
    t0 = tic ();
    block = fread (fid, [2, chunk], "double");
    reading += toc (t0);
    if (isempty (block))
      break;
    endif
    t0 = tic ();
    S = quvo_fit_merge (S, quvo_fit_reduce (block(1, :), block(2, :), 0, 1, 1000));
    reducing += toc (t0);
  endwhile
  fclose (fid);
  total = toc (t_all);
  t0 = tic ();
  [sp, c, info] = quvo_fit_solve (S, "gcv");
  solving = toc (t0);
  peak = memory_kb ("VmHWM");
  delete (file);
  lines = {
    sprintf("%s samples (valdim 1, npts 1000) written to a file of %.1f GB in chunks of 2^20", ...
            power_of_ten (n), 16 * n / 1e9)
    sprintf("(%.1f s), then read back with fread a chunk at a time, each chunk reduced and", written)
    "merged into the state of those before it, and the state solved with 'gcv', in a"
    "process of its own that never holds more than one chunk (file cached in memory)."
    ""
    "| Samples | Read (s) | Reduce and merge (s) | Total (s) | Samples/s | Solve, 'gcv' (ms) | Peak memory (MB) | At start (MB) |"
    "|---:|---:|---:|---:|---:|---:|---:|---:|"
    sprintf("| %s | %.2f | %.2f | %.2f | %.3g | %.1f | %.0f | %.0f |", power_of_ten (n), reading, ...
            reducing, total, n / total, 1e3 * solving, peak / 1024, rss0 / 1024)
    ""
    sprintf("The chosen lambda %.3g, edf %.1f, wrms %.2e; the chunks hold %.0f MB each.", ...
            info.lambda, info.edf, info.wrms, 16 * chunk / 2^20)
  };
  fid = fopen (result, "w");
  fprintf (fid, "%s\n", lines{:});
  fclose (fid);
endfunction

function kb = memory_kb (field)
  text = fileread ("/proc/self/status");
  kb = str2double (regexp (text, [field ":\\s*(\\d+)"], "tokens", "once"){1});
endfunction

function s = power_of_ten (n)
  if (n == 10 ^ round (log10 (n)))
    s = sprintf ("10^%d", round (log10 (n)));
  else
    s = sprintf ("%g", n);
  endif
endfunction
