#include "gridfit/grid_normal.h"

#include <cmath>
#include <cstring>

#include "core/basis.h"
#include "core/locate.h"
#include "core/parallel.h"
#include "core/scratch.h"

// How the sums are kept apart without atomics, and why their bits do not
// depend on the threads. The points are sorted, stably, by their cell of
// the knot grid (counting sort). A point of cell k touches the control
// points k .. k + 3 on every axis. The matrix is accumulated in a box
// layout, one row of 7^d slots per control point p for the partners q >= p
// (column-major order), and row p is written only by the region that owns
// p's slab of the last axis. A region visits the cells of the last-axis
// intervals that touch its slabs in ascending cell order; for each cell it
// sums the cell's points into a 4^d x 4^d block (the rows of its own
// control points only), then adds the block into the box rows. Every entry
// is therefore a sum over the same cells in the same order, each cell's
// term summed over the same points in the same order, however the slabs
// are cut into regions and whoever runs them. The block per cell keeps
// the scattered adds into the large box layout to one per cell and pair,
// not one per point and pair.

namespace {

constexpr int32_t kMaxLocal = 256;  // 4^4 control points act on a point
constexpr int32_t kMaxRegions = 4 * kSiteThreads;
constexpr int32_t kRegionSlabs = 8;
// Points of a cell weighed at once, their products then summed by tiles.
constexpr int32_t kBatch = 128;
// Batches of the counting sort, at most.
constexpr int32_t kSortBatches = 4 * kSiteThreads;

struct Pass {
    int32_t dims;
    int32_t valdim;
    int32_t m;
    RealData points;
    const double* values;
    const double* weights;
    LocateGrid axis[kGridMaxDims];
    int64_t stride[kGridMaxDims];   // control points per step along axis j
    int64_t cstride[kGridMaxDims];  // cells per step along axis j
    int32_t cells_on[kGridMaxDims]; // intervals of axis j
    int64_t ctrl;                   // control points in all
    int64_t cells;                  // cells in all
    int32_t local;                  // 4^d
    int32_t box;                    // 7^d
    int64_t offset[kMaxLocal];      // control point of local index l from the cell's first
    int32_t* slot;                  // local x local: box slot of pair (l, l'), l' >= l
    int32_t* cell_of;               // m: the point's cell, -1 for weight 0
    int64_t* start;                 // cells + 1: first sorted position of each cell
    int64_t batch;                  // points per batch of the sort
    int32_t batches;
    int64_t* counts;                // batches x cells
    // The points of positive weight in sorted order: coordinates (d x),
    // samples (valdim x) and weights; the sums read them as a stream.
    double* sorted_x;
    double* sorted_y;
    double* sorted_w;
    double* boxes;                  // ctrl x box accumulators
    double* rhs;                    // ctrl x valdim, column-major
    int32_t regions;
    int32_t bound[kMaxRegions + 1]; // region r owns slabs bound[r] .. bound[r + 1] - 1
    double* work;                   // per region: a block, its right-hand sides, weights
    int64_t work_stride;
};

double coordinate(const Pass& a, int64_t i, int32_t j)
{
    const int64_t at = i * a.dims + j;
    return a.points.single ? static_cast<double>(static_cast<const float*>(a.points.data)[at])
                           : static_cast<const double*>(a.points.data)[at];
}

// The cell of a point (its d coordinates in x) and, with v, its 4^d
// weights (the entries of the grid collocation matrix, ((w1 * w2) * w3) *
// w4); false for a point outside.
bool weigh_point(const Pass& a, const double* x, double* v, int64_t* cell)
{
    int64_t c = 0;
    int32_t len = 1;
    for (int32_t j = 0; j < a.dims; ++j) {
        double u = 0;
        int32_t k = 0;
        locate_one(a.axis[j], x[j], u, k);
        end_last_interval(a.axis[j], x[j], k, u);
        if (!(k >= 0 && k <= a.axis[j].last)) {
            return false;
        }
        if (v != nullptr) {
            BasisWeights w;
            basis_d0(u, w);
            if (j == 0) {
                for (int32_t t = 0; t < 4; ++t) {
                    v[t] = w.w[t];
                }
            } else {
                // From the top, so that the first run is read before it is
                // overwritten last.
                for (int32_t s = 3; s >= 0; --s) {
                    for (int32_t t = 0; t < len; ++t) {
                        v[s * len + t] = v[t] * w.w[s];
                    }
                }
            }
        }
        len *= 4;
        c += k * a.cstride[j];
    }
    *cell = c;
    return true;
}

// What a chunk of points holds: the first of each fault, and the count of
// positive weights.
struct Scan {
    int64_t outside;
    int64_t bad_sample;
    int64_t bad_weight;
    int64_t positive;
};

void scan_chunk(const Pass& a, int64_t i0, int64_t i1, Scan& s)
{
    s = Scan{-1, -1, -1, 0};
    for (int64_t i = i0; i < i1; ++i) {
        int64_t cell = -1;
        double x[kGridMaxDims];
        for (int32_t j = 0; j < a.dims; ++j) {
            x[j] = coordinate(a, i, j);
        }
        if (!weigh_point(a, x, nullptr, &cell) && s.outside < 0) {
            s.outside = i;
        }
        const double* y = a.values + i * a.valdim;
        bool finite = true;
        for (int32_t k = 0; k < a.valdim; ++k) {
            finite = finite && std::isfinite(y[k]);
        }
        if (!finite && s.bad_sample < 0) {
            s.bad_sample = i;
        }
        const double w = a.weights != nullptr ? a.weights[i] : 1.0;
        if (!(w >= 0.0 && w <= 1.7976931348623157e308) && s.bad_weight < 0) {
            s.bad_weight = i;
        }
        if (w > 0.0) {
            s.positive += 1;
        } else {
            cell = -1;
        }
        a.cell_of[i] = static_cast<int32_t>(cell);
    }
}

// Batch b's points counted per cell (one row of counts per batch).
void count_batch(const Pass& a, int32_t b)
{
    int64_t* count = a.counts + static_cast<int64_t>(b) * a.cells;
    for (int64_t c = 0; c < a.cells; ++c) {
        count[c] = 0;
    }
    for (int64_t i = a.batch * b; i < a.m && i < a.batch * (b + 1); ++i) {
        if (a.cell_of[i] >= 0) {
            count[a.cell_of[i]] += 1;
        }
    }
}

// Batch b's points copied to their sorted positions (its counts row holds
// its first position in every cell): coordinates as doubles, samples and
// weights.
void place_batch(const Pass& a, int32_t b)
{
    int64_t* cursor = a.counts + static_cast<int64_t>(b) * a.cells;
    const int64_t valdim = a.valdim;
    for (int64_t i = a.batch * b; i < a.m && i < a.batch * (b + 1); ++i) {
        const int32_t c = a.cell_of[i];
        if (c < 0) {
            continue;
        }
        const int64_t at = cursor[c]++;
        for (int32_t j = 0; j < a.dims; ++j) {
            a.sorted_x[at * a.dims + j] = coordinate(a, i, j);
        }
        const double* y = a.values + i * valdim;
        double* sy = a.sorted_y + at * valdim;
        for (int64_t k = 0; k < valdim; ++k) {
            sy[k] = y[k];
        }
        a.sorted_w[at] = a.weights != nullptr ? a.weights[i] : 1.0;
    }
}

int64_t first_of(int64_t a, int64_t b) { return a < 0 ? b : a; }

// Regions of about equal work: slab s does the work of the points of the
// last axis' intervals s - 3 .. s.
void cut_regions(Pass& a)
{
    const int32_t last = a.dims - 1;
    const int32_t slabs = static_cast<int32_t>(a.axis[last].m + 3);
    const int32_t layers = a.cells_on[last];
    const int64_t per_layer = a.cells / layers;
    const auto work = [&](int32_t s) {
        const int32_t q0 = s - 3 > 0 ? s - 3 : 0;
        const int32_t q1 = s < layers - 1 ? s : layers - 1;
        return a.start[(q1 + 1) * per_layer] - a.start[q0 * per_layer];
    };
    int32_t wanted = slabs / kRegionSlabs;
    wanted = wanted > kSiteThreads ? wanted : kSiteThreads;
    wanted = wanted < kMaxRegions ? wanted : kMaxRegions;
    wanted = wanted < slabs ? wanted : slabs;
    int64_t total = 0;
    for (int32_t s = 0; s < slabs; ++s) {
        total += work(s);
    }
    a.regions = 0;
    a.bound[0] = 0;
    int64_t done = 0;
    for (int32_t s = 0; s < slabs; ++s) {
        done += work(s);
        if (s + 1 == slabs || (a.regions + 1 < wanted && done * wanted >= total * (a.regions + 1))) {
            a.bound[++a.regions] = s + 1;
        }
    }
}

// The first control point of a cell.
int64_t cell_base(const Pass& a, int64_t cell)
{
    int64_t base = 0;
    for (int32_t j = 0; j < a.dims; ++j) {
        const int64_t k = cell % a.cells_on[j];
        cell /= a.cells_on[j];
        base += k * a.stride[j];
    }
    return base;
}

// block rows l0 .. l0 + rows - 1, columns c0 .. c0 + 3, += the sum over the
// batch of P(b, l) * V(b, c), point after point: a tile held in registers,
// so that each point costs a few loads for 16 products instead of a pass
// over the whole block. Lane-wise vector operations round as the scalar
// ones do: the bits are those of the plain loop.
#if defined(__GNUC__)
typedef double Pair __attribute__((vector_size(16)));

void add_tile4(double* block, int32_t L, int32_t l0, int32_t c0, const double* P, const double* V,
               int32_t count)
{
    Pair acc[4][2];
    for (int32_t r = 0; r < 4; ++r) {
        std::memcpy(&acc[r][0], block + static_cast<int64_t>(l0 + r) * L + c0, sizeof(Pair));
        std::memcpy(&acc[r][1], block + static_cast<int64_t>(l0 + r) * L + c0 + 2, sizeof(Pair));
    }
    for (int32_t b = 0; b < count; ++b) {
        const double* pb = P + static_cast<int64_t>(b) * L + l0;
        Pair v0;
        Pair v1;
        std::memcpy(&v0, V + static_cast<int64_t>(b) * L + c0, sizeof(Pair));
        std::memcpy(&v1, V + static_cast<int64_t>(b) * L + c0 + 2, sizeof(Pair));
        for (int32_t r = 0; r < 4; ++r) {
            const Pair p = {pb[r], pb[r]};
            acc[r][0] += p * v0;
            acc[r][1] += p * v1;
        }
    }
    for (int32_t r = 0; r < 4; ++r) {
        std::memcpy(block + static_cast<int64_t>(l0 + r) * L + c0, &acc[r][0], sizeof(Pair));
        std::memcpy(block + static_cast<int64_t>(l0 + r) * L + c0 + 2, &acc[r][1], sizeof(Pair));
    }
}
#endif

void add_tile(double* block, int32_t L, int32_t l0, int32_t rows, int32_t c0, const double* P,
              const double* V, int32_t count)
{
#if defined(__GNUC__)
    if (rows == 4) {
        add_tile4(block, L, l0, c0, P, V, count);
        return;
    }
#endif
    double acc[4][4];
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
            acc[r][c] = block[static_cast<int64_t>(l0 + r) * L + c0 + c];
        }
    }
    for (int32_t b = 0; b < count; ++b) {
        const double* pb = P + static_cast<int64_t>(b) * L + l0;
        const double* vb = V + static_cast<int64_t>(b) * L + c0;
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t c = 0; c < 4; ++c) {
                acc[r][c] += pb[r] * vb[c];
            }
        }
    }
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
            block[static_cast<int64_t>(l0 + r) * L + c0 + c] = acc[r][c];
        }
    }
}

