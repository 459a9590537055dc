function varargout = quvo_build(outdir, srcroot, form)
% QUVO_BUILD  Compile the quvo modules with this environment's mex.
%
%   QUVO_BUILD
%   QUVO_BUILD(OUTDIR)
%   QUVO_BUILD(OUTDIR, SRCROOT)
%   QUVO_BUILD(OUTDIR, SRCROOT, FORM)
%   FILES = QUVO_BUILD(...)
%
%   Builds every module that the source root's modules.list names
%   (quvo_sample, quvo_basis, quvo_basis_ord, quvo_localize,
%   quvo_fit_engine, ...) from its C++ sources, for users of GNU Octave or
%   MATLAB without CMake. The flags are those of the CMake build: C++11,
%   -O2, -ffp-contract=off -fno-fast-math -fno-trapping-math, OpenMP and
%   hidden visibility, the source root as include folder.
%   -ffp-contract=off matters: it keeps the basis weights bit-identical
%   between the modules and across machines.
%
%   Arguments, each a character row or a string scalar; a leading ~ is
%   the home folder, a relative path starts in the current folder.
%     OUTDIR   the folder that receives the modules, created if missing.
%              Default: the folder of this file, so that the modules sit
%              next to their help files.
%     SRCROOT  the folder holding modules.list and the sources it names.
%              Default: found relative to this file, in this order:
%                <here>/src       an installed Octave package
%                <here>/../src    an unpacked package archive (inst/, src/)
%                <here>/..        the source repository (toolbox/)
%                the folder named in <here>/quvo_source_root.txt, which
%                the CMake build writes into its toolbox folder
%     FORM     Octave only: 'native' (default) builds each module as a
%              native Octave function (.oct), which reads its arguments in
%              place and hands its results to Octave without the copies
%              of Octave's MEX interface; its help text is taken from the
%              module's m-file beside this file. 'mex' builds MEX files
%              (.mex), the form MATLAB uses. Empty OUTDIR or SRCROOT take
%              their defaults. In MATLAB each module is always its MEX
%              file (see mexext).
%
%   Output
%     FILES    cell array with the full path of each module's file.
%
%   In Octave the modules are built with mkoctfile (with --mex for the MEX
%   form; the native form adds the host layer of SRCROOT/octhost), the flags
%   passed through the CXXFLAGS and LDFLAGS variables of mkoctfile for the
%   length of the call. In MATLAB they are built with mex and options for
%   the C++ compiler selected with mex -setup C++:
%     g++ on Linux   GCC's flags; linked against MATLAB's own OpenMP
%                    runtime (sys/os/glnxa64, -liomp5) instead of GCC's, so
%                    that MATLAB's process holds one runtime
%     MinGW-w64      GCC's flags; MATLAB links libgomp into each MEX file
%     Visual C++     /openmp /fp:precise
%     Xcode's clang  no OpenMP (Apple's clang has none): the modules run
%                    their loops on one thread, with the same results, and
%                    quvo_build says so in one line
%   On Windows a module, once called, stays loaded until MATLAB exits (its
%   OpenMP threads would outlive an unloaded file); quvo_build then refuses
%   to replace it until MATLAB is restarted.
%
%   Both hosts' mex hand the output path to a shell without full quoting,
%   so OUTDIR may hold only letters, digits, spaces, non-ASCII characters
%   and / . _ - + , = @ : ~, and % outside Windows, \ on Windows; anything
%   else is refused rather than risk a path that changes the command.
%
%   Errors (identifiers)
%     quvo:build:noSources     no source root found, or SRCROOT lacks a source
%     quvo:build:badOutdir     OUTDIR is not text, or cannot be created
%                              (SRCROOT not text: quvo:build:noSources)
%     quvo:build:unsafePath    OUTDIR (or, for g++, matlabroot) holds a
%                              character refused above
%     quvo:build:badForm       FORM is neither 'native' nor 'mex'
%     quvo:build:noCompiler    MATLAB: no C++ compiler is selected
%     quvo:build:unsupportedCompiler  MATLAB: a compiler not listed above
%     quvo:build:restartNeeded MATLAB on Windows: a module of this name is
%                              loaded; restart MATLAB, then build
%     a failing compiler ends the call with mex's own error.
%
%   Example
%     quvo_build(fullfile(tempdir, 'quvo_modules'));
%     addpath(fullfile(tempdir, 'quvo_modules'));
%
%   See also QUVO_SAMPLE, QUVO_BASIS, QUVO_BASIS_ORD, QUVO_LOCALIZE,
%   QUVO_FIT, MEX, MEXEXT.

