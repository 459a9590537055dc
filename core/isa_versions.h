// Compiles the body file named by QUVO_KERNEL_BODY once per instruction-set
// version (core/isa.h): as namespace isa_default and, where the build has
// it, as namespace isa_avx2 for AVX2. Include it inside the kernel's own
// anonymous namespace, after the declarations the body uses. No include
// guard on purpose: every kernel source includes it once with its body.
// Inside, QUVO_ISA_AVX2 is 1 in the AVX2 version and 0 in the baseline (the
// target pragma does not set the compiler's own macros in C++).
#include "core/isa.h"

namespace isa_default {
#define QUVO_ISA_AVX2 0
#include QUVO_KERNEL_BODY
#undef QUVO_ISA_AVX2
}  // namespace isa_default

#if QUVO_AVX2_VERSION
#pragma GCC push_options
#pragma GCC target("avx2")
namespace isa_avx2 {
#define QUVO_ISA_AVX2 1
#include QUVO_KERNEL_BODY
#undef QUVO_ISA_AVX2
}  // namespace isa_avx2
#pragma GCC pop_options
#endif

#undef QUVO_KERNEL_BODY