void sum_region(const Pass& a, int32_t r)
{
    const int32_t last = a.dims - 1;
    const int32_t L = a.local;
    const int32_t quarter = L / 4;
    const int64_t valdim = a.valdim;
    double* block = a.work + r * a.work_stride;
    double* brhs = block + static_cast<int64_t>(L) * L;
    double* V = brhs + L * valdim;
    double* P = V + static_cast<int64_t>(kBatch) * L;
    const int32_t s0 = a.bound[r];
    const int32_t s1 = a.bound[r + 1];
    const int64_t per_layer = a.cells / a.cells_on[last];
    const int32_t k0 = s0 - 3 > 0 ? s0 - 3 : 0;
    const int32_t k1 = s1 - 1 < a.cells_on[last] - 1 ? s1 - 1 : a.cells_on[last] - 1;
    for (int32_t k = k0; k <= k1; ++k) {
        // The rows of this region's slabs: last-axis offsets s0 - k .. s1 - 1 - k.
        const int32_t lo = s0 - k > 0 ? s0 - k : 0;
        const int32_t hi = s1 - 1 - k < 3 ? s1 - 1 - k : 3;
        const int32_t l0 = lo * quarter;
        const int32_t l1 = (hi + 1) * quarter;
        for (int64_t cell = k * per_layer; cell < (k + 1) * per_layer; ++cell) {
            const int64_t first = a.start[cell];
            const int64_t end = a.start[cell + 1];
            if (first == end) {
                continue;
            }
            for (int64_t e = static_cast<int64_t>(l0) * L; e < static_cast<int64_t>(l1) * L; ++e) {
                block[e] = 0.0;
            }
            for (int64_t e = l0 * valdim; e < l1 * valdim; ++e) {
                brhs[e] = 0.0;
            }
            for (int64_t t0 = first; t0 < end; t0 += kBatch) {
                const int32_t count = static_cast<int32_t>(end - t0 < kBatch ? end - t0 : kBatch);
                for (int32_t b = 0; b < count; ++b) {
                    const int64_t i = t0 + b;
                    double* vb = V + static_cast<int64_t>(b) * L;
                    double* pb = P + static_cast<int64_t>(b) * L;
                    int64_t c = 0;
                    weigh_point(a, a.sorted_x + i * a.dims, vb, &c);
                    const double w = a.sorted_w[i];
                    for (int32_t l = 0; l < L; ++l) {
                        pb[l] = w * vb[l];
                    }
                    const double* y = a.sorted_y + i * valdim;
                    for (int32_t l = l0; l < l1; ++l) {
                        double* bl = brhs + l * valdim;
                        for (int64_t d = 0; d < valdim; ++d) {
                            bl[d] += pb[l] * y[d];
                        }
                    }
                }
                // The upper triangle by tiles (the tiles on the diagonal
                // also sum entries below it, which are not used).
                for (int32_t lt = l0; lt < l1; lt += 4) {
                    const int32_t rows = l1 - lt < 4 ? l1 - lt : 4;
                    for (int32_t ct = lt - lt % 4; ct < L; ct += 4) {
                        add_tile(block, L, lt, rows, ct, P, V, count);
                    }
                }
            }
            const int64_t base = cell_base(a, cell);
            for (int32_t l = l0; l < l1; ++l) {
                const int64_t q = base + a.offset[l];
                double* acc = a.boxes + q * a.box;
                const double* row = block + static_cast<int64_t>(l) * L;
                const int32_t* slot = a.slot + static_cast<int64_t>(l) * L;
                for (int32_t l2 = l; l2 < L; ++l2) {
                    acc[slot[l2]] += row[l2];
                }
                const double* b = brhs + l * valdim;
                for (int64_t d = 0; d < valdim; ++d) {
                    a.rhs[q + a.ctrl * d] += b[d];
                }
            }
        }
    }
}

