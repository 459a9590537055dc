// The grid form's passes, compiled once per instruction-set version through
// core/isa_versions.h. No include guard on purpose.

#include "grid/grid_points.h"

// The finished values of tile elements e0 ... e0 + len - 1 of coordinate i
// of the last pass, times the scale, into the destination: element e is
// component e % valdim of point e / valdim + (inner / valdim) * i.
template <class T>
void store_tile(const Pass& p, const double* acc, int64_t e0, int64_t len, int64_t i)
{
    // An element index splits into component and point: with valdim 3, e0 = 1024 gives c = 1 and
    // point 341, because a tile may start in the middle of a point. Each step of i then moves on
    // by plane points, the number of points in one slice.
    const int64_t valdim = p.valdim;
    const int64_t plane = p.inner / valdim;
    int64_t c = e0 % valdim;
    int64_t point = e0 / valdim + plane * i;
    const double scale = p.scale;
    if (p.dst.components != nullptr) {
        T* const* comps = reinterpret_cast<T* const*>(p.dst.components);
        for (int64_t x = 0; x < len; ++x) {
            comps[c][point] = static_cast<T>(acc[x] * scale);
            if (++c == valdim) {
                c = 0;
                ++point;
            }
        }
        return;
    }
    T* values = static_cast<T*>(p.dst.values);
    const int64_t stride = p.dst.point_stride;
    if (stride == valdim) {
        T* to = values + (c + stride * point);
        for (int64_t x = 0; x < len; ++x) {
            to[x] = static_cast<T>(acc[x] * scale);
        }
        return;
    }
    // The stride is wider than valdim here, as when grid_gradient_axes fills one column of the
    // Jacobian, so the elements between two points belong to other columns and stay untouched.
    for (int64_t x = 0; x < len; ++x) {
        values[c + stride * point] = static_cast<T>(acc[x] * scale);
        if (++c == valdim) {
            c = 0;
            ++point;
        }
    }
}

// One unit: coordinates of one range times one tile of one outer index.
// Each slice element is (((0 + w0 a0) + w1 a1) + w2 a2) + w3 a3, NaN for a
// coordinate outside the domain.
template <class In, class T>
void run_unit(const Pass& p, int64_t unit)
{
    // The unit number counts tiles fastest, then ranges, then outer indices. With 3 tiles and 2
    // ranges, unit 10 gives t = 1, rest = 3, r = 1 and o = 1.
    const int64_t tile = p.tile;
    const int64_t t = unit % p.tiles;
    const int64_t rest = unit / p.tiles;
    const int64_t r = rest % p.ranges;
    const int64_t o = rest / p.ranges;
    const int64_t e0 = t * tile;
    // The last tile and the last range may be short: n = 20 gives ranges 0 to 15 and 16 to 19.
    const int64_t len = p.inner - e0 < tile ? p.inner - e0 : tile;
    const int32_t i0 = static_cast<int32_t>(r * kRange);
    const int32_t i1 = p.n - i0 < kRange ? p.n : i0 + kRange;
    BasisWeights w[kRange];
    // Weights are formed for the whole range at once; those of a coordinate outside the domain are
    // never read, as the test on k comes first.
    weigh_axis(p.dt, p.u + i0, i1 - i0, w);
    const In* in = static_cast<const In*>(p.in);
    // The last pass into one interleaved array writes its values in place.
    T* const direct = p.out == nullptr && p.dst.components == nullptr && p.dst.point_stride == p.valdim
                          ? static_cast<T*>(p.dst.values)
                          : nullptr;
    // Room for one tile is enough only because grid_eval_axes caps the tile at kTile outside the
    // direct form. A direct tile is the whole slice and may be longer, so it must not pass through
    // acc.
    double acc[kTile];
    for (int32_t i = i0; i < i1; ++i) {
        const int32_t k = p.k[i];
        if (direct != nullptr) {
            // The last pass has no axes after it, so outer is 1, o is 0 and neither index needs an
            // outer term.
            T* to = direct + (e0 + p.inner * i);
            if (k < 0 || k > p.last) {
                for (int64_t x = 0; x < len; ++x) {
                    to[x] = static_cast<T>(NAN);
                }
                continue;
            }
            const BasisWeights& wi = w[i - i0];
            const double w0 = wi.w[0], w1 = wi.w[1], w2 = wi.w[2], w3 = wi.w[3];
            const double scale = p.scale;
            const In* a0 = in + (p.inner * k + e0);
            const In* a1 = a0 + p.inner;
            const In* a2 = a1 + p.inner;
            const In* a3 = a2 + p.inner;
            for (int64_t x = 0; x < len; ++x) {
                double s = 0.0;
                s = s + w0 * static_cast<double>(a0[x]);
                s = s + w1 * static_cast<double>(a1[x]);
                s = s + w2 * static_cast<double>(a2[x]);
                s = s + w3 * static_cast<double>(a3[x]);
                // The scale is applied in double, before the value is rounded to T.
                to[x] = static_cast<T>(s * scale);
            }
            continue;
        }
        // Outer index o skips o whole blocks of n slices in the output, and of ncp slices in the
        // input below.
        double* to = p.out != nullptr ? p.out + (p.inner * (i + static_cast<int64_t>(p.n) * o) + e0) : acc;
        if (k < 0 || k > p.last) {
            for (int64_t x = 0; x < len; ++x) {
                // NaN written by an intermediate pass reaches every point of this coordinate,
                // since a later weight of zero times NaN is still NaN.
                to[x] = NAN;
            }
        } else {
            const BasisWeights& wi = w[i - i0];
            const double w0 = wi.w[0], w1 = wi.w[1], w2 = wi.w[2], w3 = wi.w[3];
            const In* a0 = in + (p.inner * (k + static_cast<int64_t>(p.ncp) * o) + e0);
            const In* a1 = a0 + p.inner;
            const In* a2 = a1 + p.inner;
            const In* a3 = a2 + p.inner;
            for (int64_t x = 0; x < len; ++x) {
                double s = 0.0;
                s = s + w0 * static_cast<double>(a0[x]);
                s = s + w1 * static_cast<double>(a1[x]);
                s = s + w2 * static_cast<double>(a2[x]);
                s = s + w3 * static_cast<double>(a3[x]);
                // The sum stays unscaled: the scale is the product over all axes and is applied
                // once, in the last pass.
                to[x] = s;
            }
        }
        if (p.out == nullptr) {
            store_tile<T>(p, acc, e0, len, i);
        }
    }
}

