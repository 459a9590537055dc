/*
 * Computes local parameters by building the grid once, then handing it to the AVX2 build of the
 * loop when that is compiled in and resolved for isa, or else to the default build.
 */
#include "localize/localize_sites.h"

#include "core/isa.h"
#include "core/locate.h"
#include "core/parallel.h"

namespace {
#define QUVO_KERNEL_BODY "localize/localize_body.h"
#include "core/isa_versions.h"
}  // namespace

void localize_sites(double tmin, double tmax, int32_t npts, const double* sites,
                    int32_t n, double* u, int32_t isa)
{
    const LocateGrid g = locate_grid(tmin, tmax, npts);
#if QUVO_AVX2_VERSION
    if (kernel_isa_resolve(isa) == KERNEL_ISA_AVX2) {
        isa_avx2::localize_all(g, sites, n, u);
        return;
    }
#endif
    (void)isa;
    isa_default::localize_all(g, sites, n, u);
}
