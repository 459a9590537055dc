function test_fit_parallel()
% A fit spread over worker processes with Octave's parallel package:
% parcellfun on this machine, each worker reducing its own chunk read
% from its own file, the client merging the states and solving. Each state
% comes back as its worker reduced it, bit for bit, and the fit equals
% quvo_fit on all the samples within 1e-12.
try
    pkg('load', 'parallel');
catch err
    error('quvo:test:skip', 'the parallel package cannot be loaded (%s)', err.message);
end
n = 40000;
t = mod((1:n) * 0.6180339887498949, 1);
y = sin(6 * t) + 0.05 * sin(400 * t);
folder = tempname();
mkdir(folder);
cleanup = onCleanup(@() remove_folder(folder));
edges = [0 7000 21000 22000 n];
files = cell(1, 4);
for k = 1:4
    files{k} = fullfile(folder, sprintf('chunk%d.bin', k));
    fid = fopen(files{k}, 'w');
    fwrite(fid, [t(edges(k) + 1:edges(k + 1)); y(edges(k) + 1:edges(k + 1))], 'double');
    fclose(fid);
end
[states, where] = parcellfun(2, @(f) fit_chunk_state(f, 0, 1, 200), files, ...
                             'UniformOutput', false, 'VerboseLevel', 0);
assert(numel(unique(where)) == 2, 'the chunks did not go to two workers: %s', strjoin(where, ', '));
for k = 1:4
    assert(~strcmp(where{k}, sprintf('process %d', getpid())), 'chunk %d was reduced here', k);
    assert(isequal(states{k}, fit_chunk_state(files{k}, 0, 1, 200)), ...
           'the state of chunk %d changed on its way from the worker', k);
end
[~, c, info] = quvo_fit(t, y, 0, 1, 200, 1e-6);
[~, cs, infos] = quvo_fit_solve(quvo_fit_merge(states{:}), 1e-6);
err = max(abs(cs(:) - c(:))) / max(abs(c(:)));
assert(err <= 1e-12, 'the distributed fit differs from quvo_fit by %g relative', err);
assert(abs(infos.edf - info.edf) <= 1e-10 * info.edf, 'edf %g, not %g', infos.edf, info.edf);
end

function remove_folder(folder)
confirm_recursive_rmdir(false, 'local');
rmdir(folder, 's');
end
