## status = bench_fit_cluster ()
##
## The fitting benchmark's client on two octave-pserver servers, run by
## tests/cluster/run_cluster_test.sh in its private namespaces: the chunk
## files of QUVO_BENCH_FILES go to the servers through netcellfun (two
## processes each), the states come back and are merged and solved, and
## the table row (as bench_fit_stages writes it) goes to the file
## QUVO_BENCH_RESULT.  Returns the exit status.

function status = bench_fit_cluster ()
  status = 1;
  try
    modules = getenv ("QUVO_CLUSTER_MODULES");
    here = fileparts (mfilename ("fullpath"));
    addpath (modules);
    pkg ("load", "parallel");
    files = strsplit (getenv ("QUVO_BENCH_FILES"), pathsep ());
    conns = [];
    for attempt = 1:100
      try
        conns = pconnect ({"127.0.0.2", "127.0.0.3"}, struct ("use_tls", false));
        break;
      catch
        pause (0.1);
      end_try_catch
    endfor
    network_set (conns, "nlocaljobs", 2);
    reval (sprintf ("addpath('%s', '%s');", strrep (modules, "'", "''"), strrep (here, "'", "''")),
           conns(2:end));
    t0 = tic ();
    states = netcellfun (conns, @stage_worker, files, "UniformOutput", false, "ChunkSize", 1);
    wall = toc (t0);
    worker = max (cellfun (@(s) s.seconds, states));
    t0 = tic ();
    [sp, c] = quvo_fit_solve (quvo_fit_merge (states{:}), 1e-3);
    client = toc (t0);
    sclose (conns);
    fid = fopen (getenv ("QUVO_BENCH_RESULT"), "w");
    fprintf (fid, "| netcellfun, 2 servers of 2 processes | %.0f | %.0f | %.0f | %.1f |\n", 1e3 * wall,
             1e3 * worker, 1e3 * (wall - worker), 1e3 * client);
    fclose (fid);
    status = 0;
  catch err
    fprintf (stderr, "bench_fit_cluster: %s\n", err.message);
  end_try_catch
endfunction
