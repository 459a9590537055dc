/*
 * Keeps an upper triangular band factor R, built by Givens rotations. Row p stores its pivot
 * first, then the next width - 1 columns, then the rotated right-hand sides. wide_add_row takes in
 * one equation at a time and can log its rotations; after wide_clear_rhs, wide_replay_row carries
 * other right-hand sides through them, in the same row order and with the same leads. Both solves
 * divide by the pivots unchecked, so wide_nonsingular has to come first where a pivot may be zero.
 */
#include "fit/wide_factor.h"

#include <algorithm>
#include <cmath>

#include "fit/givens.h"

void wide_add_row(const WideLayout& layout, double* factor, int64_t lead, double* band, double* rhs,
                  double* log)
{
    const int64_t stride = wide_stride(layout);
    const int32_t width = layout.width;
    int64_t p = lead;
    // Only width steps are taken, so fill beyond column lead + width - 1 would be lost: rows must
    // arrive ordered by the last column they reach. band and rhs are overwritten.
    for (int32_t step = 0; step < width; ++step, ++p) {
        // A skipped step logs the identity, keeping log entry `step` matched to factor row lead +
        // step.
        Rotation g{1.0, 0.0};
        const double a = band[0];
        if (a != 0.0 && p < layout.ncols) {
            double* row = factor + p * stride;
            g = make_rotation(row[0], a);
            for (int32_t j = 1; j < width; ++j) {
                rotate(g, row[j], band[j]);
            }
            for (int32_t d = 0; d < layout.nrhs; ++d) {
                rotate(g, row[width + d], rhs[d]);
            }
        }
        if (log != nullptr) {
            log[2 * step] = g.c;
            log[2 * step + 1] = g.s;
        }
        // Shifting keeps band[0] on column p: with lead 5, step 2 eliminates column 7 against row
        // 7.
        for (int32_t j = 0; j + 1 < width; ++j) {
            band[j] = band[j + 1];
        }
        band[width - 1] = 0.0;
    }
}

void wide_replay_row(const WideLayout& layout, double* factor, int64_t lead, const double* log, double* rhs)
{
    const int64_t stride = wide_stride(layout);
    const int32_t width = layout.width;
    for (int32_t step = 0; step < width && lead + step < layout.ncols; ++step) {
        const Rotation g{log[2 * step], log[2 * step + 1]};
        if (g.s == 0.0 && g.c == 1.0) {
            continue;
        }
        double* row = factor + (lead + step) * stride + width;
        for (int32_t d = 0; d < layout.nrhs; ++d) {
            rotate(g, row[d], rhs[d]);
        }
    }
}

void wide_clear_rhs(const WideLayout& layout, double* factor)
{
    const int64_t stride = wide_stride(layout);
    for (int64_t p = 0; p < layout.ncols; ++p) {
        for (int32_t d = 0; d < layout.nrhs; ++d) {
            factor[p * stride + layout.width + d] = 0.0;
        }
    }
}

bool wide_nonsingular(const WideLayout& layout, const double* factor)
{
    const int64_t stride = wide_stride(layout);
    for (int64_t p = 0; p < layout.ncols; ++p) {
        const double d = factor[p * stride];
        // NaN passes the comparison with zero, hence the finiteness test; tiny pivots are
        // accepted.
        if (!(d != 0.0 && std::isfinite(d))) {
            return false;
        }
    }
    return true;
}

void wide_solve(const WideLayout& layout, const double* factor, double* x)
{
    const int64_t stride = wide_stride(layout);
    const int32_t width = layout.width;
    const int32_t nrhs = layout.nrhs;
    for (int64_t p = layout.ncols - 1; p >= 0; --p) {
        const double* row = factor + p * stride;
        double* xp = x + p * nrhs;
        for (int32_t d = 0; d < nrhs; ++d) {
            xp[d] = row[width + d];
        }
        // Near the end the band is cut off: with 10 columns and width 4, row 8 reads only column
        // 9.
        const int64_t end = std::min<int64_t>(width, layout.ncols - p);
        for (int64_t j = 1; j < end; ++j) {
            const double r = row[j];
            const double* xq = xp + j * nrhs;
            for (int32_t d = 0; d < nrhs; ++d) {
                xp[d] -= r * xq[d];
            }
        }
        const double inv = 1.0 / row[0];
        for (int32_t d = 0; d < nrhs; ++d) {
            xp[d] *= inv;
        }
    }
}

void wide_solve_transposed(const WideLayout& layout, const double* factor, double* x)
{
    const int64_t stride = wide_stride(layout);
    const int32_t width = layout.width;
    const int32_t nrhs = layout.nrhs;
    // R' is lower triangular, so this runs forward in place: each finished unknown is subtracted
    // from the later equations its row of R reaches. The right-hand sides stored in the factor are
    // not used.
    for (int64_t p = 0; p < layout.ncols; ++p) {
        const double* row = factor + p * stride;
        double* xp = x + p * nrhs;
        const double inv = 1.0 / row[0];
        for (int32_t d = 0; d < nrhs; ++d) {
            xp[d] *= inv;
        }
        const int64_t end = std::min<int64_t>(width, layout.ncols - p);
        for (int64_t j = 1; j < end; ++j) {
            const double r = row[j];
            double* xq = xp + j * nrhs;
            for (int32_t d = 0; d < nrhs; ++d) {
                xq[d] -= r * xp[d];
            }
        }
    }
}
