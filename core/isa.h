// Instruction-set versions of the per-site loops. Each kernel's loops are
// compiled twice from one body: for the baseline of the target and, with
// GCC on x86-64, for AVX2 (the selects of the locator become single blends
// and every vector holds four doubles). AVX2 alone brings no fused
// multiply-add and the build keeps -ffp-contract=off, and every vector lane
// rounds exactly as the scalar operation does, so all versions give the
// same bits; the kernel tests compare them on one table of cases.
#pragma once

#include <cstdint>

enum KernelIsa : int32_t {
    KERNEL_ISA_AUTO = -1,    // the best version this processor runs
    KERNEL_ISA_DEFAULT = 0,  // the target's baseline (SSE2 on x86-64)
    KERNEL_ISA_AVX2 = 1,
};
constexpr int32_t kKernelIsaCount = 2;

// Whether the second version exists in this build. Clang's pragmas for a
// region of another target differ; there only the baseline is built. GCC
// for Windows keeps the stack 16-byte aligned yet spills AVX registers with
// 32-byte aligned moves (GCC bug 54412), and MSVC has no such regions:
// Windows builds have the baseline only.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(_WIN32)
#define QUVO_AVX2_VERSION 1
#else
#define QUVO_AVX2_VERSION 0
#endif

// Whether this processor (and its operating system, which must save the
// wide registers) runs version isa of this build.
inline bool kernel_isa_supported(int32_t isa)
{
    switch (isa) {
    case KERNEL_ISA_DEFAULT: return true;
#if QUVO_AVX2_VERSION
    case KERNEL_ISA_AVX2: return __builtin_cpu_supports("avx2") != 0;
#endif
    default: return false;
    }
}

// The version a call runs: isa itself when supported, the best supported
// one for KERNEL_ISA_AUTO, the baseline otherwise.
inline int32_t kernel_isa_resolve(int32_t isa)
{
    if (isa == KERNEL_ISA_AUTO) {
        return kernel_isa_supported(KERNEL_ISA_AVX2) ? KERNEL_ISA_AVX2 : KERNEL_ISA_DEFAULT;
    }
    return kernel_isa_supported(isa) ? isa : KERNEL_ISA_DEFAULT;
}