struct BoxOfColumn {
    int32_t lo[kGridMaxDims];
    int32_t len[kGridMaxDims];
    int32_t p[kGridMaxDims];
};

BoxOfColumn column_box(const Pass& a, int64_t c)
{
    BoxOfColumn b{};
    for (int32_t j = 0; j < a.dims; ++j) {
        const int32_t n = static_cast<int32_t>(a.axis[j].m + 3);
        const int32_t p = static_cast<int32_t>(c % n);
        c /= n;
        const int32_t lo = p - 3 > 0 ? p - 3 : 0;
        const int32_t hi = p + 3 < n - 1 ? p + 3 : n - 1;
        b.lo[j] = lo;
        b.len[j] = hi - lo + 1;
        b.p[j] = p;
    }
    return b;
}

int64_t box_count(const Pass& a, const BoxOfColumn& b)
{
    int64_t n = 1;
    for (int32_t j = 0; j < a.dims; ++j) {
        n *= b.len[j];
    }
    return n;
}

// Column c of the matrix: the box around c in ascending rows, each entry
// read from the row of the smaller of the pair.
void write_column(const Pass& a, int64_t c, double* values, uint64_t* rows)
{
    const BoxOfColumn b = column_box(a, c);
    int32_t at[kGridMaxDims] = {0, 0, 0, 0};
    const int64_t count = box_count(a, b);
    for (int64_t e = 0; e < count; ++e) {
        int64_t r = 0;
        int32_t up = 0;    // box slot of r - c
        int32_t down = 0;  // box slot of c - r
        int32_t seven = 1;
        for (int32_t j = 0; j < a.dims; ++j) {
            const int32_t rj = b.lo[j] + at[j];
            r += rj * a.stride[j];
            up += (rj - b.p[j] + 3) * seven;
            down += (b.p[j] - rj + 3) * seven;
            seven *= 7;
        }
        rows[e] = static_cast<uint64_t>(r);
        values[e] = r <= c ? a.boxes[r * a.box + down] : a.boxes[c * a.box + up];
        for (int32_t j = 0; j < a.dims; ++j) {
            if (++at[j] < b.len[j]) {
                break;
            }
            at[j] = 0;
        }
    }
}

