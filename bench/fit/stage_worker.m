## S = stage_worker (file)
##
## A worker's share of a distributed fit in the fitting benchmark: reads
## its chunk of samples ([t; y] doubles, as fwrite writes them) and reduces
## it for npts 1000 on [0, 10].  S is the state, with the seconds the worker
## took for both in an extra field (quvo_fit_merge ignores it).

function S = stage_worker (file)
  t0 = tic ();
  fid = fopen (file, "r");
  block = fread (fid, [2, Inf], "double");
  fclose (fid);
  S = quvo_fit_reduce (block(1, :), block(2, :), 0, 10, 1000);
  S.seconds = toc (t0);
endfunction
