#include "grid/grid_axes.h"

#include <cmath>

#include "core/basis.h"
#include "core/isa.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "core/parallel.h"
#include "core/scratch.h"

namespace {

// A pass is cut into units of kRange consecutive coordinates of its axis
// times a tile of at most kTile elements of the slices before the axis: a
// unit reads at most five slabs of one tile (its coordinates span one or
// two intervals), which stay in the first two cache levels while the unit
// writes kRange tiles.
constexpr int32_t kRange = 16;
constexpr int64_t kTile = 1024;
// Elements a hand-out of units should cover at least.
constexpr int64_t kUnitWork = 16384;

struct Pass {
    int64_t inner;   // elements of a slice before the axis: valdim * n1 ... n(j-1)
    int32_t ncp;     // control points along the axis
    int32_t n;       // coordinates along the axis
    int64_t outer;   // control points after the axis: npts(j+1) ... npts(d)
    const int32_t* k;
    const double* u;
    int32_t last;    // last interval of the axis
    int32_t dt;
    const void* in;  // inner x ncp x outer
    bool in_single;
    double* out;     // inner x n x outer, or null for the last pass
    // The last pass: scale, destination, components.
    double scale;
    GridOut dst;
    int64_t valdim;
    int64_t tile;    // elements of a slice per unit
    int64_t tiles;
    int64_t ranges;
    int64_t units;
};

int64_t count_of(const int32_t* n, int32_t dims)
{
    int64_t c = 1;
    for (int32_t j = 0; j < dims; ++j) {
        c *= n[j];
    }
    return c;
}

// Intervals and local parameters of one axis' coordinates, a coordinate
// rounded up to the interval count moved to the end of the last interval.
void locate_axis(const LocateGrid& grid, RealData axis, int32_t n, double* u, int32_t* k)
{
    constexpr int32_t kBlock = 256;
    double x[kBlock];
    for (int32_t i0 = 0; i0 < n; i0 += kBlock) {
        const int32_t count = n - i0 < kBlock ? n - i0 : kBlock;
        for (int32_t i = 0; i < count; ++i) {
            x[i] = axis.single ? static_cast<double>(static_cast<const float*>(axis.data)[i0 + i])
                               : static_cast<const double*>(axis.data)[i0 + i];
        }
        locate_run(grid, x, count, u + i0, k + i0);
        for (int32_t i = 0; i < count; ++i) {
            end_last_interval(grid, x[i], k[i0 + i], u[i0 + i]);
        }
    }
}

// det(I + J) at every point from the double Jacobian source (d x d per
// point); with copy, the Jacobian is also rounded into the single output.
void grid_det_all(const double* source, int32_t d, int64_t points, RealOut jacobian, RealOut det,
                  bool copy)
{
    const int64_t per_point = static_cast<int64_t>(d) * d;
    const auto one = [=](int64_t i) {
        const double* jac = source + per_point * i;
        const double v = det_identity_plus(jac, d);
        if (copy) {
            float* jf = static_cast<float*>(jacobian.data) + per_point * i;
            for (int64_t x = 0; x < per_point; ++x) {
                jf[x] = static_cast<float>(jac[x]);
            }
            static_cast<float*>(det.data)[i] = static_cast<float>(v);
        } else {
            static_cast<double*>(det.data)[i] = v;
        }
    };
    if (!site_team_pays(points)) {
        for (int64_t i = 0; i < points; ++i) {
            one(i);
        }
        return;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, kSiteChunk)
    for (int64_t i = 0; i < points; ++i) {
        one(i);
    }
}

}  // namespace

