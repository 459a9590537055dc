// The adjoint's passes, compiled once per instruction-set version through
// core/isa_versions.h. No include guard on purpose.

// Locates batch b's points, records their interval along the last axis and
// counts them per interval; false if one lies outside the domain.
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
            const int32_t q = k[last][i];
            a.last_k[i0 + i] = q;
            count[q] += 1;
        }
    }
    return true;
}

void place_batch(const AdjointPass& a, int32_t b)
{
    uint32_t* cursor = a.counts + static_cast<int64_t>(b) * a.buckets;
    const int32_t end = batch_end(a, b);
    for (int32_t i = b * a.batch; i < end; ++i) {
        a.order[cursor[a.last_k[i]]++] = i;
    }
}

// The stable counting sort of the points by their last-axis interval.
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
    // Interval-major positions, the batches in order inside each interval.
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

// Adds R(c0 ... c0 + nc - 1, i) * W into one run of accumulators g (four
// control points along axis 1, each valdim components from c0), W[p] the
// weight of its control point p.
template <int V>
inline void add_run(double* g, const double* r, const double* W, int64_t valdim, int64_t nc)
{
    constexpr int VC = V > 0 ? V : 1;
    for (int32_t p = 0; p < 4; ++p) {
        for (int64_t c = 0; c < (V > 0 ? VC : nc); ++c) {
            g[p * (V > 0 ? VC : valdim) + c] = g[p * (V > 0 ? VC : valdim) + c] + r[c] * W[p];
        }
    }
}

// Components of the residuals taken together for a general valdim.
constexpr int64_t kChunk = 8;

// The contributions of point i to the slabs s0 ... s1 - 1.
template <int V>
inline void add_point(const AdjointPass& a, int32_t i, int32_t s0, int32_t s1)
{
    const int64_t valdim = V > 0 ? V : a.valdim;
    const int32_t d = a.dims;
    BasisWeights w[kGridMaxDims];
    int32_t k[kGridMaxDims];
    int64_t first = 0;
    for (int32_t j = 0; j < d; ++j) {
        double x;
        gather_coordinate(a.points, d, j, i, 1, &x);
        double u;
        locate_one(a.axis[j], x, u, k[j]);
        basis_d0(u, w[j]);
        if (j + 1 < d) {
            first += static_cast<int64_t>(k[j]) * a.cstride[j];
        }
    }
    const int32_t last = d - 1;
    const int32_t q = k[last];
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
            const float* rf = static_cast<const float*>(a.residuals.data) + (valdim * i + c0);
            for (int64_t c = 0; c < nc; ++c) r[c] = static_cast<double>(rf[c]);
        } else {
            const double* rd = static_cast<const double*>(a.residuals.data) + (valdim * i + c0);
            for (int64_t c = 0; c < nc; ++c) r[c] = rd[c];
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
            for (int32_t run = 0; run < a.runs; ++run) {
                double W[4];
                for (int32_t p = 0; p < 4; ++p) {
                    W[p] = P[p + 4 * run] * wl;
                }
                add_run<V>(a.sums + (valdim * (slab + a.run[run]) + c0), r, W, valdim, nc);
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
    const int32_t q1 = s1 - 1 < a.buckets - 1 ? s1 - 1 : a.buckets - 1;
    for (int64_t at = a.start[q0]; at < a.start[q1 + 1]; ++at) {
        add_point<V>(a, a.order[at], s0, s1);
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
