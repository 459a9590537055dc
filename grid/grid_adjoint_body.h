// The adjoint's passes, compiled once per instruction-set version through
// core/isa_versions.h. No include guard on purpose.

#include "grid/grid_points.h"
#include "grid/grid_vector.h"

// Locates batch b's points, records their bucket (interval along the last
// axis, then along the axis before) and counts them per bucket; false if
// one lies outside the domain.
bool count_batch(AdjointPass& a, int32_t b)
{
    uint32_t* count = a.counts + static_cast<int64_t>(b) * a.buckets;
    for (int32_t q = 0; q < a.buckets; ++q) {
        count[q] = 0;
    }
    int32_t k[kGridMaxDims][kBlock];
    double u[kGridMaxDims][kBlock];
    const int32_t last = a.dims - 1;
    const int32_t end = batch_end(a, b);
    for (int64_t i0 = static_cast<int64_t>(b) * a.batch; i0 < end; i0 += kBlock) {
        const int32_t len = static_cast<int32_t>(end - i0 < kBlock ? end - i0 : kBlock);
        locate_points<kBlock>(a.axis, a.dims, a.points, i0, len, false, k, u);
        for (int32_t i = 0; i < len; ++i) {
            if (!point_inside<kBlock>(a.axis, a.dims, k, i)) {
                return false;
            }
            const int32_t q = last > 0 ? k[last][i] * a.sub + (k[last - 1][i] >> a.sub_shift) : k[last][i];
            a.last_k[i0 + i] = q;
            count[q] += 1;
        }
    }
    return true;
}

// Copies batch b's coordinates and residuals to their sorted positions.
template <class P, class R>
void place_batch_as(const AdjointPass& a, int32_t b)
{
    uint32_t* cursor = a.counts + static_cast<int64_t>(b) * a.buckets;
    const int64_t d = a.dims;
    const int64_t valdim = a.valdim;
    const P* x = static_cast<const P*>(a.points.data);
    const R* r = static_cast<const R*>(a.residuals.data);
    P* xs = static_cast<P*>(const_cast<void*>(a.sorted_points.data));
    R* rs = static_cast<R*>(const_cast<void*>(a.sorted_residuals.data));
    const int32_t end = batch_end(a, b);
    for (int32_t i = b * a.batch; i < end; ++i) {
        const int64_t to = cursor[a.last_k[i]]++;
        for (int64_t j = 0; j < d; ++j) {
            xs[to * d + j] = x[i * d + j];
        }
        for (int64_t c = 0; c < valdim; ++c) {
            rs[to * valdim + c] = r[i * valdim + c];
        }
    }
}

void place_batch(const AdjointPass& a, int32_t b)
{
    if (a.points.single) {
        a.residuals.single ? place_batch_as<float, float>(a, b) : place_batch_as<float, double>(a, b);
    } else {
        a.residuals.single ? place_batch_as<double, float>(a, b) : place_batch_as<double, double>(a, b);
    }
}

// The stable counting sort of the points by their bucket.
bool sort_points(AdjointPass& a, bool team)
{
    int outside = 0;
    if (!team) {
        for (int32_t b = 0; b < a.batches && outside == 0; ++b) {
            outside |= count_batch(a, b) ? 0 : 1;
        }
    } else {
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1) reduction(| : outside)
        for (int32_t b = 0; b < a.batches; ++b) {
            outside |= count_batch(a, b) ? 0 : 1;
        }
    }
    if (outside != 0) {
        return false;
    }
    // Bucket-major positions, the batches in order inside each bucket.
    int64_t position = 0;
    for (int32_t q = 0; q < a.buckets; ++q) {
        a.start[q] = position;
        for (int32_t b = 0; b < a.batches; ++b) {
            uint32_t& c = a.counts[static_cast<int64_t>(b) * a.buckets + q];
            const uint32_t mine = c;
            c = static_cast<uint32_t>(position);
            position += mine;
        }
    }
    a.start[a.buckets] = position;
    if (!team) {
        for (int32_t b = 0; b < a.batches; ++b) {
            place_batch(a, b);
        }
    } else {
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1)
        for (int32_t b = 0; b < a.batches; ++b) {
            place_batch(a, b);
        }
    }
    return true;
}