int64_t local_count(int32_t dims)
{
    int64_t n = 1;
    for (int32_t j = 0; j < dims; ++j) {
        n *= 4;
    }
    return n;
}

int64_t box_size(int32_t dims)
{
    int64_t n = 1;
    for (int32_t j = 0; j < dims; ++j) {
        n *= 7;
    }
    return n;
}

// The 1-D Gram matrix of order k of one axis, banded: band[7 p + (q - p +
// 3)] = integral over the axis of B_p^(k) B_q^(k), |q - p| <= 3.
void gram_band(const GridParams& g, int32_t j, int32_t k, double* band)
{
    const int32_t n = g.npts[j];
    const int32_t m = interval_count(n);
    const double h = knot_spacing(g.tmin[j], g.tmax[j], n);
    for (int64_t e = 0; e < 7 * static_cast<int64_t>(n); ++e) {
        band[e] = 0.0;
    }
    // Gauss-Legendre on [0, 1]: nodes (1 +- x) / 2, weights w / 2.
    const double a = std::sqrt(3.0 / 7.0 - 2.0 / 7.0 * std::sqrt(6.0 / 5.0));
    const double b = std::sqrt(3.0 / 7.0 + 2.0 / 7.0 * std::sqrt(6.0 / 5.0));
    const double wa = (18.0 + std::sqrt(30.0)) / 36.0;
    const double wb = (18.0 - std::sqrt(30.0)) / 36.0;
    const double node[4] = {(1.0 - b) / 2.0, (1.0 - a) / 2.0, (1.0 + a) / 2.0, (1.0 + b) / 2.0};
    const double weight[4] = {wb / 2.0, wa / 2.0, wa / 2.0, wb / 2.0};
    // d/dt = (1/h) d/du and dt = h du: h^(1 - 2k) per interval.
    double scale = h;
    for (int32_t i = 0; i < k; ++i) {
        scale = scale / (h * h);
    }
    for (int32_t q = 0; q < m; ++q) {
        double local[4][4] = {};
        for (int32_t t = 0; t < 4; ++t) {
            BasisWeights w;
            if (k == 0) {
                basis_d0(node[t], w);
            } else if (k == 1) {
                basis_d1(node[t], w);
            } else {
                basis_d2(node[t], w);
            }
            for (int32_t r = 0; r < 4; ++r) {
                for (int32_t c = 0; c < 4; ++c) {
                    local[r][c] += weight[t] * (w.w[r] * w.w[c]);
                }
            }
        }
        for (int32_t r = 0; r < 4; ++r) {
            for (int32_t c = 0; c < 4; ++c) {
                band[7 * static_cast<int64_t>(q + r) + (c - r + 3)] += scale * local[r][c];
            }
        }
    }
}

}  // namespace

