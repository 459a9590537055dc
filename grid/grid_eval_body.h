// The grid evaluation's per-point loops, compiled once per instruction-set
// version through core/isa_versions.h. No include guard on purpose.

#include "grid/grid_points.h"
#include "grid/grid_vector.h"

// Element offset of point i's first control point, or -1 when some
// coordinate has no interval.
inline int64_t first_point(const EvalPass& e, int32_t (*k)[kBlock], int32_t i)
{
    int64_t base = 0;
    for (int32_t j = 0; j < e.dims; ++j) {
        const int32_t kj = k[j][i];
        if (kj < 0 || kj > e.axis[j].last) {
            return -1;
        }
        base += static_cast<int64_t>(kj) * e.stride[j];
    }
    return base;
}

// The weights of the runs: the product of axes 1 ... d-1's weights in axis
// order, w[j] the weights of axis j.
inline void run_weights(int32_t dims, const BasisWeights* const* w, int32_t i, double* W)
{
    switch (dims) {
    case 1: W[0] = 1.0; break;
    case 2:
        for (int32_t a = 0; a < 4; ++a) W[a] = w[1][i].w[a];
        break;
    case 3:
        for (int32_t b = 0; b < 4; ++b)
            for (int32_t a = 0; a < 4; ++a) W[a + 4 * b] = w[1][i].w[a] * w[2][i].w[b];
        break;
    default:
        for (int32_t c = 0; c < 4; ++c)
            for (int32_t b = 0; b < 4; ++b)
                for (int32_t a = 0; a < 4; ++a)
                    W[a + 4 * b + 16 * c] = (w[1][i].w[a] * w[2][i].w[b]) * w[3][i].w[c];
        break;
    }
}

// part[a * VC + c] = sum over the runs of W[r] * P(c0 + c of control point a
// of run r), started at +0, runs in order. VC components from c0; Whole:
// they are all valdim components.
template <int VC, bool Whole, class C>
inline void sum_runs(const EvalPass& e, const C* p, int64_t c0, int64_t nc, const double* W,
                     double* part)
{
    const int64_t valdim = e.valdim;
    const int32_t runs = e.runs;
    for (int32_t x = 0; x < 4 * VC; ++x) {
        part[x] = 0.0;
    }
    if (Whole) {
        // The run's 4 x valdim elements are contiguous, each its own sum:
        // vectors of the version's width. (Left to itself the compiler vectorizes
        // across the runs instead, as in-order reductions that add one lane
        // at a time.)
        constexpr int NV = 4 * VC / kLanes;
        GridVec acc[NV];
        for (int32_t v = 0; v < NV; ++v) {
            splat(acc[v], 0.0);
        }
        for (int32_t r = 0; r < runs; ++r) {
            const C* q = p + e.run[r];
            GridVec wv;
            splat(wv, W[r]);
            for (int32_t v = 0; v < NV; ++v) {
                GridVec x;
                load_lanes(x, q + kLanes * v);
                acc[v] = acc[v] + wv * x;
            }
        }
        std::memcpy(part, acc, sizeof acc);
        return;
    }
    for (int32_t r = 0; r < runs; ++r) {
        const C* q = p + e.run[r] + c0;
        const double wr = W[r];
        for (int32_t a = 0; a < 4; ++a) {
            for (int64_t c = 0; c < nc; ++c) {
                part[a * VC + c] = part[a * VC + c] + wr * static_cast<double>(q[a * valdim + c]);
            }
        }
    }
}

// s * (((0 + w0 x0) + w1 x1) + w2 x2) + w3 x3): axis 0 last, the scale once.
inline double combine(const BasisWeights& w0, double x0, double x1, double x2, double x3, double s)
{
    double acc = 0.0;
    acc = acc + w0.w[0] * x0;
    acc = acc + w0.w[1] * x1;
    acc = acc + w0.w[2] * x2;
    acc = acc + w0.w[3] * x3;
    return acc * s;
}