here = fileparts(mfilename('fullpath'));
if nargin < 1
    outdir = '';
end
if nargin < 2
    srcroot = '';
end
outdir = path_arg(outdir, here, 'output folder', 'quvo:build:badOutdir');
srcroot = path_arg(srcroot, '', 'source folder', 'quvo:build:noSources');
if isempty(srcroot)
    srcroot = find_sources(here);
end
modules = module_sources(srcroot);
check_sources(srcroot, modules);
in_octave = exist('OCTAVE_VERSION', 'builtin') > 0;
if nargin < 3
    form = '';
end
if isa(form, 'string') && isscalar(form)
    form = char(form);
end
if isempty(form)
    form = 'native';
end
if ~ischar(form) || ~any(strcmp(form, {'native', 'mex'}))
    error('quvo:build:badForm', 'The form must be ''native'' or ''mex''.');
end
native = in_octave && strcmp(form, 'native');
if native
    check_native_sources(srcroot, here, modules);
end
if ~in_octave
    % The options come from the compiler before anything is created.
    [mex_options, notice] = mex_arguments(mex.getCompilerConfigurations('C++', 'Selected'), ...
                                          computer('arch'), matlabroot);
    if ispc
        refuse_loaded_modules(modules(:, 1));
    end
end
% The private helpers are called before the cd below: Octave finds those of
% a file run from the current folder only while that folder is current.
prepare_outdir(outdir, unsafe_character(outdir, ispc));
octave_cxxflags = cxx_flags(true, true);

files = cell(1, size(modules, 1));
previous_dir = pwd;
dir_guard = onCleanup(@() cd(previous_dir));
% The sources go to mex relative to the source root, which keeps the
% root's path out of the compiler's command line.
cd(srcroot);
if in_octave
    env_guard = set_octave_flags(native, octave_cxxflags); %#ok<NASGU> they return when it goes
elseif ~isempty(notice)
    fprintf('%s\n', notice);
end
if native
    % The generated functions go to a folder of their own, removed at the end.
    wrapper_dir = tempname();
    mkdir(wrapper_dir);
    wrapper_guard = onCleanup(@() remove_folder(wrapper_dir)); %#ok<NASGU>
    addpath(fullfile(srcroot, 'octhost'));
    path_guard = onCleanup(@() rmpath(fullfile(srcroot, 'octhost'))); %#ok<NASGU>
    % The host layer is compiled once and linked into every module, where
    % it stays hidden: each module has its own copy.
    host_object = fullfile(wrapper_dir, 'octhost.o');
    mkoctfile('-I.', '-c', 'octhost/octhost.cpp', '-o', host_object);
end
for i = 1:size(modules, 1)
    name = modules{i, 1};
    sources = modules{i, 2};
    % A loaded module is unloaded before its file is replaced.
    clear(name);
    if native
        files{i} = fullfile(outdir, [name '.oct']);
        wrapper = fullfile(wrapper_dir, [name '_oct.cc']);
        quvo_write_oct_wrapper(name, fullfile(here, [name '.m']), wrapper);
        mkoctfile('-I.', '-o', files{i}, wrapper, sources{:}, host_object);
    elseif in_octave
        files{i} = fullfile(outdir, [name '.mex']);
        mex('-I.', '-o', files{i}, sources{:});
    else
        files{i} = fullfile(outdir, [name '.' mexext]);
        mex(mex_options{:}, '-I.', '-outdir', outdir, '-output', name, sources{:});
    end
    fprintf('quvo_build: %s\n', files{i});
end
clear('env_guard', 'dir_guard', 'wrapper_guard', 'path_guard');
rehash;
if nargout > 0
    varargout{1} = files;
end
end

function modules = module_sources(root)
% The module list the CMake build reads too: one line per module, its name
% and then its sources relative to the source root. Each module carries its
% own copy of the core it uses; nothing is shared between modules at run
% time.
list_file = fullfile(root, 'modules.list');
if ~exist(list_file, 'file')
    error('quvo:build:noSources', 'The module list %s is missing.', list_file);
end
lines = strsplit(fileread(list_file), {char(10), char(13)});
modules = cell(0, 2);
for i = 1:numel(lines)
    line = strtrim(lines{i});
    if isempty(line) || line(1) == '#'
        continue;
    end
    words = strsplit(line);
    words = words(~cellfun(@isempty, words));
    modules(end + 1, :) = {words{1}, words(2:end)}; %#ok<AGROW>
