function test_paths()
% Path arguments of quvo_build and quvo_demo: ~ is the home folder, a
% relative path starts in the current folder, text that is not a
% character row is refused, and quvo_build refuses output folders that
% would change its compiler's command line. The code MATLAB runs is tried
% here too, from a copy of the private helper.
home = tempname();
mkdir(home);
old_home = getenv('HOME');
helper = tempname();
mkdir(helper);
saved_path = path();
cleanup = onCleanup(@() restore(old_home, saved_path, {home, helper}));
setenv('HOME', home);

toolbox = fileparts(which('quvo_build'));
copyfile(fullfile(toolbox, 'private', 'path_arg.m'), helper);
addpath(helper);
here = pwd;

%  given          MATLAB's code            Octave's code
cases = {
    '~',           home,                    home
    '~/a/b',       [home '/a/b'],           [home '/a/b']
    'a/b',         [here '/a/b'],           [here '/a/b']
    '/abs/x',      '/abs/x',                '/abs/x'
    '',            '/the/default',          '/the/default'
    '~other/x',    [here '/~other/x'],      []
    'C:\dir',      'C:\dir',                []
};
for i = 1:size(cases, 1)
    got = path_arg(cases{i, 1}, '/the/default', 'thing', 'quvo:test:bad', true);
    assert(strcmp(got, cases{i, 2}), 'MATLAB code, "%s": %s', cases{i, 1}, got);
    if ~isempty(cases{i, 3})
        got = path_arg(cases{i, 1}, '/the/default', 'thing', 'quvo:test:bad', false);
        assert(strcmp(got, cases{i, 3}), 'Octave code, "%s": %s', cases{i, 1}, got);
    end
end
for bad = {42, ['ab'; 'cd'], {'a'}}
    for portable = [true false]
        expect_id(@() path_arg(bad{1}, '', 'thing', 'quvo:test:bad', portable), ...
                  'quvo:test:bad', class(bad{1}));
    end
end
setenv('HOME', '');
expect_id(@() path_arg('~/x', '', 'thing', 'quvo:test:bad', true), 'quvo:test:bad', 'no HOME');
setenv('HOME', home);

% The refusals of quvo_build come before anything is created or compiled.
%  output folder                   source folder  identifier
refused = {
    '~/a;b',                        '',            'quvo:build:unsafePath'
    fullfile(tempdir, 'a$(x)'),     '',            'quvo:build:unsafePath'
    17,                             '',            'quvo:build:badOutdir'
    fullfile(home, 'ok'),           17,            'quvo:build:noSources'
    fullfile(home, 'ok'),           '~/nothing',   'quvo:build:noSources'
};
for i = 1:size(refused, 1)
    expect_id(@() quvo_build(refused{i, 1}, refused{i, 2}), refused{i, 3}, ...
              sprintf('quvo_build case %d', i));
end
assert(isempty(dir(fullfile(home, '*'))(3:end)), 'quvo_build created something in the home folder');

expect_id(@() quvo_demo(3), 'quvo:demo:badOutfile', 'quvo_demo(3)');
printed = evalc('quvo_demo(''~/demo.png'')');
assert(exist(fullfile(home, 'demo.png'), 'file') == 2, 'the demo did not write ~/demo.png');
assert(~isempty(strfind(printed, ['picture: ' home '/demo.png'])), 'the demo printed: %s', printed);
end

function expect_id(call, id, what)
try
    call();
catch err
    assert(strcmp(err.identifier, id), '%s: got "%s" (%s) instead of %s', ...
           what, err.identifier, err.message, id);
    return;
end
error('%s: no error', what);
end

function restore(old_home, saved_path, folders)
setenv('HOME', old_home);
path(saved_path);
confirm_recursive_rmdir(false, 'local');
for i = 1:numel(folders)
    rmdir(folders{i}, 's');
end
end