// Values of NP points for a valdim V and a dimension D fixed at compile
// time: for each point the arithmetic of run_weights, sum_runs and combine,
// operation for operation, with the run weights formed in registers and
// the run count known, so that nothing but the products and sums is left
// in the loop. The points' sums are interleaved: each is a chain of
// dependent additions, and two chains keep the adders busy where one
// waits on the latency of the last addition.
template <int V, int D, int NP, class C>
inline void point_values(const EvalPass& e, const C* const* p, const BasisWeights* const* w, const int32_t* at,
                         double (*val)[V > 0 ? V : 1])
{
    constexpr int kV = V > 0 ? V : 1;
    constexpr int kD = D > 1 ? D : 2;
    constexpr int kRuns = kD == 2 ? 4 : (kD == 3 ? 16 : 64);
    double W[NP][kRuns];
    for (int32_t n = 0; n < NP; ++n) {
        const int32_t i = at[n];
        if (kD == 2) {
            for (int32_t a = 0; a < 4; ++a) W[n][a] = w[1][i].w[a];
        } else if (kD == 3) {
            for (int32_t b = 0; b < 4; ++b)
                for (int32_t a = 0; a < 4; ++a) W[n][a + 4 * b] = w[1][i].w[a] * w[2][i].w[b];
        } else {
            for (int32_t c = 0; c < 4; ++c)
                for (int32_t b = 0; b < 4; ++b)
                    for (int32_t a = 0; a < 4; ++a)
                        W[n][(a + 4 * b) + 16 * c] = (w[1][i].w[a] * w[2][i].w[b]) * w[3][i].w[c];
        }
    }
    constexpr int NV = 4 * kV / kLanes;
    GridVec acc[NP][NV];
    for (int32_t n = 0; n < NP; ++n) {
        for (int32_t v = 0; v < NV; ++v) {
            splat(acc[n][v], 0.0);
        }
    }
    for (int32_t r = 0; r < kRuns; ++r) {
        const int64_t offset = e.run[r];
        for (int32_t n = 0; n < NP; ++n) {
            const C* q = p[n] + offset;
            GridVec wv;
            splat(wv, W[n][r]);
            for (int32_t v = 0; v < NV; ++v) {
                GridVec x;
                load_lanes(x, q + kLanes * v);
                acc[n][v] = acc[n][v] + wv * x;
            }
        }
    }
    for (int32_t n = 0; n < NP; ++n) {
        double part[4 * kV];
        std::memcpy(part, acc[n], sizeof acc[n]);
        const BasisWeights& w0 = w[0][at[n]];
        for (int32_t c = 0; c < kV; ++c) {
            val[n][c] = combine(w0, part[c], part[kV + c], part[2 * kV + c], part[3 * kV + c], e.scale);
        }
    }
}

// Components per pass of the general valdim.
constexpr int32_t kChunk = 4;

// Values of one point whose first control point is p: V is valdim when it
// is fixed at compile time, 0 for any other (taken kChunk at a time).
template <int V, class C, class Out>
inline void eval_point(const EvalPass& e, const C* p, const BasisWeights& w0, const double* W,
                       const Out& out, int64_t i)
{
    const int64_t valdim = V > 0 ? V : e.valdim;
    constexpr int VC = V > 0 ? V : kChunk;
    for (int64_t c0 = 0; c0 < valdim; c0 += VC) {
        const int64_t nc = valdim - c0 < VC ? valdim - c0 : VC;
        if (e.dims == 1) {
            for (int64_t c = 0; c < nc; ++c) {
                const int64_t x = c0 + c;
                out.set(i, x, combine(w0, static_cast<double>(p[x]), static_cast<double>(p[valdim + x]),
                                      static_cast<double>(p[2 * valdim + x]),
                                      static_cast<double>(p[3 * valdim + x]), e.scale));
            }
            continue;
        }
        double part[4 * VC];
        sum_runs<VC, (V > 0)>(e, p, c0, nc, W, part);
        for (int64_t c = 0; c < nc; ++c) {
            out.set(i, c0 + c, combine(w0, part[c], part[VC + c], part[2 * VC + c], part[3 * VC + c], e.scale));
        }
    }
}

// Points are random, their control points far apart in a table larger
// than the second-level cache: the control points of the point kAhead
// places on are asked for while this one is summed, so that many misses
// are in flight at once instead of the few the processor finds itself.
// The first line of each run only: the rest of a run is the next line,
// which the processor fetches with it, and a hint per line cost more in
// issued instructions than it saved on a control grid in the last-level
// cache (measured on 35^3 x 3, random points).
constexpr int32_t kAhead = 4;

template <class C>
inline void prefetch_runs(const EvalPass& e, const C* ctrl, int64_t base)
{
    if (base < 0) {
        return;
    }
    for (int32_t r = 0; r < e.runs; ++r) {
        QUVO_PREFETCH(ctrl + (base + e.run[r]));
    }
}

