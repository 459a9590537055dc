function test_fit_out_of_core()
% A fit of more samples than are held at once: written to a file chunk by
% chunk, read back with fread a chunk at a time, each chunk reduced and
% merged into the state of those before it, the state solved. The fit is
% quvo_fit's on all the samples within 1e-12, for chunk sizes that cut
% the intervals anywhere. (docs/performance.md has the run of 10^8
% samples.)
n = 2e6;
chunk = 131072;
file = [tempname() '.bin'];
unwind = onCleanup(@() delete(file));
fid = fopen(file, 'w');
for first = 1:chunk:n
    k = first:min(first + chunk - 1, n);
    [t, y] = samples(k);
    fwrite(fid, [t; y], 'double');
end
fclose(fid);
assert(dir(file).bytes == 8 * 3 * n, 'the file holds %d bytes', dir(file).bytes);

for per = [chunk, 99991]
    fid = fopen(file, 'r');
    S = [];
    chunks = 0;
    while true
        block = fread(fid, [3, per], 'double');
        if isempty(block)
            break;
        end
        S = quvo_fit_merge(S, quvo_fit_reduce(block(1, :), block(2:3, :), 0, 1, 500));
        chunks = chunks + 1;
    end
    fclose(fid);
    assert(chunks == ceil(n / per) && sum(S.count) == n, '%d chunks, %d sites', chunks, sum(S.count));
    [~, c, info] = quvo_fit_solve(S, 1e-8);
    [t, y] = samples(1:n);
    [~, cref, iref] = quvo_fit(t, y, 0, 1, 500, 1e-8);
    err = max(abs(c(:) - cref(:))) / max(abs(cref(:)));
    assert(err <= 1e-12, 'chunks of %d: the fit differs by %g relative', per, err);
    assert(abs(info.wrms - iref.wrms) <= 1e-10 * iref.wrms, 'chunks of %d: wrms', per);
    clear t y;
end
end

function [t, y] = samples(k)
% Sample k of the file: sites spread by the golden ratio, two components.
t = mod(k * 0.6180339887498949, 1);
y = [sin(6 * t); cos(4 * t)] + 0.01 * [sin(1e4 * t); cos(7e3 * t)];
end
