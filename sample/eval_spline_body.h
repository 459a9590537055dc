// The evaluation's per-site loops, compiled once per instruction-set
// version through core/isa_versions.h. No include guard on purpose.

// Interval and local parameter of the sites i0 ... i0 + count - 1, as
// locate_sites gives them, except that a site of the domain whose quotient
// rounded up to the interval count is moved to the end of the last interval.
void locate_block(const EvalPass& e, int32_t i0, int32_t count, int32_t* k, double* u)
{
    const LocateGrid grid = e.grid;  // a local: the stores below cannot alias it
    const double* t = e.sites + i0;
    locate_run(grid, t, count, u, k);
    for (int32_t j = 0; j < count; ++j) {
        end_last_interval(grid, t[j], k[j], u[j]);
    }
}

// The weighted sums of the sites i0 ... i0 + count - 1. V is valdim when it
// is known at compile time (the common 1 to 3, whose inner loops then
// unroll) and 0 otherwise; the arithmetic of every element is the same.
template <int V, class Out>
void weigh_block(const EvalPass& e, const Out& out, int32_t i0, int32_t count)
{
    // Locals: the output stores could alias the fields of e as far as the
    // compiler knows, and would force them to be read again per element.
    const int64_t valdim = V > 0 ? V : e.valdim;
    const int32_t last = e.grid.last;
    const double* const ctrlpts = e.ctrlpts;
    const double scale = e.scale;
    int32_t k[kBlock];
    double u[kBlock];
    BasisWeights bw[kBlock];

    locate_block(e, i0, count, k, u);
    basis_block(e.dt, u, count, bw);

    for (int32_t j = 0; j < count; ++j) {
        const int64_t i = static_cast<int64_t>(i0) + j;
        if (k[j] < 0 || k[j] > last) {
            // No control points exist for this site; never read past ctrlpts.
            for (int64_t d = 0; d < valdim; ++d) {
                out.at(i, d, valdim) = NAN;
            }
            continue;
        }
        const double* p0 = ctrlpts + static_cast<int64_t>(k[j]) * valdim;
        const double* p1 = p0 + valdim;
        const double* p2 = p1 + valdim;
        const double* p3 = p2 + valdim;
        const BasisWeights& w = bw[j];
        for (int64_t d = 0; d < valdim; ++d) {
            // Start at +0.0 and add the products in order j = 0 ... 3; the
            // scale multiplies the finished sum once.
            double acc = 0.0;
            acc = acc + w.w[0] * p0[d];
            acc = acc + w.w[1] * p1[d];
            acc = acc + w.w[2] * p2[d];
            acc = acc + w.w[3] * p3[d];
            out.at(i, d, valdim) = acc * scale;
        }
    }
}

template <int V, class Out>
void weigh_sites(const EvalPass& e, const Out& out)
{
    const int32_t blocks = e.n / kBlock + (e.n % kBlock != 0 ? 1 : 0);

    if (!site_team_pays(e.n)) {
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t i0 = b * kBlock;
            const int32_t count = e.n - i0 < kBlock ? e.n - i0 : kBlock;
            weigh_block<V>(e, out, i0, count);
        }
        return;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, kSiteChunk / kBlock)
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t i0 = b * kBlock;
        const int32_t count = e.n - i0 < kBlock ? e.n - i0 : kBlock;
        weigh_block<V>(e, out, i0, count);
    }
}

template <class Out>
void weigh_all(const EvalPass& e, const Out& out)
{
    switch (e.valdim) {
    case 1: weigh_sites<1>(e, out); break;
    case 2: weigh_sites<2>(e, out); break;
    case 3: weigh_sites<3>(e, out); break;
    default: weigh_sites<0>(e, out); break;
    }
}