template <class In, class T>
void run_units(const Pass& p)
{
    const int64_t per_unit = p.tile * kRange;
    // Small tiles are handed out in groups: a tile of 12 elements makes 192 per unit and a chunk
    // of 85, a full tile of 1024 makes 16384 and a chunk of 1.
    const int64_t chunk = per_unit >= kUnitWork ? 1 : kUnitWork / per_unit;
    // Up to 65536 elements the calling thread does the pass alone. Otherwise units may run in any
    // order, as each writes its own tile and range.
    if (p.units * per_unit <= 4 * kUnitWork) {
        for (int64_t unit = 0; unit < p.units; ++unit) {
            run_unit<In, T>(p, unit);
        }
        return;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, chunk)
    for (int64_t unit = 0; unit < p.units; ++unit) {
        run_unit<In, T>(p, unit);
    }
}

void run_pass(const Pass& p)
{
    // Intermediate arrays are double whatever the destination holds, so only the last pass can
    // write single, and only the first can read it.
    const bool out_single = p.out == nullptr && p.dst.single;
    if (p.in_single) {
        out_single ? run_units<float, float>(p) : run_units<float, double>(p);
    } else {
        out_single ? run_units<double, float>(p) : run_units<double, double>(p);
    }
}

// Every value NaN: a spline with an axis without intervals.
template <class T>
void fill_nan_as(const GridOut& out, int64_t valdim, int64_t points)
{
    const auto one = [&out, valdim](int64_t i) {
        for (int64_t c = 0; c < valdim; ++c) {
            if (out.components != nullptr) {
                reinterpret_cast<T* const*>(out.components)[c][i] = static_cast<T>(NAN);
            } else {
                static_cast<T*>(out.values)[c + out.point_stride * i] = static_cast<T>(NAN);
            }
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

void fill_nan(const GridOut& out, int64_t valdim, int64_t points)
{
    if (out.single) {
        fill_nan_as<float>(out, valdim, points);
    } else {
        fill_nan_as<double>(out, valdim, points);
    }
}
