/*
 * Builds an upper triangular factor R row by row with Givens rotations, then solves with it and
 * measures it. R has a band part followed by a few dense border columns, and each stored row also
 * carries its rotated right-hand sides. Rows are added first; the solves, the condition estimate,
 * the weakest-column search and the selected inverse then only read the factor. They share one
 * traversal of a row's nonzeros, so the storage pattern is spelled out in few places.
 */
#include "fit/band_factor.h"

#include <cmath>

#include "fit/givens.h"

namespace {

inline const double* row_of(const BandLayout& layout, const double* factor, int64_t p)
{
    return factor + p * factor_stride(layout);
}

// A band row keeps its diagonal in slot 0, but a border row keeps it in the border slot of its own
// column: row nband + 1 has it at kBorderSlot + 1.
inline double diagonal(const BandLayout& layout, const double* row, int64_t p)
{
    return p < layout.nband ? row[0] : row[kBorderSlot + (p - layout.nband)];
}

// Visits the off-diagonal nonzeros of row p: f(column, value).
template <class F>
inline void for_each_off_diagonal(const BandLayout& layout, const double* row, int64_t p, F f)
{
    int32_t first_border = 0;
    if (p < layout.nband) {
        // The band is cut off at nband, because later columns live in the border slots. Row nband
        // - 2 therefore visits one band column and then the whole border.
        for (int j = 1; j < kBandWidth && p + j < layout.nband; ++j) {
            f(p + j, row[j]);
        }
    } else {
        first_border = static_cast<int32_t>(p - layout.nband) + 1;
    }
    for (int32_t b = first_border; b < layout.nborder; ++b) {
        f(layout.nband + b, row[kBorderSlot + b]);
    }
}

}  // namespace

// Rotates one observation row into R, with band[0] standing for column lead. The arrays band,
// border and rhs are working storage and are overwritten. Returns the squared length of what is
// left of rhs.
double factor_add_row(const BandLayout& layout, double* factor, int64_t lead, double band[4],
                      double border[3], double* rhs)
{
    const int64_t stride = factor_stride(layout);
    const int32_t nrhs = layout.nrhs;
    const int32_t nborder = layout.nborder;
    int64_t p = lead;
    for (int step = 0; step < kBandWidth && p < layout.nband; ++step, ++p) {
        const double a = band[0];
        if (a != 0.0) {
            double* row = factor + p * stride;
            const Rotation g = make_rotation(row[0], a);
            for (int j = 1; j < kBandWidth; ++j) {
                rotate(g, row[j], band[j]);
            }
            for (int32_t b = 0; b < nborder; ++b) {
                rotate(g, row[kBorderSlot + b], border[b]);
            }
            for (int32_t d = 0; d < nrhs; ++d) {
                rotate(g, row[kRhsSlot + d], rhs[d]);
            }
        }
        // Shifting keeps band[0] on the column of the next row: with lead 5 the entries stand for
        // columns 5 to 8, then 6 to 9. The zero makes room for the fill that the next rotation
        // brings in from R.
        band[0] = band[1];
        band[1] = band[2];
        band[2] = band[3];
        band[3] = 0.0;
    }
    // What the band rotations left in the border is eliminated against the small triangle stored
    // in the last nborder rows.
    for (int32_t b = 0; b < nborder; ++b) {
        const double a = border[b];
        if (a == 0.0) {
            continue;
        }
        double* row = factor + (layout.nband + b) * stride;
        const Rotation g = make_rotation(row[kBorderSlot + b], a);
        for (int32_t bb = b + 1; bb < nborder; ++bb) {
            rotate(g, row[kBorderSlot + bb], border[bb]);
        }
        for (int32_t d = 0; d < nrhs; ++d) {
            rotate(g, row[kRhsSlot + d], rhs[d]);
        }
    }
    // No column is left to absorb this remainder, so it is the row's contribution to the
    // least-squares sum of squares.
    double residual = 0.0;
    for (int32_t d = 0; d < nrhs; ++d) {
        residual += rhs[d] * rhs[d];
    }
    return residual;
}

