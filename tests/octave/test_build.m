function test_build()
% quvo_build compiles the modules without CMake, in the form of the
% modules under test: built from the repository's toolbox folder into a
% temporary folder, each module answers a call from there and gives the
% bits of the CMake build. Also the paths and forms it refuses.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
outdir = tempname();
saved_path = path();
cleanup = onCleanup(@() restore(saved_path, outdir));

refuses_bad_paths(root);
form = module_form();
ext = struct('native', '.oct', 'mex', '.mex').(form);

% The repository's own copy, run from its folder, so that quvo_build finds
% the sources relative to itself (the copy in the build folder cannot).
% Octave keeps a function it has resolved until it is cleared.
here = cd(fullfile(root, 'toolbox'));
clear('quvo_build');
try
    files = quvo_build(outdir, [], form);
catch err
    cd(here);
    rethrow(err);
end
cd(here);
clear('quvo_build');

names = module_names(fullfile(root, 'modules.list'));
assert(numel(files) == numel(names), 'quvo_build returned %d files for %d modules', ...
       numel(files), numel(names));
for i = 1:numel(names)
    assert(strcmp(files{i}, fullfile(outdir, [names{i} ext])), 'file %s', files{i});
    assert(exist(files{i}, 'file') == 2 || exist(files{i}, 'file') == 3, 'missing %s', files{i});
end

reference = evaluate_all();                % the CMake build's modules
addpath(outdir);                          % in front of the CMake build
for i = 1:numel(names)
    found = which(names{i});
    assert(strcmp(found, files{i}), '%s resolves to %s', names{i}, found);
end
smoke_calls();
% Same flags, same bits: no contraction into fused multiply-adds and no
% fast-math reordering in either build.
assert(isequaln(evaluate_all(), reference), 'results differ from the CMake build');
end

function refuses_bad_paths(root)
%  output folder                         identifier
cases = {
    fullfile(tempdir, 'a;b'),            'quvo:build:unsafePath'
    fullfile(tempdir, 'a$(x)'),          'quvo:build:unsafePath'
    fullfile(tempdir, 'a"b'),            'quvo:build:unsafePath'
    fullfile(tempdir, 'a`b`'),           'quvo:build:unsafePath'
};
for i = 1:size(cases, 1)
    expect_error(@() quvo_build(cases{i, 1}, root), cases{i, 2}, cases{i, 1});
    assert(~exist(cases{i, 1}, 'dir'), 'created %s', cases{i, 1});
end
expect_error(@() quvo_build(tempname(), tempdir), 'quvo:build:noSources', 'no sources');
expect_error(@() quvo_build(tempname(), root, 'oct'), 'quvo:build:badForm', 'unknown form');
end

function smoke_calls()
sp = struct('tmin', 0, 'tmax', 1, 'npts', 5, 'valdim', 2);
ctrlpts = [0 1 2 3 4; 4 4 4 4 4];             % the line x = 1 + 2t, y = 4
y = quvo_sample(sp, ctrlpts, [0 0.5 1 2]);
near = y(:, 1:3) - [1 2 3; 4 4 4];
assert(max(abs(near(:))) < 1e-15 && all(isnan(y(:, 4))), 'quvo_sample: %s', mat2str(y));
B = quvo_basis(sp, [0 0.5 1]);
assert(issparse(B) && isequal(size(B), [3 5]) && max(abs(sum(B, 2) - 1)) < 1e-15, 'quvo_basis');
D = quvo_basis_ord(sp, [0 0.5 1], 1);
assert(max(abs(D * ctrlpts(1, :).' - 2)) < 1e-12, 'quvo_basis_ord: %s', mat2str(full(D)));
[u, k] = quvo_localize(0, 1, 5, [-0.25 0.3 1 NaN]);
assert(isequal(k, int32([-1 0 1 -2147483648])) && abs(u(2) - 0.6) < 1e-15, 'quvo_localize');
end

function results = evaluate_all()
sp = struct('tmin', -1, 'tmax', 2, 'npts', 17, 'valdim', 3);
ctrlpts = sin((1:3).' * (1:17));
t = -1 + 3 * mod((1:2000) * 0.6180339887498949, 1);
results = cell(1, 12);
for dt = 0:3
    results{dt + 1} = quvo_sample(sp, ctrlpts, [t, -1.5, 2.5, NaN], dt);
    results{dt + 5} = quvo_basis_ord(sp, t, dt);
end
results{9} = quvo_basis(sp, t);
[u, k] = quvo_localize(-1, 2, 17, [t, -1.5, 2.5, NaN]);
results{10} = {u, k};
% The grid modules: their own sources, the same flags.
gs = struct('tmin', [-1 0], 'tmax', [2 1], 'npts', [9 6], 'valdim', 2);
x = [t; mod(t .* t, 1)];
c = sin((1:2).' * (1:54));
c = reshape(c, 2, 9, 6);
[J, D] = quvo_grid_gradient(gs, c, x);
results{11} = {quvo_grid_sample(gs, c, x, [1 2]), quvo_grid_sample(gs, c, {t(1:50), t(1:40) / 3 + 1 / 3}), J, D};
results{12} = {quvo_grid_basis(gs, x), quvo_grid_adjoint(gs, x, [t; t])};
end

function expect_error(call, id, what)
try
    call();
catch err
    assert(strcmp(err.identifier, id), '%s: got "%s" (%s) instead of "%s"', ...
           what, err.identifier, err.message, id);
    return;
end
error('%s: no error', what);
end

function restore(saved_path, outdir)
path(saved_path);
clear(module_list(){:});
if exist(outdir, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(outdir, 's');
end
end

function names = module_names(list)
% The modules of modules.list, in its order (the order quvo_build builds them).
names = regexp(fileread(list), '(?m)^([a-z_]+)[ \t]', 'tokens');
names = cellfun(@(t) t{1}, names, 'UniformOutput', false);
end
