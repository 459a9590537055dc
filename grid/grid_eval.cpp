#include "grid/grid_eval.h"

#include <cmath>
#include <cstring>

#include "core/basis.h"
#include "core/isa.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "core/parallel.h"

namespace {

// Points are located and weighed a block at a time on the stack: the
// block's intervals, local parameters and weights of all axes (and their
// derivative weights for the Jacobian) take 36 KiB and stay in the
// first-level cache.
constexpr int32_t kBlock = 64;
static_assert(kSiteChunk % kBlock == 0, "chunks are whole blocks");

// Runs of four control points along axis 1: at most 4^3 for d = 4.
constexpr int32_t kMaxRuns = 64;

struct EvalPass {
    int32_t dims;
    int32_t valdim;
    int32_t m;
    bool domain;                    // every axis has intervals
    LocateGrid axis[kGridMaxDims];
    int64_t stride[kGridMaxDims];   // elements per control point along axis j
    int64_t run[kMaxRuns];          // element offset of run r from the point's first
    int32_t runs;                   // 4^(d-1)
    int32_t dt[kGridMaxDims];       // orders of the values
    double scale;                   // product of the value orders' scales
    double axis_scale[kGridMaxDims];  // 1/h_j, for the Jacobian
    const void* ctrl;
    const void* points;
    bool points_single;
};

template <class T>
struct Interleaved {
    T* v;
    int64_t stride;
    void set(int64_t i, int64_t c, double x) const { v[c + stride * i] = static_cast<T>(x); }
};

template <class T>
struct PerComponent {
    T* const* comps;
    void set(int64_t i, int64_t c, double x) const { comps[c][i] = static_cast<T>(x); }
};

EvalPass make_pass(const GridParams& g, RealData ctrlpts, RealData points, int32_t m)
{
    EvalPass e{};
    e.dims = g.dims;
    e.valdim = g.valdim;
    e.m = m;
    e.domain = grid_has_domain(g);
    int64_t step = g.valdim;
    for (int32_t j = 0; j < g.dims; ++j) {
        e.axis[j] = locate_grid(g.tmin[j], g.tmax[j], g.npts[j]);
        e.stride[j] = step;
        step *= g.npts[j] > 0 ? g.npts[j] : 0;
        e.axis_scale[j] = derivative_scale(e.axis[j].h, 1);
    }
    e.runs = 1;
    for (int32_t j = 1; j < g.dims; ++j) {
        e.runs *= 4;
    }
    // Run r = p1 + 4 p2 + 16 p3, column-major as the control points lie.
    for (int32_t r = 0; r < e.runs; ++r) {
        int64_t offset = 0;
        int32_t rest = r;
        for (int32_t j = 1; j < g.dims; ++j) {
            offset += static_cast<int64_t>(rest % 4) * e.stride[j];
            rest /= 4;
        }
        e.run[r] = offset;
    }
    e.ctrl = ctrlpts.data;
    e.points = points.data;
    e.points_single = points.single;
    return e;
}

bool orders_valid(const int32_t* dt, int32_t dims)
{
    for (int32_t j = 0; j < dims; ++j) {
        if (select_basis(dt[j]) == nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {
#define QUVO_KERNEL_BODY "grid/grid_eval_body.h"
#include "core/isa_versions.h"
}  // namespace

double det_identity_plus(const double* jac, int32_t d)
{
    // a(r, c): element (r, c) of I + J.
    const auto a = [jac, d](int32_t r, int32_t c) { return jac[r + d * c] + (r == c ? 1.0 : 0.0); };
    switch (d) {
    case 1: return a(0, 0);
    case 2: return a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    case 3:
        return (a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
                a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0))) +
               a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
    default: {
        // Laplace expansion by the minors of rows 0, 1 and their
        // complements in rows 2, 3, pairs of columns in lexicographic order.
        const auto m01 = [&a](int32_t c0, int32_t c1) { return a(0, c0) * a(1, c1) - a(0, c1) * a(1, c0); };
        const auto m23 = [&a](int32_t c0, int32_t c1) { return a(2, c0) * a(3, c1) - a(2, c1) * a(3, c0); };
        return ((((m01(0, 1) * m23(2, 3) - m01(0, 2) * m23(1, 3)) + m01(0, 3) * m23(1, 2)) +
                 m01(1, 2) * m23(0, 3)) -
                m01(1, 3) * m23(0, 2)) +
               m01(2, 3) * m23(0, 1);
    }
    }
}

int32_t grid_eval_points(const GridParams& g, RealData ctrlpts, RealData points, int32_t m,
                         const int32_t* dt, const GridOut& out, int32_t isa)
{
    if (!orders_valid(dt, g.dims)) {
        return KERNEL_BAD_ORDER;
    }
    if (m <= 0 || g.valdim <= 0) {
        return KERNEL_OK;
    }
    EvalPass e = make_pass(g, ctrlpts, points, m);
    e.scale = 1.0;
    for (int32_t j = 0; j < g.dims; ++j) {
        e.dt[j] = dt[j];
        e.scale = e.scale * derivative_scale(e.axis[j].h, dt[j]);
    }
#if QUVO_AVX2_VERSION
    if (kernel_isa_resolve(isa) == KERNEL_ISA_AVX2) {
        isa_avx2::eval_all(e, out, ctrlpts.single);
        return KERNEL_OK;
    }
#endif
    (void)isa;
    isa_default::eval_all(e, out, ctrlpts.single);
    return KERNEL_OK;
}

int32_t grid_gradient_points(const GridParams& g, RealData ctrlpts, RealData points, int32_t m,
                             RealOut jacobian, RealOut det, int32_t isa)
{
    if (m <= 0) {
        return KERNEL_OK;
    }
    if (g.valdim <= 0 && det.data == nullptr) {
        return KERNEL_OK;
    }
    EvalPass e = make_pass(g, ctrlpts, points, m);
#if QUVO_AVX2_VERSION
    if (kernel_isa_resolve(isa) == KERNEL_ISA_AVX2) {
        isa_avx2::gradient_all(e, jacobian, det, ctrlpts.single);
        return KERNEL_OK;
    }
#endif
    (void)isa;
    isa_default::gradient_all(e, jacobian, det, ctrlpts.single);
    return KERNEL_OK;
}
