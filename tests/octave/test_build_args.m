function test_build_args()
% What quvo_build hands to MATLAB's mex for each compiler MATLAB may have
% selected, and which output folders each platform's shell can be given
% safely. This is the code of quvo_build's MATLAB branch, run here from
% copies of its private helpers.
helper = tempname();
mkdir(helper);
saved_path = path();
cleanup = onCleanup(@() restore(saved_path, helper));
toolbox = fileparts(which('quvo_build'));
for name = {'mex_arguments.m', 'cxx_flags.m', 'unsafe_character.m'}
    copyfile(fullfile(toolbox, 'private', name{1}), helper);
end
addpath(helper);

gcc = '-std=c++11 -O2 -ffp-contract=off -fno-fast-math -fno-trapping-math -fopenmp';
serial = '-std=c++11 -O2 -ffp-contract=off -fno-fast-math -fno-trapping-math';
opt = 'CXXOPTIMFLAGS=-O2 -DNDEBUG';
linux_root = '/usr/local/MATLAB/R2024b';
win_root = 'C:\Program Files\MATLAB\R2024b';
apple = compiler('Xcode Clang++', 'Apple');
apple_notice = ['quvo_build: Apple clang has no OpenMP; the modules run their loops ' ...
                'on one thread, with the same results.'];

%  platform and compiler      compiler                                       arch       root
%  expected options (after -largeArrayDims -O)                                           notice
cases = {
   'g++, Linux',              compiler('g++', 'GNU'),                        'glnxa64', linux_root, ...
   {['CXXFLAGS=$CXXFLAGS ' gcc ' -fvisibility=hidden'], opt, ...
    ['LINKLIBS=$LINKLIBS -L"' linux_root '/sys/os/glnxa64" -liomp5 -ldl']},              ''
   'g++, MATLAB folder with a space', compiler('g++', 'GNU'),                'glnxa64', '/opt/my matlab', ...
   {['CXXFLAGS=$CXXFLAGS ' gcc ' -fvisibility=hidden'], opt, ...
    'LINKLIBS=$LINKLIBS -L"/opt/my matlab/sys/os/glnxa64" -liomp5 -ldl'},                 ''
   'MinGW-w64, Windows',      compiler('MinGW64 Compiler (C++)', 'GNU'),     'win64',   win_root, ...
   {['CXXFLAGS=$CXXFLAGS ' gcc], opt, 'LDFLAGS=$LDFLAGS -fopenmp'},                      ''
   'Visual C++, Windows',     compiler('Microsoft Visual C++ 2022', 'Microsoft'), 'win64', win_root, ...
   {'COMPFLAGS=$COMPFLAGS /openmp /fp:precise'},                                         ''
   'Xcode clang, Intel Mac',  apple,                                         'maci64',  '/Applications/MATLAB_R2024b.app', ...
   {['CXXFLAGS=$CXXFLAGS ' serial ' -fvisibility=hidden']},                              apple_notice
   'Xcode clang, Apple silicon', apple,                                      'maca64',  '/Applications/MATLAB_R2024b.app', ...
   {['CXXFLAGS=$CXXFLAGS ' serial ' -fvisibility=hidden']},                              apple_notice
};
for i = 1:size(cases, 1)
    [label, cc, arch, root, expected, expected_notice] = cases{i, :};
    [args, notice] = mex_arguments(cc, arch, root);
    expected = [{'-largeArrayDims', '-O'}, expected];
    assert(iscellstr(args) && isequal(args, expected), '%s: got\n  %s\ninstead of\n  %s', ...
           label, strjoin(args, '\n  '), strjoin(expected, '\n  '));
    assert(strcmp(notice, expected_notice), '%s: notice "%s"', label, notice);
end

%  compiler                                      arch       root                    identifier
refused = {
   [],                                           'glnxa64', linux_root,             'quvo:build:noCompiler'
   compiler('Intel oneAPI 2024 for C++', 'Intel'), 'win64', win_root,              'quvo:build:unsupportedCompiler'
   compiler('g++', 'GNU'),                       'maca64',  '/Applications/M.app',  'quvo:build:unsupportedCompiler'
   compiler('Microsoft Visual C++ 2022', 'Microsoft'), 'glnxa64', linux_root,      'quvo:build:unsupportedCompiler'
   compiler('g++', 'GNU'),                       'glnxa64', '/opt/MATLAB$(x)',      'quvo:build:unsafePath'
   compiler('g++', 'GNU'),                       'glnxa64', '/opt/MAT"LAB',         'quvo:build:unsafePath'
};
for i = 1:size(refused, 1)
    [cc, arch, root, id] = refused{i, :};
    try
        mex_arguments(cc, arch, root);
    catch err
        assert(strcmp(err.identifier, id), 'case %d: got %s (%s) instead of %s', i, ...
               err.identifier, err.message, id);
        continue;
    end
    error('case %d: no error', i);
end

% Output folders: '' where the platform's shell may be given the path,
% else the first character refused.
%  path                                  Windows  Linux and macOS
folders = {
   'C:\Users\me\quvo',                   '',      '\'
   '\\server\share\quvo',                '',      '\'
   'C:\Users\me\AppData\Roaming\My Add-Ons', '',  '\'
   '/home/me/quvo 2',                    '',      ''
   '/home/me/50%',                       '%',     ''
   'C:\50%done',                         '%',     '\'
   '/home/me/a;b',                       ';',     ';'
   'C:\a&b',                             '&',     '\'
   'C:\Program Files (x86)\q',           '(',     '\'
   'C:\a^b',                             '^',     '\'
   'C:\a!b',                             '!',     '\'
   '/tmp/a$(x)',                         '$',     '$'
   '/tmp/a`b`',                          '`',     '`'
   '/tmp/a"b',                           '"',     '"'
   '/tmp/a''b',                          '''',    ''''
   ['/home/' char([195 188]) 'ber'],     '',      ''
   'C:\Users\ME~1\x+y,z=w@v',            '',      '\'
};
for i = 1:size(folders, 1)
    for windows = [true false]
        got = unsafe_character(folders{i, 1}, windows);
        want = folders{i, 3 - windows};
        assert(strcmp(got, want), '"%s" on %s: got "%s" instead of "%s"', folders{i, 1}, ...
               ifelse_text(windows, 'Windows', 'Unix'), got, want);
    end
end
end

function c = compiler(name, manufacturer)
% What mex.getCompilerConfigurations('C++', 'Selected') describes.
c = struct('Name', name, 'Manufacturer', manufacturer, 'Language', 'C++');
end

function t = ifelse_text(condition, a, b)
if condition
    t = a;
else
    t = b;
end
end

function restore(saved_path, helper)
path(saved_path);
confirm_recursive_rmdir(false, 'local');
rmdir(helper, 's');
end
