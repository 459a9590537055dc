function test_package()
% The Octave package: the archive of packaging/make_dist.sh installs into a
% temporary prefix, loads, answers a call of each function, unloads and
% uninstalls. Prefix and package lists point into the temporary folder for
% the whole test, so no package list of the user or the system is touched.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
work = tempname();
mkdir(work);
[old_prefix, old_archprefix] = pkg('prefix');
old_local = pkg('local_list');
old_global = pkg('global_list');
saved_path = path();
cleanup = onCleanup(@() restore(work, old_prefix, old_archprefix, old_local, ...
                                 old_global, saved_path));

archive = make_archive(root, work);
[~, name] = fileparts(archive);
assert(strcmp(name, 'quvo-0.1.0.tar'), 'archive named %s', archive);

pkg('prefix', fullfile(work, 'packages'), fullfile(work, 'packages-arch'));
pkg('local_list', fullfile(work, 'local_packages'));
pkg('global_list', fullfile(work, 'global_packages'));
pkg('install', '-local', archive);
installed = pkg('list');
assert(numel(installed) == 1 && strcmp(installed{1}.name, 'quvo') && ...
       strcmp(installed{1}.version, '0.1.0'), 'pkg list after install');

pkg('load', 'quvo');
modules_come_from_the_package(installed{1}.dir);
calls_answer(work);
pkg('unload', 'quvo');
for name = {'quvo_sample', 'quvo_fit'}
    found = which(name{1});
    assert(~strncmp(found, installed{1}.dir, numel(installed{1}.dir)), ...
           '%s still resolves to %s after unload', name{1}, found);
end

pkg('uninstall', '-local', 'quvo');
assert(isempty(pkg('list')), 'pkg list after uninstall');
assert(~exist(installed{1}.dir, 'dir'), 'package folder left after uninstall');
end

function archive = make_archive(root, work)
script = fullfile(root, 'packaging', 'make_dist.sh');
[status, out] = system([shell_quote(script) ' ' shell_quote(work)]);
assert(status == 0, 'make_dist.sh failed: %s', out);
lines = strsplit(strtrim(out), "\n");
archive = lines{end};
assert(exist(archive, 'file') == 2, 'no archive at %s', archive);
end

function modules_come_from_the_package(pkgdir)
% Each module is installed as a native Octave function next to its m-file
% and carries the m-file's help text.
names = {'quvo_sample', 'quvo_basis', 'quvo_basis_ord', 'quvo_localize'};
h1 = {'Evaluate a uniform cubic B-spline', 'Sparse collocation matrix', ...
      'Sparse collocation matrix of B-spline basis derivatives', ...
      'Knot interval and local parameter'};
for i = 1:numel(names)
    found = which(names{i});
    assert(strcmp(found, fullfile(pkgdir, [names{i} '.oct'])), ...
           '%s resolves to %s', names{i}, found);
    text = get_help_text(names{i});
    assert(~isempty(strfind(text, h1{i})), 'help %s: %s', names{i}, text);
    assert(strcmp(text, get_help_text(fullfile(pkgdir, [names{i} '.m']))), ...
           'help %s differs from its m-file', names{i});
end
for name = {'quvo_fit', 'quvo_demo', 'quvo_build'}
    found = which(name{1});
    assert(strcmp(found, fullfile(pkgdir, [name{1} '.m'])), '%s resolves to %s', name{1}, found);
end
end

function calls_answer(work)
sp = struct('tmin', 0, 'tmax', 1, 'npts', 5, 'valdim', 1);
c = [0 1 2 3 4];                              % the line s(t) = 1 + 2t
y = quvo_sample(sp, c, [0 0.25 1 1.5]);
assert(max(abs(y(1:3) - [1 1.5 3])) < 1e-15 && isnan(y(4)), 'quvo_sample: %s', mat2str(y));
B = quvo_basis(sp, [0 0.25 1]);
assert(isequal(size(B), [3 5]) && max(abs(B * c.' - [1; 1.5; 3])) < 1e-15, 'quvo_basis');
D = quvo_basis_ord(sp, [0 0.25 1], 1);
assert(max(abs(D * c.' - 2)) < 1e-12, 'quvo_basis_ord');
[u, k] = quvo_localize(0, 1, 5, [0.3 1]);
assert(abs(u(1) - 0.6) < 1e-15 && isequal(k, int32([0 1])), 'quvo_localize');

t = linspace(0, 1, 40);
[fsp, fc] = quvo_fit(t, 1 + 2 * t, 0, 1, 5);
assert(isequal(fsp, sp) && max(abs(fc - c)) < 1e-12, 'quvo_fit: %s', mat2str(fc));

picture = fullfile(work, 'demo.png');
printed = evalc('quvo_demo(picture)');
info = dir(picture);
assert(numel(info) == 1 && info.bytes > 10000, 'quvo_demo wrote no picture');
assert(~isempty(strfind(printed, ['picture: ' picture])), 'quvo_demo printed: %s', printed);

% The installed package carries its sources: quvo_build finds them.
files = {};
evalc('files = quvo_build(fullfile(work, ''rebuilt''));');
assert(numel(files) == numel(module_list()) && all(cellfun(@(f) exist(f, 'file') > 0, files)), 'quvo_build');
end

function q = shell_quote(s)
q = ['''' strrep(s, '''', '''\''''') ''''];
end

function restore(work, old_prefix, old_archprefix, old_local, old_global, saved_path)
try
    pkg('unload', 'quvo');
catch
end
path(saved_path);
clear('quvo_sample', 'quvo_basis', 'quvo_basis_ord', 'quvo_localize');
% Setting a list that does not exist would create it: only lists that
% exist are set back.
pkg('prefix', old_prefix, old_archprefix);
if exist(old_local, 'file')
    pkg('local_list', old_local);
end
if exist(old_global, 'file')
    pkg('global_list', old_global);
end
if exist(work, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(work, 's');
end
end
