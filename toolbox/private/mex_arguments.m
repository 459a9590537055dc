function [args, notice] = mex_arguments(compiler, arch, root)
% MEX_ARGUMENTS  MATLAB's mex options for the modules, from the selected compiler.
%
%   [ARGS, NOTICE] = MEX_ARGUMENTS(COMPILER, ARCH, ROOT) gives the options
%   (a cell row of character rows) that quvo_build passes to MATLAB's mex
%   before the output name and the sources. COMPILER describes the C++
%   compiler MATLAB has selected, as mex.getCompilerConfigurations('C++',
%   'Selected') does (its Manufacturer and Name are read; empty when none
%   is selected); ARCH is computer('arch'); ROOT is matlabroot. NOTICE is
%   '' or the one line quvo_build prints when it builds.
%
%   Every compiler gets -largeArrayDims (64-bit sizes and indices, which
%   the modules expect) and -O, and no contraction into fused
%   multiply-adds, so that the modules give the same bits everywhere:
%     g++ on Linux   GCC's flags in CXXFLAGS (OpenMP, hidden visibility),
%                    and in LINKLIBS, which MATLAB puts after the objects,
%                    MATLAB's own OpenMP runtime instead of GCC's:
%                    -L<ROOT>/sys/os/glnxa64 -liomp5 (Intel's runtime,
%                    already loaded in MATLAB's process: one runtime, where
%                    libgomp would make two), and -ldl (dlopen and dladdr,
%                    in libdl before glibc 2.34)
%     MinGW-w64      GCC's flags in CXXFLAGS, -fopenmp in LDFLAGS (MATLAB
%                    links MinGW MEX files -static: libgomp goes inside)
%     Visual C++     /openmp /fp:precise in COMPFLAGS (vcomp, OpenMP 2.0)
%     Xcode's clang  the flags without OpenMP, which Apple's clang lacks:
%                    the loops run on the calling thread, with the same
%                    results; NOTICE says so
%
%   Errors (identifiers)
%     quvo:build:noCompiler           no C++ compiler is selected
%     quvo:build:unsupportedCompiler  a compiler or platform not above
%     quvo:build:unsafePath           ROOT holds a character that the
%                                     link line cannot carry (g++ only)

if isempty(compiler)
    error('quvo:build:noCompiler', ...
          'MATLAB has no C++ compiler selected for mex; choose one with mex -setup C++.');
end
maker = char(compiler.Manufacturer);
name = char(compiler.Name);
windows = strcmp(arch, 'win64');
mac = any(strcmp(arch, {'maci64', 'maca64'}));
common = {'-largeArrayDims', '-O'};
notice = '';
if strcmp(maker, 'GNU') && strcmp(arch, 'glnxa64')
    bad = unsafe_character(root, false);
    if ~isempty(bad)
        error('quvo:build:unsafePath', ...
              ['The MATLAB folder "%s" holds the character ''%s'', which the ' ...
               'link line cannot carry safely.'], root, bad);
    end
    args = [common, {['CXXFLAGS=$CXXFLAGS ' cxx_flags(true, true)], ...
                     'CXXOPTIMFLAGS=-O2 -DNDEBUG', ...
                     ['LINKLIBS=$LINKLIBS -L"' root '/sys/os/glnxa64" -liomp5 -ldl']}];
elseif strcmp(maker, 'GNU') && windows
    args = [common, {['CXXFLAGS=$CXXFLAGS ' cxx_flags(true, false)], ...
                     'CXXOPTIMFLAGS=-O2 -DNDEBUG', 'LDFLAGS=$LDFLAGS -fopenmp'}];
elseif strcmp(maker, 'Microsoft') && windows
    args = [common, {'COMPFLAGS=$COMPFLAGS /openmp /fp:precise'}];
elseif strcmp(maker, 'Apple') && mac
    args = [common, {['CXXFLAGS=$CXXFLAGS ' cxx_flags(false, true)]}];
    notice = ['quvo_build: Apple clang has no OpenMP; the modules run their loops ' ...
              'on one thread, with the same results.'];
else
    error('quvo:build:unsupportedCompiler', ...
          ['quvo_build knows g++ on Linux, MinGW-w64 and Microsoft Visual C++ on ' ...
           'Windows and Xcode''s clang on macOS; MATLAB has selected %s (%s) on %s. ' ...
           'Choose another with mex -setup C++.'], name, maker, arch);
end
end
