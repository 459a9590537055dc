function [S, where] = fit_chunk_state(file, tmin, tmax, npts)
% The reduced state of one chunk of samples, read from its own file: rows
% t and y of doubles one after the other ([t; y] as fwrite writes it), as
% a worker of a distributed fit reduces its share. where names the
% worker: its pserver's node in the cluster test, else its process.
fid = fopen(file, 'r');
if fid < 0
    error('fit_chunk_state: cannot open %s', file);
end
block = fread(fid, [2, Inf], 'double');
fclose(fid);
S = quvo_fit_reduce(block(1, :), block(2, :), tmin, tmax, npts);
where = getenv('QUVO_PSERVER_NODE');
if isempty(where)
    where = sprintf('process %d', getpid());
end
end