// Back substitution for all right-hand sides at once, taken from the factor's own rhs slots, so x
// needs no initial values. Column p of the solution occupies nrhs consecutive entries. Each
// diagonal must be nonzero.
void factor_solve(const BandLayout& layout, const double* factor, double* x)
{
    const int32_t nrhs = layout.nrhs;
    for (int64_t p = layout.ncols - 1; p >= 0; --p) {
        const double* row = row_of(layout, factor, p);
        const double inv = 1.0 / diagonal(layout, row, p);
        double* xp = x + p * nrhs;
        for (int32_t d = 0; d < nrhs; ++d) {
            xp[d] = row[kRhsSlot + d];
        }
        for_each_off_diagonal(layout, row, p, [&](int64_t q, double r) {
            const double* xq = x + q * nrhs;
            for (int32_t d = 0; d < nrhs; ++d) {
                xp[d] -= r * xq[d];
            }
        });
        for (int32_t d = 0; d < nrhs; ++d) {
            xp[d] *= inv;
        }
    }
}

// Solves R x = b in place; going from the last row up, each x[q] read is already final.
void factor_solve_vector(const BandLayout& layout, const double* factor, double* x)
{
    for (int64_t p = layout.ncols - 1; p >= 0; --p) {
        const double* row = row_of(layout, factor, p);
        double s = x[p];
        for_each_off_diagonal(layout, row, p, [&](int64_t q, double r) { s -= r * x[q]; });
        x[p] = s / diagonal(layout, row, p);
    }
}

void factor_solve_transposed_vector(const BandLayout& layout, const double* factor, double* x)
{
    factor_solve_transposed_vector_from(layout, factor, x, 0);
}

void factor_solve_transposed_vector_from(const BandLayout& layout, const double* factor, double* x,
                                         int64_t first)
{
    // Row p of R is column p of its transpose, so each finished x[p] is subtracted from the later
    // entries. Entries before first are neither read nor changed, which gives the full solution
    // when they are zero.
    for (int64_t p = first; p < layout.ncols; ++p) {
        const double* row = row_of(layout, factor, p);
        const double xp = x[p] / diagonal(layout, row, p);
        x[p] = xp;
        for_each_off_diagonal(layout, row, p, [&](int64_t q, double r) { x[q] -= r * xp; });
    }
}

namespace {

double norm1(const double* x, int64_t n)
{
    double s = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        s += std::fabs(x[i]);
    }
    return s;
}

// Largest column sum of |R|.
double factor_norm1(const BandLayout& layout, const double* factor, double* colsum)
{
    const int64_t n = layout.ncols;
    for (int64_t p = 0; p < n; ++p) {
        colsum[p] = 0.0;
    }
    for (int64_t p = 0; p < n; ++p) {
        const double* row = row_of(layout, factor, p);
        colsum[p] += std::fabs(diagonal(layout, row, p));
        for_each_off_diagonal(layout, row, p,
                              [&](int64_t q, double r) { colsum[q] += std::fabs(r); });
    }
    double best = 0.0;
    for (int64_t p = 0; p < n; ++p) {
        best = colsum[p] > best ? colsum[p] : best;
    }
    return best;
}

}  // namespace

// Estimates the 1-norm condition number of R as its norm times a lower estimate of the norm of its
// inverse. work holds 3 * ncols doubles: the iterate, the gradient and the column sums. A zero or
// non-finite diagonal returns INFINITY before any solve divides by it.
double factor_condition_estimate(const BandLayout& layout, const double* factor, double* work)
{
    const int64_t n = layout.ncols;
    for (int64_t p = 0; p < n; ++p) {
        const double d = diagonal(layout, row_of(layout, factor, p), p);
        if (!(d != 0.0 && std::isfinite(d))) {
            return INFINITY;
        }
    }
    double* x = work;
    double* z = work + n;
    const double anorm = factor_norm1(layout, factor, work + 2 * n);

    // Hager: maximise |R^-1 x|_1 over the unit 1-ball, moving to the vertex
    // where the gradient is largest, for at most five steps.
    for (int64_t i = 0; i < n; ++i) {
        x[i] = 1.0 / static_cast<double>(n);
    }
    double estimate = 0.0;
    int64_t last_vertex = -1;
    for (int iter = 0; iter < 5; ++iter) {
        factor_solve_vector(layout, factor, x);
        const double value = norm1(x, n);
        if (iter > 0 && value <= estimate) {
            break;
        }
        estimate = value;
        for (int64_t i = 0; i < n; ++i) {
            // The signs of x are the gradient of its 1-norm; the transposed solve carries them
            // back to the starting vector.
            z[i] = x[i] >= 0.0 ? 1.0 : -1.0;
        }
        factor_solve_transposed_vector(layout, factor, z);
        int64_t vertex = 0;
        for (int64_t i = 1; i < n; ++i) {
            if (std::fabs(z[i]) > std::fabs(z[vertex])) {
                vertex = i;
            }
        }
        if (vertex == last_vertex) {
            break;
        }
        last_vertex = vertex;
        for (int64_t i = 0; i < n; ++i) {
            x[i] = 0.0;
        }
        x[vertex] = 1.0;
    }
    // Higham's alternating test vector catches matrices that fool the
    // gradient steps.
    for (int64_t i = 0; i < n; ++i) {
        const double sign = (i % 2 == 0) ? 1.0 : -1.0;
        x[i] = sign * (1.0 + (n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0));
    }
    factor_solve_vector(layout, factor, x);
    // The test vector has 1-norm 3n/2 for n > 1, so this divides by it: for n = 3 it is 1, -1.5,
    // 2, with norm 4.5.
    const double alternative = 2.0 * norm1(x, n) / (3.0 * static_cast<double>(n));
    estimate = alternative > estimate ? alternative : estimate;
    const double cond = anorm * estimate;
    return std::isfinite(cond) ? cond : INFINITY;
}