// A fixed valdim V whose 4V accumulators of a run fill whole vectors: lane
// x = p V + c of a run belongs to component c of control point p.
template <int V>
struct RunLanes {
    static constexpr bool kVector = V > 0 && (4 * V) % kLanes == 0;
    static constexpr int kCount = kVector ? 4 * V / kLanes : 1;
};

// g[p * valdim + c] += r[c] * (P[p] * wl) for the four control points p of a
// run and components c < nc: the general valdim, one lane at a time.
inline void add_run_scalar(double* g, const double* r, const double* P, double wl, int64_t valdim,
                           int64_t nc)
{
    for (int32_t p = 0; p < 4; ++p) {
        const double W = P[p] * wl;
        for (int64_t c = 0; c < nc; ++c) {
            g[p * valdim + c] = g[p * valdim + c] + r[c] * W;
        }
    }
}

// Components of the residuals taken together for a general valdim.
constexpr int64_t kChunk = 8;

// Located and weighed points of one interval, a block at a time.
struct PointBlock {
    int32_t k[kGridMaxDims][kBlock];
    double u[kGridMaxDims][kBlock];
    BasisWeights w[kGridMaxDims][kBlock];
};

// Points at ... at + count - 1 of the sorted order, located and weighed on
// every axis in loops that vectorize (out of line: see QUVO_NOINLINE).
QUVO_NOINLINE void weigh_points(const AdjointPass& a, int64_t at, int32_t count, PointBlock& b)
{
    double x[kBlock];
    for (int32_t j = 0; j < a.dims; ++j) {
        gather_coordinate(a.sorted_points, a.dims, j, at, count, x);
        locate_run(a.axis[j], x, count, b.u[j], b.k[j]);
        weigh_axis(0, b.u[j], count, b.w[j]);
    }
}