namespace {
#define QUVO_KERNEL_BODY "grid/grid_axes_body.h"
#include "core/isa_versions.h"

struct AxesVersion {
    void (*run_pass)(const Pass& p);
    void (*fill_nan)(const GridOut& out, int64_t valdim, int64_t points);
};

AxesVersion axes_version(int32_t isa)
{
#if QUVO_AVX2_VERSION
    if (kernel_isa_resolve(isa) == KERNEL_ISA_AVX2) {
        return AxesVersion{isa_avx2::run_pass, isa_avx2::fill_nan};
    }
#endif
    (void)isa;
    return AxesVersion{isa_default::run_pass, isa_default::fill_nan};
}

// Elements of the array after pass j (0-based): valdim * n1 ... n(j+1) *
// npts(j+2) ... npts(d), as a double.
double pass_elements(const GridParams& g, const int32_t* n, int32_t j)
{
    double e = g.valdim > 0 ? g.valdim : 0;
    for (int32_t l = 0; l < g.dims; ++l) {
        e *= l <= j ? static_cast<double>(n[l]) : static_cast<double>(g.npts[l] > 0 ? g.npts[l] : 0);
    }
    return e;
}

}  // namespace

double grid_axes_scratch_bytes(const GridParams& g, const int32_t* n)
{
    if (g.dims == 1) {
        return 0.0;
    }
    double bytes = 0.0;
    for (int32_t j = 0; j < g.dims; ++j) {
        bytes += 12.0 * n[j];
    }
    // Passes 0 ... d-2 write scratch, alternately into two arrays.
    double even = 0.0;
    double odd = 0.0;
    for (int32_t j = 0; j + 1 < g.dims; ++j) {
        double& side = j % 2 == 0 ? even : odd;
        const double e = pass_elements(g, n, j);
        side = e > side ? e : side;
    }
    return bytes + 8.0 * (even + odd);
}

int32_t grid_eval_axes(const GridParams& g, RealData ctrlpts, const RealData* axes,
                       const int32_t* n, const int32_t* dt, const GridOut& out, int32_t isa)
{
    for (int32_t j = 0; j < g.dims; ++j) {
        if (select_basis(dt[j]) == nullptr) {
            return KERNEL_BAD_ORDER;
        }
    }
    if (g.dims == 1) {
        // A grid of one axis is that axis' points.
        return grid_eval_points(g, ctrlpts, axes[0], n[0], dt, out, isa);
    }
    const int64_t points = count_of(n, g.dims);
    if (points == 0 || g.valdim <= 0) {
        return KERNEL_OK;
    }
    const AxesVersion version = axes_version(isa);
    if (!grid_has_domain(g)) {
        version.fill_nan(out, g.valdim, points);
        return KERNEL_OK;
    }

    // Intervals and local parameters of every axis' coordinates.
    int64_t located = 0;
    for (int32_t j = 0; j < g.dims; ++j) {
        located += n[j];
    }
    char* where = static_cast<char*>(scratch_alloc(static_cast<size_t>(located) * 12));
    if (where == nullptr) {
        return KERNEL_NO_MEMORY;
    }
    double* u[kGridMaxDims];
    int32_t* k[kGridMaxDims];
    LocateGrid grid[kGridMaxDims];
    {
        double* ub = reinterpret_cast<double*>(where);
        int32_t* kb = reinterpret_cast<int32_t*>(where + 8 * located);
        for (int32_t j = 0; j < g.dims; ++j) {
            u[j] = ub;
            k[j] = kb;
            ub += n[j];
            kb += n[j];
            grid[j] = locate_grid(g.tmin[j], g.tmax[j], g.npts[j]);
            locate_axis(grid[j], axes[j], n[j], u[j], k[j]);
        }
    }

    // Two arrays for the intermediate passes, used alternately.
    double size[2] = {0.0, 0.0};
    for (int32_t j = 0; j + 1 < g.dims; ++j) {
        const double e = pass_elements(g, n, j);
        size[j % 2] = e > size[j % 2] ? e : size[j % 2];
    }
    double* buffer[2] = {nullptr, nullptr};
    for (int32_t b = 0; b < 2; ++b) {
        if (size[b] > 0.0) {
            buffer[b] = static_cast<double*>(scratch_alloc(static_cast<size_t>(size[b]) * sizeof(double)));
            if (buffer[b] == nullptr) {
                scratch_free(buffer[0]);
                scratch_free(where);
                return KERNEL_NO_MEMORY;
            }
        }
    }

    double scale = 1.0;
    for (int32_t j = 0; j < g.dims; ++j) {
        scale = scale * derivative_scale(grid[j].h, dt[j]);
    }
    const void* in = ctrlpts.data;
    bool in_single = ctrlpts.single;
    int64_t inner = g.valdim;
    for (int32_t j = 0; j < g.dims; ++j) {
        Pass p{};
        p.inner = inner;
        p.ncp = g.npts[j];
        p.n = n[j];
        p.outer = 1;
        for (int32_t l = j + 1; l < g.dims; ++l) {
            p.outer *= g.npts[l];
        }
        p.k = k[j];
        p.u = u[j];
        p.last = grid[j].last;
        p.dt = dt[j];
        p.in = in;
        p.in_single = in_single;
        const bool last_pass = j + 1 == g.dims;
        p.out = last_pass ? nullptr : buffer[j % 2];
        p.scale = scale;
        p.dst = out;
        p.valdim = g.valdim;
        // The last pass into one interleaved array writes whole slices, so
        // that each thread fills its part of the output front to back.
        const bool direct = last_pass && out.components == nullptr && out.point_stride == g.valdim;
        p.tile = direct || inner < kTile ? inner : kTile;
        p.tiles = (inner + p.tile - 1) / p.tile;
        p.ranges = (n[j] + kRange - 1) / kRange;
        p.units = p.tiles * p.ranges * p.outer;
        version.run_pass(p);
        in = p.out;
        in_single = false;
        inner *= n[j];
    }

    scratch_free(buffer[1]);
    scratch_free(buffer[0]);
    scratch_free(where);
    return KERNEL_OK;
}

