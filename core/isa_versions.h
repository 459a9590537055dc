// Compiles the body file named by QUVO_KERNEL_BODY once per instruction-set
// version (core/isa.h): as namespace isa_default and, where the build has
// it, as namespace isa_avx2 for AVX2. Include it inside the kernel's own
// anonymous namespace, after the declarations the body uses. No include
// guard on purpose: every kernel source includes it once with its body.
#include "core/isa.h"

namespace isa_default {
#include QUVO_KERNEL_BODY
}  // namespace isa_default

#if QUVO_AVX2_VERSION
#pragma GCC push_options
#pragma GCC target("avx2")
namespace isa_avx2 {
#include QUVO_KERNEL_BODY
}  // namespace isa_avx2
#pragma GCC pop_options
#endif

#undef QUVO_KERNEL_BODY
