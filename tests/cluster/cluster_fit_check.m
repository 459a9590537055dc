function status = cluster_fit_check()
% The client side of the cluster test (run_cluster_test.sh): connects to
% the two servers on 127.0.0.2 and 127.0.0.3, sends each chunk's file name
% to netcellfun, whose servers reduce their chunks, merges the states and
% solves. Each state comes back as its server reduced it, bit for bit,
% both servers take part, and the fit equals quvo_fit on all the samples
% within 1e-12. Returns the exit status: 0 passed, 1 failed.
status = 1;
try
    tests = fullfile(getenv('QUVO_CLUSTER_TESTS'), '..', 'octave');
    modules = getenv('QUVO_CLUSTER_MODULES');
    work = getenv('QUVO_CLUSTER_WORK');
    node = getenv('QUVO_CLUSTER_NODE');
    addpath(modules, tests);
    pkg('load', 'parallel');
    conns = connect_servers({'127.0.0.2', '127.0.0.3'});
    closing = onCleanup(@() sclose(conns));
    % One process a server: the test is about the states' way, not speed.
    network_set(conns, 'nlocaljobs', 1);
    reval(sprintf('addpath(%s, %s);', quoted(modules), quoted(tests)), conns(2:end));

    n = 30000;
    t = mod((1:n) * 0.6180339887498949, 1);
    y = sin(6 * t) + 0.05 * sin(400 * t);
    edges = [0 5000 15000 16000 n];
    files = cell(1, 4);
    for k = 1:4
        files{k} = fullfile(work, sprintf('chunk%d.bin', k));
        fid = fopen(files{k}, 'w');
        fwrite(fid, [t(edges(k) + 1:edges(k + 1)); y(edges(k) + 1:edges(k + 1))], 'double');
        fclose(fid);
    end
    [states, where] = netcellfun(conns, @(f) fit_chunk_state(f, 0, 1, 150), files, ...
                                 'UniformOutput', false, 'ChunkSize', 1);
    servers = unique(where);
    assert(isequal(sort(servers), {[node '-1'], [node '-2']}), ...
           'the chunks went to %s, not to both servers', strjoin(servers, ', '));
    for k = 1:4
        assert(isequal(states{k}, fit_chunk_state(files{k}, 0, 1, 150)), ...
               'the state of chunk %d changed on its way from the server', k);
    end
    [~, c] = quvo_fit(t, y, 0, 1, 150, 'gcv');
    [~, cs] = quvo_fit_solve(quvo_fit_merge(states{:}), 'gcv');
    err = max(abs(cs(:) - c(:))) / max(abs(c(:)));
    assert(err <= 1e-12, 'the cluster fit differs from quvo_fit by %g relative', err);
    printf('cluster test passed: 4 chunks reduced on 2 servers, the fit within %.1e of quvo_fit\n', err);
    status = 0;
catch err
    fprintf(stderr, 'cluster test FAILED: %s\n', err.message);
    for frame = err.stack(:)'
        fprintf(stderr, '  in %s at line %d\n', frame.name, frame.line);
    end
end
end

function conns = connect_servers(hosts)
% The servers start in the background: a few seconds to come up.
for attempt = 1:100
    try
        conns = pconnect(hosts, struct('use_tls', false));
        return;
    catch err
        pause(0.1);
    end
end
error('cannot connect to the servers: %s', err.message);
end

function s = quoted(text)
% text as an Octave string literal.
s = ['''' strrep(text, '''', '''''') ''''];
end
