function flags = cxx_flags(openmp, visibility)
% CXX_FLAGS  The compiler flags of the CMake build, for GCC and clang.
%
%   FLAGS = CXX_FLAGS(OPENMP, VISIBILITY) gives them as one character row:
%   C++11, -O2, no contraction into fused multiply-adds, no fast-math, no
%   trapping math; with OPENMP true -fopenmp, with VISIBILITY true
%   -fvisibility=hidden (ELF and Mach-O files; a Windows DLL exports only
%   what is marked). -ffp-contract=off keeps the basis weights
%   bit-identical between the modules and across machines.

flags = '-std=c++11 -O2 -ffp-contract=off -fno-fast-math -fno-trapping-math';
if openmp
    flags = [flags ' -fopenmp'];
end
if visibility
    flags = [flags ' -fvisibility=hidden'];
end
end
