#include "fit/wide_factor.h"

#include <cmath>

#include "fit/givens.h"

namespace {

inline int64_t border_slot(const WideLayout& layout) { return layout.width; }

inline int64_t rhs_slot(const WideLayout& layout)
{
    return static_cast<int64_t>(layout.width) + layout.nborder;
}

inline double diagonal(const WideLayout& layout, const double* row, int64_t p)
{
    return p < layout.nband ? row[0] : row[border_slot(layout) + (p - layout.nband)];
}

// Visits the off-diagonal slots of row p: f(column, slot).
template <class F>
inline void for_each_off_diagonal(const WideLayout& layout, int64_t p, F f)
{
    int32_t first_border = 0;
    if (p < layout.nband) {
        for (int32_t j = 1; j < layout.width && p + j < layout.nband; ++j) {
            f(p + j, static_cast<int64_t>(j));
        }
    } else {
        first_border = static_cast<int32_t>(p - layout.nband) + 1;
    }
    for (int32_t b = first_border; b < layout.nborder; ++b) {
        f(layout.nband + b, border_slot(layout) + b);
    }
}

// Rotates the rest of a row, already clear of the band, into the border rows.
void add_to_border_rows(const WideLayout& layout, double* factor, double* border, double* rhs)
{
    const int64_t stride = wide_stride(layout);
    for (int32_t b = 0; b < layout.nborder; ++b) {
        const double a = border[b];
        if (a == 0.0) {
            continue;
        }
        double* row = factor + (layout.nband + b) * stride;
        const Rotation g = make_rotation(row[border_slot(layout) + b], a);
        for (int32_t bb = b + 1; bb < layout.nborder; ++bb) {
            rotate(g, row[border_slot(layout) + bb], border[bb]);
        }
        for (int32_t d = 0; d < layout.nrhs; ++d) {
            rotate(g, row[rhs_slot(layout) + d], rhs[d]);
        }
    }
}

}  // namespace

void wide_add_row(const WideLayout& layout, double* factor, int64_t lead, double* band, double* border,
                  double* rhs)
{
    const int64_t stride = wide_stride(layout);
    const int32_t width = layout.width;
    int64_t p = lead;
    for (int32_t step = 0; step < width && p < layout.nband; ++step, ++p) {
        const double a = band[0];
        if (a != 0.0) {
            double* row = factor + p * stride;
            const Rotation g = make_rotation(row[0], a);
            for (int32_t j = 1; j < width; ++j) {
                rotate(g, row[j], band[j]);
            }
            for (int32_t b = 0; b < layout.nborder; ++b) {
                rotate(g, row[border_slot(layout) + b], border[b]);
            }
            for (int32_t d = 0; d < layout.nrhs; ++d) {
                rotate(g, row[rhs_slot(layout) + d], rhs[d]);
            }
        }
        for (int32_t j = 0; j + 1 < width; ++j) {
            band[j] = band[j + 1];
        }
        band[width - 1] = 0.0;
    }
    add_to_border_rows(layout, factor, border, rhs);
}

bool wide_add_dense_row(const WideLayout& layout, double* factor, double* row, double* rhs)
{
    const int64_t stride = wide_stride(layout);
    const int64_t nband = layout.nband;
    double* border = row + nband;
    for (int64_t p = 0; p < nband; ++p) {
        const double a = row[p];
        if (a == 0.0) {
            continue;
        }
        double* frow = factor + p * stride;
        if (frow[0] == 0.0) {
            // The row would become this factor row, which has no room for
            // its entries past the window.
            for (int64_t q = p + layout.width; q < nband; ++q) {
                if (row[q] != 0.0) {
                    return false;
                }
            }
        }
        const Rotation g = make_rotation(frow[0], a);
        row[p] = 0.0;
        for (int32_t j = 1; j < layout.width && p + j < nband; ++j) {
            rotate(g, frow[j], row[p + j]);
        }
        for (int32_t b = 0; b < layout.nborder; ++b) {
            rotate(g, frow[border_slot(layout) + b], border[b]);
        }
        for (int32_t d = 0; d < layout.nrhs; ++d) {
            rotate(g, frow[rhs_slot(layout) + d], rhs[d]);
        }
    }
    add_to_border_rows(layout, factor, border, rhs);
    return true;
}

bool wide_nonsingular(const WideLayout& layout, const double* factor)
{
    const int64_t stride = wide_stride(layout);
    for (int64_t p = 0; p < layout.ncols; ++p) {
        const double d = diagonal(layout, factor + p * stride, p);
        if (!(d != 0.0 && std::isfinite(d))) {
            return false;
        }
    }
    return true;
}

void wide_solve(const WideLayout& layout, const double* factor, double* x)
{
    const int64_t stride = wide_stride(layout);
    const int32_t nrhs = layout.nrhs;
    for (int64_t p = layout.ncols - 1; p >= 0; --p) {
        const double* row = factor + p * stride;
        const double inv = 1.0 / diagonal(layout, row, p);
        double* xp = x + p * nrhs;
        for (int32_t d = 0; d < nrhs; ++d) {
            xp[d] = row[rhs_slot(layout) + d];
        }
        for_each_off_diagonal(layout, p, [&](int64_t q, int64_t slot) {
            const double r = row[slot];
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

double wide_inverse_entry(const WideLayout& layout, const double* inverse, int64_t i, int64_t j)
{
    if (i > j) {
        const int64_t k = i;
        i = j;
        j = k;
    }
    const double* row = inverse + i * (static_cast<int64_t>(layout.width) + layout.nborder);
    if (j >= layout.nband) {
        return row[border_slot(layout) + (j - layout.nband)];
    }
    return row[j - i];
}

void wide_selected_inverse(const WideLayout& layout, const double* factor, double* inverse)
{
    // From R S = R^-T, whose upper triangle is diag(1/R(p,p)): for j > p on
    // the pattern, S(p, j) = -sum_q R(p, q) S(q, j) / R(p, p) over the
    // off-diagonal nonzeros q of row p, all of whose S(q, j) lie on the
    // pattern already; then S(p, p) from the fresh S(p, q).
    const int64_t stride = wide_stride(layout);
    const int64_t out_stride = static_cast<int64_t>(layout.width) + layout.nborder;
    for (int64_t p = layout.ncols - 1; p >= 0; --p) {
        const double* row = factor + p * stride;
        double* out = inverse + p * out_stride;
        const double inv = 1.0 / diagonal(layout, row, p);
        for (int64_t k = 0; k < out_stride; ++k) {
            out[k] = 0.0;
        }
        for_each_off_diagonal(layout, p, [&](int64_t j, int64_t slot_j) {
            double s = 0.0;
            for_each_off_diagonal(layout, p, [&](int64_t q, int64_t slot_q) {
                s += row[slot_q] * wide_inverse_entry(layout, inverse, q, j);
            });
            out[slot_j] = -s * inv;
        });
        double s = 0.0;
        for_each_off_diagonal(layout, p, [&](int64_t, int64_t slot) { s += row[slot] * out[slot]; });
        out[p < layout.nband ? 0 : border_slot(layout) + (p - layout.nband)] = (inv - s) * inv;
    }
}