end
end

function refuse_loaded_modules(names)
% On Windows each module locks itself in MATLAB once called (mexLock): its
% MEX file holds its OpenMP runtime, whose parked threads would outlive an
% unloaded file. Such a module cannot be cleared, nor its file replaced.
[~, loaded] = inmem('-completenames');
held = {};
for i = 1:numel(loaded)
    [~, base] = fileparts(loaded{i});
    if any(strcmp(base, names))
        held{end + 1} = base; %#ok<AGROW>
    end
end
if ~isempty(held)
    error('quvo:build:restartNeeded', ...
          ['%s stays loaded in this MATLAB session: on Windows a quvo module keeps ' ...
           'itself loaded once called, for the sake of its OpenMP threads. Restart ' ...
           'MATLAB and run quvo_build before calling any quvo module.'], ...
          strjoin(unique(held), ', '));
end
end

function restore = set_octave_flags(native, cxxflags)
% mkoctfile reads its compiler and linker flags from the environment.
% CXXFLAGS is replaced, so that the modules get exactly the flags of the
% CMake build; LDFLAGS keeps what mkoctfile would use and gains OpenMP.
% CPPFLAGS comes before Octave's own include folders: for the native form
% it puts the host layer's mex.h ahead of Octave's (relative to the source
% root, the working folder of the build).
old_cxx = getenv('CXXFLAGS');
old_ld = getenv('LDFLAGS');
old_cpp = getenv('CPPFLAGS');
ldflags = [mkoctfile('-p', 'LDFLAGS') ' -fopenmp'];
setenv('CXXFLAGS', cxxflags);
setenv('LDFLAGS', ldflags);
if native
    setenv('CPPFLAGS', '-Iocthost/include');
end
restore = onCleanup(@() restore_env(old_cxx, old_ld, old_cpp));
end

function restore_env(old_cxx, old_ld, old_cpp)
reset_env('CXXFLAGS', old_cxx);
reset_env('LDFLAGS', old_ld);
reset_env('CPPFLAGS', old_cpp);
end

function check_native_sources(root, here, modules)
% The host layer and the help text each native function carries.
needed = {fullfile(root, 'octhost', 'octhost.cpp'), fullfile(root, 'octhost', 'octhost.h'), ...
          fullfile(root, 'octhost', 'include', 'mex.h'), ...
          fullfile(root, 'octhost', 'quvo_write_oct_wrapper.m')};
for i = 1:size(modules, 1)
    needed{end + 1} = fullfile(here, [modules{i, 1} '.m']); %#ok<AGROW>
end
for i = 1:numel(needed)
    if ~exist(needed{i}, 'file')
        error('quvo:build:noSources', 'Source file %s is missing.', needed{i});
    end
end
end

function remove_folder(p)
if exist(p, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(p, 's');
end
end

function reset_env(name, value)
if isempty(value)
    unsetenv(name);
else
    setenv(name, value);
end
end

function root = find_sources(here)
candidates = {fullfile(here, 'src'), fullfile(here, '..', 'src'), fullfile(here, '..')};
marker = fullfile(here, 'quvo_source_root.txt');
if exist(marker, 'file')
    candidates{end + 1} = strtrim(fileread(marker));
end
for i = 1:numel(candidates)
    if exist(fullfile(candidates{i}, 'modules.list'), 'file')
        root = candidates{i};
        return;
    end
end
error('quvo:build:noSources', ...
      ['Cannot find the quvo C++ sources near %s (looked in %s). Pass the ' ...
       'folder holding modules.list and the sources it names as the second ' ...
       'argument.'], here, strjoin(candidates, ', '));
end

function check_sources(root, modules)
all_sources = unique([modules{:, 2}]);
for i = 1:numel(all_sources)
    if ~exist(fullfile(root, all_sources{i}), 'file')
        error('quvo:build:noSources', 'Source file %s is missing.', ...
              fullfile(root, all_sources{i}));
    end
end
end

function prepare_outdir(outdir, bad)
% bad: the first character of outdir that the shell could read as syntax.
if ~isempty(bad)
    error('quvo:build:unsafePath', ...
          ['The output folder "%s" holds the character ''%s'', which the ' ...
           'compiler''s command line cannot carry safely; choose a folder ' ...
           'without it.'], outdir, bad);
end
if ~exist(outdir, 'dir')
    [ok, msg] = mkdir(outdir);
    if ~ok
        error('quvo:build:badOutdir', 'Cannot create the output folder %s: %s', outdir, msg);
    end
end
end