int32_t grid_gradient_axes(const GridParams& g, RealData ctrlpts, const RealData* axes,
                           const int32_t* n, RealOut jacobian, RealOut det, int32_t isa)
{
    if (g.dims == 1) {
        return grid_gradient_points(g, ctrlpts, axes[0], n[0], jacobian, det, isa);
    }
    const int64_t points = count_of(n, g.dims);
    const int64_t valdim = g.valdim;
    if (points == 0 || valdim <= 0) {
        return KERNEL_OK;
    }
    const int64_t per_point = valdim * g.dims;
    // The determinant is formed from the double Jacobian: single outputs
    // get it from a double copy.
    const bool copy = det.data != nullptr && jacobian.single;
    double* jac = copy ? static_cast<double*>(scratch_alloc(static_cast<size_t>(per_point * points) * sizeof(double)))
                       : nullptr;
    if (copy && jac == nullptr) {
        return KERNEL_NO_MEMORY;
    }
    const bool single = jacobian.single && !copy;
    for (int32_t j = 0; j < g.dims; ++j) {
        int32_t dt[kGridMaxDims] = {0, 0, 0, 0};
        dt[j] = 1;
        void* column = copy ? static_cast<void*>(jac + valdim * j)
                       : single ? static_cast<void*>(static_cast<float*>(jacobian.data) + valdim * j)
                                : static_cast<void*>(static_cast<double*>(jacobian.data) + valdim * j);
        const GridOut out{column, nullptr, per_point, single};
        const int32_t status = grid_eval_axes(g, ctrlpts, axes, n, dt, out, isa);
        if (status != KERNEL_OK) {
            scratch_free(jac);
            return status;
        }
    }
    if (det.data != nullptr) {
        const double* source = copy ? jac : static_cast<const double*>(jacobian.data);
        grid_det_all(source, g.dims, points, jacobian, det, copy);
    }
    scratch_free(jac);
    return KERNEL_OK;
}