// The contributions of sorted point i (entry e of its weighed block) to
// the slabs s0 ... s1 - 1.
template <int V>
inline void add_point(const AdjointPass& a, const PointBlock& b, int64_t i, int32_t e, int32_t s0,
                      int32_t s1)
{
    const int64_t valdim = V > 0 ? V : a.valdim;
    const int32_t d = a.dims;
    BasisWeights w[kGridMaxDims];
    int64_t first = 0;
    for (int32_t j = 0; j < d; ++j) {
        w[j] = b.w[j][e];
        if (j + 1 < d) {
            first += static_cast<int64_t>(b.k[j][e]) * a.cstride[j];
        }
    }
    const int32_t last = d - 1;
    const int32_t q = b.k[last][e];
    // P[p + 4 r]: the product of the weights of axes 1 ... d-1 in axis
    // order for control point p of run r; the last axis' weight multiplies
    // it last, as in the collocation matrix.
    double P[4 * kMaxRuns];
    for (int32_t p = 0; p < 4; ++p) {
        P[p] = w[0].w[p];
    }
    int32_t n = 4;
    for (int32_t j = 1; j < last; ++j) {
        for (int32_t t = 3; t >= 0; --t) {
            const double wj = w[j].w[t];
            for (int32_t e = 0; e < n; ++e) {
                P[e + n * t] = P[e] * wj;
            }
        }
        n *= 4;
    }
    constexpr int64_t step = V > 0 ? V : kChunk;
    for (int64_t c0 = 0; c0 < valdim; c0 += step) {
        const int64_t nc = valdim - c0 < step ? valdim - c0 : step;
        double r[step];
        if (a.residuals.single) {
            const float* rf = static_cast<const float*>(a.sorted_residuals.data) + (valdim * i + c0);
            for (int64_t c = 0; c < nc; ++c) r[c] = static_cast<double>(rf[c]);
        } else {
            const double* rd = static_cast<const double*>(a.sorted_residuals.data) + (valdim * i + c0);
            for (int64_t c = 0; c < nc; ++c) r[c] = rd[c];
        }
        constexpr int NV = RunLanes<V>::kCount;
        // Lane patterns of the runs: rv[n] holds r[x % V] and pv[run][n]
        // P[x / V + 4 run] for the lanes x of vector n; a lane's weight is
        // then its P times the last axis' weight, the scalar product.
        GridVec rv[NV];
        GridVec pv[kMaxRuns][NV];
        if (RunLanes<V>::kVector) {
            double lanes[kLanes];
            for (int32_t n = 0; n < NV; ++n) {
                for (int32_t l = 0; l < kLanes; ++l) {
                    lanes[l] = r[(n * kLanes + l) % (V > 0 ? V : 1)];
                }
                rv[n] = lanes_of(lanes);
            }
            // Axis 1's weights in lane pattern, then multiplied by the other
            // axes' weights in axis order: lane for lane the products of P.
            for (int32_t n = 0; n < NV; ++n) {
                for (int32_t l = 0; l < kLanes; ++l) {
                    lanes[l] = w[0].w[(n * kLanes + l) / (V > 0 ? V : 1)];
                }
                pv[0][n] = lanes_of(lanes);
            }
            int32_t filled = 1;
            for (int32_t j = 1; j < last; ++j) {
                for (int32_t t = 3; t >= 0; --t) {
                    GridVec f;
                    splat(f, w[j].w[t]);
                    for (int32_t run = 0; run < filled; ++run) {
                        for (int32_t n = 0; n < NV; ++n) {
                            pv[run + filled * t][n] = pv[run][n] * f;
                        }
                    }
                }
                filled *= 4;
            }
        }
        for (int32_t t = 0; t < 4; ++t) {
            const int32_t s = q + t;
            if (s < s0 || s >= s1) continue;
            if (d == 1) {
                // The slab is one control point; its weight the only factor.
                double* g = a.sums + (valdim * s + c0);
                for (int64_t c = 0; c < nc; ++c) {
                    g[c] = g[c] + r[c] * w[0].w[t];
                }
                continue;
            }
            const double wl = w[last].w[t];
            const int64_t slab = first + static_cast<int64_t>(s) * a.slab;
            if (!RunLanes<V>::kVector) {
                for (int32_t run = 0; run < a.runs; ++run) {
                    add_run_scalar(a.sums + (valdim * (slab + a.run[run]) + c0), r, P + 4 * run, wl, valdim, nc);
                }
                continue;
            }
            GridVec wv;
            splat(wv, wl);
            for (int32_t run = 0; run < a.runs; ++run) {
                double* g = a.sums + valdim * (slab + a.run[run]);
                for (int32_t n = 0; n < NV; ++n) {
                    GridVec acc;
                    std::memcpy(&acc, g + n * kLanes, sizeof acc);
                    acc = acc + rv[n] * (pv[run][n] * wv);
                    std::memcpy(g + n * kLanes, &acc, sizeof acc);
                }
            }
        }
    }
}