// D is the dimension when fixed at compile time (with V), else 0.
template <int V, int D, class C, class Out>
void eval_block(const EvalPass& e, const Out& out, int32_t i0, int32_t count)
{
    int32_t k[kGridMaxDims][kBlock];
    double u[kGridMaxDims][kBlock];
    BasisWeights w[kGridMaxDims][kBlock];
    const BasisWeights* wa[kGridMaxDims] = {w[0], w[1], w[2], w[3]};
    const C* const ctrl = static_cast<const C*>(e.ctrl);
    const int64_t valdim = V > 0 ? V : e.valdim;

    if (e.domain) {
        locate_points<kBlock>(e.axis, e.dims, RealData{e.points, e.points_single}, i0, count, true, k, u);
        for (int32_t j = 0; j < e.dims; ++j) {
            weigh_axis(e.dt[j], u[j], count, w[j]);
        }
    }
    int64_t base[kBlock];
    for (int32_t i = 0; i < count; ++i) {
        base[i] = e.domain ? first_point(e, k, i) : -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int64_t at = static_cast<int64_t>(i0) + i;
        if (i + kAhead < count) {
            prefetch_runs(e, ctrl, base[i + kAhead]);
        }
        if (base[i] < 0) {
            // No control points for this point: never read past ctrlpts.
            for (int64_t c = 0; c < valdim; ++c) {
                out.set(at, c, NAN);
            }
            continue;
        }
        if (V > 0 && D > 1) {
            double val[2][V > 0 ? V : 1];
            if (i + 1 < count && base[i + 1] >= 0) {
                // This point and the next together.
                if (i + 1 + kAhead < count) {
                    prefetch_runs(e, ctrl, base[i + 1 + kAhead]);
                }
                const C* p[2] = {ctrl + base[i], ctrl + base[i + 1]};
                const int32_t pair[2] = {i, i + 1};
                point_values<V, D, 2>(e, p, wa, pair, val);
                for (int32_t c = 0; c < V; ++c) {
                    out.set(at, c, val[0][c]);
                }
                for (int32_t c = 0; c < V; ++c) {
                    out.set(at + 1, c, val[1][c]);
                }
                ++i;
                continue;
            }
            const C* p[1] = {ctrl + base[i]};
            point_values<V, D, 1>(e, p, wa, &i, val);
            for (int32_t c = 0; c < V; ++c) {
                out.set(at, c, val[0][c]);
            }
            continue;
        }
        double W[kMaxRuns];
        run_weights(e.dims, wa, i, W);
        eval_point<V>(e, ctrl + base[i], w[0][i], W, out, at);
    }
}

template <class Body>
void for_blocks(int32_t m, const Body& body)
{
    const int32_t blocks = m / kBlock + (m % kBlock != 0 ? 1 : 0);
    if (!site_team_pays(m)) {
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t i0 = b * kBlock;
            body(i0, m - i0 < kBlock ? m - i0 : kBlock);
        }
        return;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, kSiteChunk / kBlock)
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t i0 = b * kBlock;
        body(i0, m - i0 < kBlock ? m - i0 : kBlock);
    }
}

template <int V, int D, class C, class Out>
void eval_points_in(const EvalPass& e, const Out& out)
{
    for_blocks(e.m, [&e, &out](int32_t i0, int32_t count) { eval_block<V, D, C>(e, out, i0, count); });
}

template <int V, class C, class Out>
void eval_points_as(const EvalPass& e, const Out& out)
{
    switch (V > 0 ? e.dims : 0) {
    case 2: eval_points_in<V, 2, C>(e, out); break;
    case 3: eval_points_in<V, 3, C>(e, out); break;
    case 4: eval_points_in<V, 4, C>(e, out); break;
    default: eval_points_in<V, 0, C>(e, out); break;
    }
}

template <class C, class Out>
void eval_points_layout(const EvalPass& e, const Out& out)
{
    switch (e.valdim) {
    case 1: eval_points_as<1, C>(e, out); break;
    case 2: eval_points_as<2, C>(e, out); break;
    case 3: eval_points_as<3, C>(e, out); break;
    default: eval_points_as<0, C>(e, out); break;
    }
}

template <class C>
void eval_points_typed(const EvalPass& e, const GridOut& out)
{
    if (out.components != nullptr) {
        eval_points_layout<C>(e, PerComponent<C>{reinterpret_cast<C* const*>(out.components)});
    } else {
        eval_points_layout<C>(e, Interleaved<C>{static_cast<C*>(out.values), out.point_stride});
    }
}

void eval_all(const EvalPass& e, const GridOut& out, bool single)
{
    if (single) {
        eval_points_typed<float>(e, out);
    } else {
        eval_points_typed<double>(e, out);
    }
}

