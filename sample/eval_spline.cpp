#include "sample/eval_spline.h"

#include <cmath>

#include "core/basis.h"
#include "core/isa.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "core/parallel.h"

namespace {

struct EvalPass {
    LocateGrid grid;
    const double* ctrlpts;
    const double* sites;
    int32_t n;
    int64_t valdim;
    double scale;
    int32_t dt;
};

// Sites are handled in blocks small enough for the block's intervals,
// local parameters and weights to live on the stack and stay in the
// first-level cache (256 sites: 13 KiB); per block the sites are located and
// weighed in loops that vectorize, then the weights applied.
constexpr int32_t kBlock = 256;
static_assert(kSiteChunk % kBlock == 0, "chunks are whole blocks");

// Where component d of site i goes: the value buffer (site after site, the
// components of one site together) or one array per component.
struct Interleaved {
    double* values;
    double& at(int64_t i, int64_t d, int64_t valdim) const { return values[i * valdim + d]; }
};
struct PerComponent {
    double* const* components;
    double& at(int64_t i, int64_t d, int64_t /*valdim*/) const { return components[d][i]; }
};

template <class Out>
void fill_nan(const Out& out, int32_t n, int64_t valdim)
{
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t d = 0; d < valdim; ++d) {
            out.at(i, d, valdim) = NAN;
        }
    }
}

}  // namespace

namespace {
#define QUVO_KERNEL_BODY "sample/eval_spline_body.h"
#include "core/isa_versions.h"

template <class Out>
int32_t evaluate(const SplineParams& sp, const double* ctrlpts, const double* sites,
                 int32_t n, const Out& out, int32_t dt, int32_t isa)
{
    if (select_basis(dt) == nullptr) {
        return KERNEL_BAD_ORDER;
    }
    if (n <= 0 || sp.valdim <= 0) {
        return KERNEL_OK;
    }
    if (!domain_is_valid(sp)) {
        fill_nan(out, n, sp.valdim);  // no site has control points
        return KERNEL_OK;
    }
    const LocateGrid grid = locate_grid(sp.tmin, sp.tmax, sp.npts);
    const EvalPass pass{grid, ctrlpts, sites, n, sp.valdim, derivative_scale(grid.h, dt), dt};
#if QUVO_AVX2_VERSION
    if (kernel_isa_resolve(isa) == KERNEL_ISA_AVX2) {
        isa_avx2::weigh_all(pass, out);
        return KERNEL_OK;
    }
#endif
    (void)isa;
    isa_default::weigh_all(pass, out);
    return KERNEL_OK;
}

}  // namespace

int32_t eval_spline(const SplineParams& sp, const double* ctrlpts,
                    const double* sites, int32_t n, double* values, int32_t dt, int32_t isa)
{
    return evaluate(sp, ctrlpts, sites, n, Interleaved{values}, dt, isa);
}

int32_t eval_spline_components(const SplineParams& sp, const double* ctrlpts,
                               const double* sites, int32_t n, double* const* components,
                               int32_t dt, int32_t isa)
{
    return evaluate(sp, ctrlpts, sites, n, PerComponent{components}, dt, isa);
}