// add_point for a valdim V whose run fills whole vectors and a dimension D
// of 2 or 3, both fixed at compile time: the same operations, with the
// lane patterns of the residuals and of the weights of every run held in
// registers instead of arrays.
template <int V, int D>
inline void add_point_fixed(const AdjointPass& a, const PointBlock& b, int64_t i, int32_t e, int32_t s0,
                            int32_t s1)
{
    constexpr int kV = V > 0 ? V : 1;
    constexpr int NV = 4 * kV / kLanes;
    constexpr int kRuns = D == 3 ? 4 : 1;
    constexpr int last = D - 1;
    const int64_t first = D == 3 ? static_cast<int64_t>(b.k[0][e]) * a.cstride[0] +
                                       static_cast<int64_t>(b.k[1][e]) * a.cstride[1]
                                 : static_cast<int64_t>(b.k[0][e]) * a.cstride[0];
    const int32_t q = b.k[last][e];
    double r[kV];
    if (a.residuals.single) {
        const float* rf = static_cast<const float*>(a.sorted_residuals.data) + kV * i;
        for (int32_t c = 0; c < kV; ++c) r[c] = static_cast<double>(rf[c]);
    } else {
        const double* rd = static_cast<const double*>(a.sorted_residuals.data) + kV * i;
        for (int32_t c = 0; c < kV; ++c) r[c] = rd[c];
    }
    GridVec rv[NV];
    GridVec pv[kRuns][NV];
    for (int32_t n = 0; n < NV; ++n) {
        double lanes[kLanes];
        for (int32_t l = 0; l < kLanes; ++l) lanes[l] = r[(n * kLanes + l) % kV];
        rv[n] = lanes_of(lanes);
        for (int32_t l = 0; l < kLanes; ++l) lanes[l] = b.w[0][e].w[(n * kLanes + l) / kV];
        pv[0][n] = lanes_of(lanes);
    }
    // Axis 2's weights, the last run first: run 0 is overwritten last.
    for (int32_t t = kRuns - 1; D == 3 && t >= 0; --t) {
        GridVec f;
        splat(f, b.w[1][e].w[t]);
        for (int32_t n = 0; n < NV; ++n) {
            pv[t][n] = pv[0][n] * f;
        }
    }
    for (int32_t t = 0; t < 4; ++t) {
        const int32_t s = q + t;
        if (s < s0 || s >= s1) continue;
        GridVec wv;
        splat(wv, b.w[last][e].w[t]);
        const int64_t slab = first + static_cast<int64_t>(s) * a.slab;
        for (int32_t run = 0; run < kRuns; ++run) {
            double* g = a.sums + kV * (slab + a.run[run]);
            for (int32_t n = 0; n < NV; ++n) {
                GridVec acc;
                std::memcpy(&acc, g + n * kLanes, sizeof acc);
                acc = acc + rv[n] * (pv[run][n] * wv);
                std::memcpy(g + n * kLanes, &acc, sizeof acc);
            }
        }
    }
}

template <int V>
void sum_region(const AdjointPass& a, int32_t region)
{
    const int32_t s0 = a.bound[region];
    const int32_t s1 = a.bound[region + 1];
    const int64_t valdim = V > 0 ? V : a.valdim;
    double* own = a.sums + valdim * a.slab * s0;
    const int64_t count = valdim * a.slab * (s1 - s0);
    for (int64_t e = 0; e < count; ++e) {
        own[e] = 0.0;
    }
    const int32_t q0 = s0 - 3 > 0 ? s0 - 3 : 0;
    const int32_t q1 = s1 - 1 < a.intervals - 1 ? s1 - 1 : a.intervals - 1;
    PointBlock b;
    const int64_t end = a.start[(q1 + 1) * a.sub];
    for (int64_t at = a.start[q0 * a.sub]; at < end; at += kBlock) {
        const int32_t len = static_cast<int32_t>(end - at < kBlock ? end - at : kBlock);
        weigh_points(a, at, len, b);
        if (RunLanes<V>::kVector && a.dims == 3) {
            for (int32_t e = 0; e < len; ++e) add_point_fixed<V, 3>(a, b, at + e, e, s0, s1);
        } else if (RunLanes<V>::kVector && a.dims == 2) {
            for (int32_t e = 0; e < len; ++e) add_point_fixed<V, 2>(a, b, at + e, e, s0, s1);
        } else {
            for (int32_t e = 0; e < len; ++e) add_point<V>(a, b, at + e, e, s0, s1);
        }
    }
}

template <int V>
void sum_regions_as(const AdjointPass& a, bool team)
{
    if (!team) {
        for (int32_t region = 0; region < a.regions; ++region) {
            sum_region<V>(a, region);
        }
        return;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1)
    for (int32_t region = 0; region < a.regions; ++region) {
        sum_region<V>(a, region);
    }
}

void sum_regions(const AdjointPass& a, bool team)
{
    switch (a.valdim) {
    case 1: sum_regions_as<1>(a, team); break;
    case 2: sum_regions_as<2>(a, team); break;
    case 3: sum_regions_as<3>(a, team); break;
    default: sum_regions_as<0>(a, team); break;
    }
}
