/*
 * Locates a batch of sites by forming the spacing, interval count and last index once, then
 * running the per-site loop in the version that isa resolves to.
 */
#include "core/locate.h"

#include "core/isa.h"
#include "core/parallel.h"
#include "core/spline_params.h"

namespace {
#define QUVO_KERNEL_BODY "core/locate_body.h"
#include "core/isa_versions.h"
}  // namespace

LocateGrid locate_grid(double tmin, double tmax, int32_t npts)
{
    const int32_t m = interval_count(npts);
    // With tmin 0, tmax 7 and npts 10 this gives h = 1, m = 7 and last = 6.
    return LocateGrid{tmin, tmax, knot_spacing(tmin, tmax, npts), static_cast<double>(m), m,
                      npts - 4, static_cast<double>(npts - 4)};
}

void locate_sites(double tmin, double tmax, int32_t npts, const double* sites,
                  int32_t n, double* u, int32_t* index, int32_t isa)
{
    const LocateGrid g = locate_grid(tmin, tmax, npts);
#if QUVO_AVX2_VERSION
    if (kernel_isa_resolve(isa) == KERNEL_ISA_AVX2) {
        isa_avx2::locate_all(g, sites, n, u, index);
        return;
    }
#endif
    (void)isa;
    isa_default::locate_all(g, sites, n, u, index);
}
