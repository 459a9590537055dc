function test_missing_modules()
% Where only the help m-files are on the path (as MATLAB sees a toolbox
% folder of Octave modules), the toolbox's functions stop with one error
% that names the missing modules and says how to build them; with the
% modules present the check lets the call through.
toolbox = fileparts(which('quvo_demo'));
helpless = tempname();
mkdir(helpless);
copyfile(fullfile(toolbox, '*.m'), helpless);
copyfile(fullfile(toolbox, 'private'), fullfile(helpless, 'private'));
saved_path = path();
cleanup = onCleanup(@() restore(saved_path, helpless));

addpath(helpless);
clear('functions');
assert(exist('quvo_sample') == 2, 'the help file does not shadow the module');

%  call                                          the message starts
cases = {
    @() quvo_demo(fullfile(helpless, 'x.png')),   'quvo_demo needs the compiled module quvo_sample, which is not on the path'
    @() quvo_fit(0:9, 0:9, 0, 9, 5),              'quvo_fit needs the compiled module quvo_fit_engine, which is not on the path'
};
for i = 1:size(cases, 1)
    err = caught(cases{i, 1});
    assert(strcmp(err.identifier, 'quvo:missingModules'), '%s (%s)', err.identifier, err.message);
    assert(strncmp(err.message, cases{i, 2}, numel(cases{i, 2})), 'message: %s', err.message);
    assert(~isempty(strfind(err.message, 'quvo_build(OUTDIR)')), 'no remedy in: %s', err.message);
end
assert(~exist(fullfile(helpless, 'x.png'), 'file'), 'the demo drew without modules');

path(saved_path);
clear('functions');
[sp, c] = quvo_fit(0:9, 1 + 2 * (0:9), 0, 9, 5);
assert(max(abs(quvo_sample(sp, c, [0 9]) - [1 19])) < 1e-12, 'fit with the modules present');
end

function err = caught(call)
try
    call();
catch err
    return;
end
error('the call succeeded without its modules');
end

function restore(saved_path, folder)
path(saved_path);
clear('functions');
confirm_recursive_rmdir(false, 'local');
rmdir(folder, 's');
end