// Finds the column whose diagonal is smallest relative to its column's length in R, that is, the
// one closest to depending on the columns before it. Above-diagonal 3 and diagonal 4 give 4 / 5 =
// 0.8; a zero column gives 0, and ties keep the earlier column. work needs ncols entries.
int64_t factor_weakest_column(const BandLayout& layout, const double* factor, double* work)
{
    const int64_t n = layout.ncols;
    double* colsq = work;
    for (int64_t p = 0; p < n; ++p) {
        colsq[p] = 0.0;
    }
    for (int64_t p = 0; p < n; ++p) {
        const double* row = row_of(layout, factor, p);
        const double d = diagonal(layout, row, p);
        colsq[p] += d * d;
        for_each_off_diagonal(layout, row, p, [&](int64_t q, double r) { colsq[q] += r * r; });
    }
    int64_t weakest = 0;
    double weakest_ratio = INFINITY;
    for (int64_t p = 0; p < n; ++p) {
        const double d = std::fabs(diagonal(layout, row_of(layout, factor, p), p));
        const double ratio = colsq[p] > 0.0 ? d / std::sqrt(colsq[p]) : 0.0;
        if (!(ratio >= weakest_ratio)) {
            weakest = p;
            weakest_ratio = ratio;
        }
    }
    return weakest;
}

// The inverse is symmetric and only its upper half is stored, hence the swap. The pair must lie on
// the factor's pattern, since the slot is not checked.
double selected_inverse_entry(const BandLayout& layout, const double* inverse, int64_t i,
                              int64_t j)
{
    if (i > j) {
        const int64_t k = i;
        i = j;
        j = k;
    }
    const double* row = inverse + i * kRhsSlot;
    if (j >= layout.nband) {
        return row[kBorderSlot + (j - layout.nband)];
    }
    return row[j - i];
}

void factor_selected_inverse(const BandLayout& layout, const double* factor, double* inverse)
{
    // From R S = R^-T, whose upper triangle is diag(1/R(p,p)): for j > p on
    // the pattern, S(p, j) = -sum_q R(p, q) S(q, j) / R(p, p) over the
    // off-diagonal nonzeros q of row p, all of whose S(q, j) lie on the
    // pattern already; then S(p, p) from the fresh S(p, q).
    for (int64_t p = layout.ncols - 1; p >= 0; --p) {
        const double* row = row_of(layout, factor, p);
        double* out = inverse + p * kRhsSlot;
        const double inv = 1.0 / diagonal(layout, row, p);
        for (int k = 0; k < kRhsSlot; ++k) {
            out[k] = 0.0;
        }
        auto slot = [&](int64_t j) -> double& {
            return j >= layout.nband ? out[kBorderSlot + (j - layout.nband)] : out[j - p];
        };
        for_each_off_diagonal(layout, row, p, [&](int64_t j, double) {
            double s = 0.0;
            for_each_off_diagonal(layout, row, p, [&](int64_t q, double r) {
                s += r * selected_inverse_entry(layout, inverse, q, j);
            });
            slot(j) = -s * inv;
        });
        // The diagonal comes last because it needs the row's finished off-diagonals. For R with
        // rows (2, 1) and (0, 1), S(1, 1) = 1, S(0, 1) = -0.5 and S(0, 0) = (0.5 + 0.5) * 0.5 =
        // 0.5.
        double s = 0.0;
        for_each_off_diagonal(layout, row, p, [&](int64_t q, double r) { s += r * slot(q); });
        slot(p) = (inv - s) * inv;
    }
}