// The Jacobian of one point: part j sums the runs with axis j's derivative
// weights (axis 0's enter at the end). store(c, j, value) receives element
// (c, j).
template <int V, class C, class Store>
inline void jacobian_point(const EvalPass& e, const C* p, int32_t i,
                           const BasisWeights* const* w, const BasisWeights* const* dw,
                           const Store& store)
{
    const int64_t valdim = V > 0 ? V : e.valdim;
    constexpr int VC = V > 0 ? V : kChunk;
    const int32_t d = e.dims;
    // W[j][r]: the run weights of part j.
    double W[kGridMaxDims][kMaxRuns];
    const BasisWeights* mix[kGridMaxDims];
    for (int32_t j = 0; j < d; ++j) {
        for (int32_t l = 0; l < d; ++l) {
            mix[l] = (l == j && j > 0) ? dw[l] : w[l];
        }
        run_weights(d, mix, i, W[j]);
    }
    for (int64_t c0 = 0; c0 < valdim; c0 += VC) {
        const int64_t nc = valdim - c0 < VC ? valdim - c0 : VC;
        for (int32_t j = 0; j < d; ++j) {
            const BasisWeights& wj = j == 0 ? dw[0][i] : w[0][i];
            double x[4 * VC];
            if (d == 1) {
                for (int32_t a = 0; a < 4; ++a)
                    for (int64_t c = 0; c < nc; ++c) x[a * VC + c] = static_cast<double>(p[a * valdim + c0 + c]);
            } else {
                sum_runs<VC, (V > 0)>(e, p, c0, nc, W[j], x);
            }
            for (int64_t c = 0; c < nc; ++c) {
                store(c0 + c, j, combine(wj, x[c], x[VC + c], x[2 * VC + c], x[3 * VC + c], e.axis_scale[j]));
            }
        }
    }
}

template <int V, class C, class T>
void gradient_block(const EvalPass& e, T* jac_out, T* det_out, int32_t i0, int32_t count)
{
    int32_t k[kGridMaxDims][kBlock];
    double u[kGridMaxDims][kBlock];
    BasisWeights w[kGridMaxDims][kBlock];
    BasisWeights dw[kGridMaxDims][kBlock];
    const BasisWeights* wa[kGridMaxDims] = {w[0], w[1], w[2], w[3]};
    const BasisWeights* dwa[kGridMaxDims] = {dw[0], dw[1], dw[2], dw[3]};
    const C* const ctrl = static_cast<const C*>(e.ctrl);
    const int64_t valdim = V > 0 ? V : e.valdim;
    const int64_t per_point = valdim * e.dims;

    if (e.domain) {
        locate_points<kBlock>(e.axis, e.dims, RealData{e.points, e.points_single}, i0, count, true, k, u);
        for (int32_t j = 0; j < e.dims; ++j) {
            weigh_axis(0, u[j], count, w[j]);
            weigh_axis(1, u[j], count, dw[j]);
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const int64_t at = static_cast<int64_t>(i0) + i;
        T* dst = jac_out + at * per_point;
        const int64_t base = e.domain ? first_point(e, k, i) : -1;
        if (base < 0) {
            for (int64_t x = 0; x < per_point; ++x) {
                dst[x] = static_cast<T>(NAN);
            }
            if (det_out != nullptr) {
                det_out[at] = static_cast<T>(NAN);
            }
            continue;
        }
        if (det_out != nullptr) {
            // valdim == d <= 4: the determinant is formed from the double
            // Jacobian, whatever the class of the outputs.
            double jac[kGridMaxDims * kGridMaxDims];
            jacobian_point<V>(e, ctrl + base, i, wa, dwa, [=, &jac](int64_t c, int32_t j, double v) {
                jac[c + valdim * j] = v;
                dst[c + valdim * j] = static_cast<T>(v);
            });
            det_out[at] = static_cast<T>(det_identity_plus(jac, e.dims));
        } else {
            jacobian_point<V>(e, ctrl + base, i, wa, dwa, [=](int64_t c, int32_t j, double v) {
                dst[c + valdim * j] = static_cast<T>(v);
            });
        }
    }
}

template <int V, class C, class T>
void gradient_as(const EvalPass& e, T* jac, T* det)
{
    for_blocks(e.m, [&e, jac, det](int32_t i0, int32_t count) {
        gradient_block<V, C, T>(e, jac, det, i0, count);
    });
}

template <class C>
void gradient_typed(const EvalPass& e, RealOut jacobian, RealOut det)
{
    C* jac = static_cast<C*>(jacobian.data);
    C* dt = static_cast<C*>(det.data);
    switch (e.valdim) {
    case 1: gradient_as<1, C, C>(e, jac, dt); break;
    case 2: gradient_as<2, C, C>(e, jac, dt); break;
    case 3: gradient_as<3, C, C>(e, jac, dt); break;
    default: gradient_as<0, C, C>(e, jac, dt); break;
    }
}

void gradient_all(const EvalPass& e, RealOut jacobian, RealOut det, bool single)
{
    if (single) {
        gradient_typed<float>(e, jacobian, det);
    } else {
        gradient_typed<double>(e, jacobian, det);
    }
}