int32_t grid_energy_matrix(const GridParams& g, double* values, uint64_t* rows, uint64_t* colstart)
{
    if (!grid_has_domain(g)) {
        return GRID_NORMAL_BAD_DOMAIN;
    }
    int64_t total = 0;
    for (int32_t j = 0; j < g.dims; ++j) {
        total += 21 * static_cast<int64_t>(g.npts[j]);
    }
    double* gram = static_cast<double*>(scratch_alloc(sizeof(double) * static_cast<size_t>(total)));
    if (gram == nullptr) {
        return GRID_NORMAL_NO_MEMORY;
    }
    const double* band[kGridMaxDims][3];
    Pass a{};
    a.dims = g.dims;
    a.ctrl = 1;
    double* at = gram;
    for (int32_t j = 0; j < g.dims; ++j) {
        a.axis[j] = locate_grid(g.tmin[j], g.tmax[j], g.npts[j]);
        a.stride[j] = a.ctrl;
        a.ctrl *= g.npts[j];
        for (int32_t k = 0; k < 3; ++k) {
            gram_band(g, j, k, at);
            band[j][k] = at;
            at += 7 * static_cast<int64_t>(g.npts[j]);
        }
    }
    // The terms: orders per axis, and their factor (2 for a mixed one).
    int32_t orders[10][kGridMaxDims] = {};
    double factor[10];
    int32_t terms = 0;
    for (int32_t i = 0; i < g.dims; ++i) {
        for (int32_t l = i; l < g.dims; ++l) {
            for (int32_t j = 0; j < g.dims; ++j) {
                orders[terms][j] = (j == i) + (j == l);
            }
            factor[terms] = i == l ? 1.0 : 2.0;
            ++terms;
        }
    }
    colstart[0] = 0;
    for (int64_t c = 0; c < a.ctrl; ++c) {
        colstart[c + 1] = colstart[c] + static_cast<uint64_t>(box_count(a, column_box(a, c)));
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(static) if (a.ctrl > 256)
    for (int64_t c = 0; c < a.ctrl; ++c) {
        const BoxOfColumn b = column_box(a, c);
        int32_t step[kGridMaxDims] = {0, 0, 0, 0};
        const int64_t count = box_count(a, b);
        double* v = values + colstart[c];
        uint64_t* r = rows + colstart[c];
        for (int64_t e = 0; e < count; ++e) {
            int64_t row = 0;
            // The smaller index of each axis' pair first, so that (p, q)
            // and (q, p) multiply the same numbers.
            double sum = 0.0;
            for (int32_t t = 0; t < terms; ++t) {
                double prod = factor[t];
                for (int32_t j = 0; j < g.dims; ++j) {
                    const int32_t rj = b.lo[j] + step[j];
                    const int32_t lo = rj < b.p[j] ? rj : b.p[j];
                    const int32_t hi = rj < b.p[j] ? b.p[j] : rj;
                    prod = prod * band[j][orders[t][j]][7 * static_cast<int64_t>(lo) + (hi - lo + 3)];
                }
                sum += prod;
            }
            for (int32_t j = 0; j < g.dims; ++j) {
                row += (b.lo[j] + step[j]) * a.stride[j];
            }
            r[e] = static_cast<uint64_t>(row);
            v[e] = sum;
            for (int32_t j = 0; j < g.dims; ++j) {
                if (++step[j] < b.len[j]) {
                    break;
                }
                step[j] = 0;
            }
        }
    }
    scratch_free(gram);
    return GRID_NORMAL_OK;
}

double grid_normal_entries(const GridParams& g)
{
    double n = 1;
    for (int32_t j = 0; j < g.dims; ++j) {
        // Sum over the points of the axis of their box lengths.
        const double p = g.npts[j] > 0 ? g.npts[j] : 0;
        double s = 0;
        if (p >= 7) {
            s = 7 * p - 12;  // 4 + 5 + 6 at each end instead of 7 + 7 + 7
        } else {
            for (int32_t i = 0; i < g.npts[j]; ++i) {
                const int32_t lo = i - 3 > 0 ? i - 3 : 0;
                const int32_t hi = i + 3 < g.npts[j] - 1 ? i + 3 : g.npts[j] - 1;
                s += hi - lo + 1;
            }
        }
        n *= s;
    }
    return n;
}

double grid_normal_scratch_bytes(const GridParams& g, int32_t m)
{
    const double L = static_cast<double>(local_count(g.dims));
    double ctrl = 1;
    double cells = 1;
    for (int32_t j = 0; j < g.dims; ++j) {
        ctrl *= g.npts[j] > 0 ? g.npts[j] : 0;
        cells *= g.npts[j] > 3 ? g.npts[j] - 3 : 0;
    }
    const double valdim = g.valdim > 0 ? g.valdim : 0;
    return 8.0 * ctrl * static_cast<double>(box_size(g.dims)) + 8.0 * (cells + 1) + 12.0 * m +
           4.0 * L * L + 8.0 * kMaxRegions * (L * L + L * valdim + 2.0 * kBatch * L) + 8.0 * m + 6 * 64.0;
}

GridNormalResult grid_normal_equations(const GridNormalProblem& p, double* values, uint64_t* rows,
                                       uint64_t* colstart, double* rhs)
{
    GridNormalResult result{GRID_NORMAL_OK, -1, 0};
    const GridParams& g = p.grid;
    if (!grid_has_domain(g)) {
        result.status = GRID_NORMAL_BAD_DOMAIN;
        return result;
    }
    Pass a{};
    a.dims = g.dims;
    a.valdim = g.valdim > 0 ? g.valdim : 0;
    a.m = p.m > 0 ? p.m : 0;
    a.points = p.points;
    a.values = p.values;
    a.weights = p.weights;
    a.ctrl = 1;
    a.cells = 1;
    for (int32_t j = 0; j < g.dims; ++j) {
        a.axis[j] = locate_grid(g.tmin[j], g.tmax[j], g.npts[j]);
        a.stride[j] = a.ctrl;
        a.cstride[j] = a.cells;
        a.cells_on[j] = interval_count(g.npts[j]);
        a.ctrl *= g.npts[j];
        a.cells *= a.cells_on[j];
    }
    a.local = static_cast<int32_t>(local_count(g.dims));
    a.box = static_cast<int32_t>(box_size(g.dims));
    const int32_t L = a.local;
    for (int32_t l = 0; l < L; ++l) {
        int64_t off = 0;
        int32_t rest = l;
        for (int32_t j = 0; j < g.dims; ++j) {
            off += (rest % 4) * a.stride[j];
            rest /= 4;
        }
        a.offset[l] = off;
    }

    // Scratch, all of it before anything is written.
    const int64_t chunks = (static_cast<int64_t>(a.m) + kSiteChunk - 1) / kSiteChunk;
    const bool team = site_team_pays(a.m);
    a.batches = team ? static_cast<int32_t>(chunks < kSortBatches ? chunks : kSortBatches) : 1;
    a.batch = (static_cast<int64_t>(a.m) + a.batches - 1) / a.batches;
    a.work_stride = static_cast<int64_t>(L) * L + static_cast<int64_t>(L) * a.valdim + 2 * kBatch * L;
    const size_t m = static_cast<size_t>(a.m);
    void* mem[10] = {
        scratch_alloc(sizeof(int32_t) * static_cast<size_t>(L) * L),
        scratch_alloc(sizeof(int32_t) * m),
        scratch_alloc(sizeof(int64_t) * static_cast<size_t>(a.cells + 1)),
        scratch_alloc(sizeof(int64_t) * static_cast<size_t>(a.cells) * a.batches),
        scratch_alloc(sizeof(double) * m * a.dims),
        scratch_alloc(sizeof(double) * m * a.valdim),
        scratch_alloc(sizeof(double) * m),
        scratch_alloc(sizeof(double) * static_cast<size_t>(a.ctrl) * a.box),
        scratch_alloc(sizeof(double) * static_cast<size_t>(a.work_stride) * kMaxRegions),
        scratch_alloc(sizeof(Scan) * static_cast<size_t>(chunks)),
    };
    bool have_all = true;
    for (void* block : mem) {
        have_all = have_all && block != nullptr;
    }
    if (!have_all) {
        for (void* block : mem) {
            scratch_free(block);
        }
        result.status = GRID_NORMAL_NO_MEMORY;
        return result;
    }
    a.slot = static_cast<int32_t*>(mem[0]);
    a.cell_of = static_cast<int32_t*>(mem[1]);
    a.start = static_cast<int64_t*>(mem[2]);
    a.counts = static_cast<int64_t*>(mem[3]);
    a.sorted_x = static_cast<double*>(mem[4]);
    a.sorted_y = static_cast<double*>(mem[5]);
    a.sorted_w = static_cast<double*>(mem[6]);
    a.boxes = static_cast<double*>(mem[7]);
    a.work = static_cast<double*>(mem[8]);
    Scan* scans = static_cast<Scan*>(mem[9]);

    // Pass 1: every point located and judged, its cell recorded.
    if (team) {
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1)
        for (int64_t c = 0; c < chunks; ++c) {
            const int64_t i0 = c * kSiteChunk;
            const int64_t i1 = i0 + kSiteChunk < a.m ? i0 + kSiteChunk : a.m;
            scan_chunk(a, i0, i1, scans[c]);
        }
    } else if (chunks > 0) {
        scan_chunk(a, 0, a.m, scans[0]);
    }
    Scan all{-1, -1, -1, 0};
    for (int64_t c = 0; c < chunks; ++c) {
        all.outside = first_of(all.outside, scans[c].outside);
        all.bad_sample = first_of(all.bad_sample, scans[c].bad_sample);
        all.bad_weight = first_of(all.bad_weight, scans[c].bad_weight);
        all.positive += scans[c].positive;
    }
    result.positive = all.positive;
    if (all.outside >= 0 || all.bad_sample >= 0 || all.bad_weight >= 0) {
        result.status = all.outside >= 0      ? GRID_NORMAL_OUTSIDE
                        : all.bad_sample >= 0 ? GRID_NORMAL_BAD_SAMPLE
                                              : GRID_NORMAL_BAD_WEIGHT;
        result.first = all.outside >= 0 ? all.outside : all.bad_sample >= 0 ? all.bad_sample : all.bad_weight;
    }

    if (result.status == GRID_NORMAL_OK) {
        // Pass 2: the stable counting sort by cell, in batches of
        // consecutive points: each batch counts its points per cell, a
        // prefix over the cells and then the batches gives each batch its
        // first position in every cell, and each batch copies its points
        // there in order. The result is the sort a single pass gives.
        if (team) {
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1)
            for (int32_t b = 0; b < a.batches; ++b) {
                count_batch(a, b);
            }
        } else {
            count_batch(a, 0);
        }
        int64_t position = 0;
        for (int64_t c = 0; c < a.cells; ++c) {
            a.start[c] = position;
            for (int32_t b = 0; b < a.batches; ++b) {
                int64_t& count = a.counts[static_cast<int64_t>(b) * a.cells + c];
                const int64_t n = count;
                count = position;
                position += n;
            }
        }
        a.start[a.cells] = position;
        if (team) {
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1)
            for (int32_t b = 0; b < a.batches; ++b) {
                place_batch(a, b);
            }
        } else {
            place_batch(a, 0);
        }

        // The box slots of the pairs of a cell's control points.
        for (int32_t l = 0; l < L; ++l) {
            for (int32_t l2 = l; l2 < L; ++l2) {
                int32_t s = 0;
                int32_t seven = 1;
                int32_t x = l;
                int32_t y = l2;
                for (int32_t j = 0; j < g.dims; ++j) {
                    s += (y % 4 - x % 4 + 3) * seven;
                    x /= 4;
                    y /= 4;
                    seven *= 7;
                }
                a.slot[static_cast<int64_t>(l) * L + l2] = s;
            }
        }
        std::memset(a.boxes, 0, sizeof(double) * static_cast<size_t>(a.ctrl) * a.box);
        a.rhs = rhs;
        for (int64_t e = 0; e < a.ctrl * a.valdim; ++e) {
            rhs[e] = 0.0;
        }

        // Pass 3: the regions' sums.
        cut_regions(a);
        if (site_team_pays(all.positive)) {
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1)
            for (int32_t r = 0; r < a.regions; ++r) {
                sum_region(a, r);
            }
        } else {
            for (int32_t r = 0; r < a.regions; ++r) {
                sum_region(a, r);
            }
        }

        // Pass 4: the compressed columns, and the right-hand sides.
        colstart[0] = 0;
        for (int64_t c = 0; c < a.ctrl; ++c) {
            colstart[c + 1] = colstart[c] + static_cast<uint64_t>(box_count(a, column_box(a, c)));
        }
        const bool wide = a.ctrl > 256;
        if (wide) {
#pragma omp parallel for num_threads(kSiteThreads) schedule(static)
            for (int64_t c = 0; c < a.ctrl; ++c) {
                write_column(a, c, values + colstart[c], rows + colstart[c]);
            }
        } else {
            for (int64_t c = 0; c < a.ctrl; ++c) {
                write_column(a, c, values + colstart[c], rows + colstart[c]);
            }
        }
    }

    for (void* block : mem) {
        scratch_free(block);
    }
    return result;
}
