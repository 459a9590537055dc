/*
 * Merges the reduced interval records and the penalty rows into one banded triangular factor, and
 * measures the fits made from it. A record holds a 4 x 4 upper triangle T, rotated samples Z and a
 * residual, so a whole interval acts as four rows. fit_free_part finds the line or mean from these
 * rows, and deflate_samples then takes it out of Z in place. Later calls on the same records
 * therefore work with unknowns that lack the free part. perturbed_sensitivity also changes Z, but
 * puts it back before it returns.
 */
#include "fit/fit_factor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "fit/givens.h"

namespace {

// Spreads the coefficients of interval k's control points first .. 3 over a
// factor row: band columns from the lead on, border columns apart. Wrapped
// copies of one unknown (closed fits of fewer than 4 intervals) add up.
void fold_row(const FitShape& s, int64_t k, const double coef[4], int first, int64_t& lead,
              double band[4], double border[3])
{
    const BandLayout& layout = s.layout;
    int64_t p[4];
    // Starts at nband, the value that remains when the row touches border columns only. With nband
    // = 10 and unknowns 8, 9, 10, 11, lead becomes 8 and the coefficients land in band[0],
    // band[1], border[0] and border[1].
    lead = layout.nband;
    for (int j = first; j < 4; ++j) {
        p[j] = unknown_of(s, k, j);
        if (p[j] < layout.nband) {
            lead = std::min(lead, p[j]);
        }
    }
    for (int j = 0; j < 4; ++j) {
        band[j] = 0.0;
    }
    for (int b = 0; b < kMaxBorder; ++b) {
        border[b] = 0.0;
    }
    for (int j = first; j < 4; ++j) {
        if (p[j] < layout.nband) {
            band[p[j] - lead] += coef[j];
        } else {
            border[p[j] - layout.nband] += coef[j];
        }
    }
}

// Largest change between two sets of the unknowns, per unit of step.
double change_per_step(const FitShape& s, const double* x, const double* moved, double step)
{
    double change = 0.0;
    for (int64_t q = 0; q < s.layout.ncols * s.layout.nrhs; ++q) {
        change = std::max(change, std::fabs(moved[q] - x[q]));
    }
    return change / step;
}

}  // namespace

double build_factor(const FitShape& s, const double* records, double sigma, double* factor,
                    double* rhs)
{
    const BandLayout& layout = s.layout;
    const int32_t valdim = layout.nrhs;
    const int64_t fstride = factor_stride(layout);
    // The rotations accumulate into whatever the factor holds, so each build has to start from
    // zeros.
    for (int64_t i = 0; i < layout.ncols * fstride; ++i) {
        factor[i] = 0.0;
    }
    double residual = 0.0;
    // Going interval by interval keeps the last band column from falling in an open fit, the row
    // order factor_add_row asks for.
    for (int64_t k = 0; k < s.intervals; ++k) {
        const ConstIntervalRecord record = record_at(records, valdim, k);
        residual += record.residual();
        int64_t lead;
        double band[4];
        double border[3];
        if (sigma > 0.0) {
            // Both rows vanish on evenly spaced control points: 0, 1, 2, 3 gives -1.5 + 1.5 = 0 in
            // the first and kHalfSqrt3 * (1 - 4 + 3) = 0 in the second. A straight line thus costs
            // nothing at any sigma.
            for (const double* row : {kPenaltyRow0, kPenaltyRow1}) {
                double coef[4];
                for (int j = 0; j < 4; ++j) {
                    coef[j] = sigma * row[j];
                }
                fold_row(s, k, coef, 0, lead, band, border);
                for (int32_t d = 0; d < valdim; ++d) {
                    rhs[d] = 0.0;
                }
                residual += factor_add_row(layout, factor, lead, band, border, rhs);
            }
        }
        for (int i = 0; i < 4; ++i) {
            double coef[4] = {0.0, 0.0, 0.0, 0.0};
            bool any = false;
            for (int j = i; j < 4; ++j) {
                coef[j] = record.tri(i, j);
                any = any || coef[j] != 0.0;
            }
            // A row of zeros touches no unknown, so there is nothing to rotate in.
            if (!any) {
                continue;
            }
            fold_row(s, k, coef, i, lead, band, border);
            const double* z = record.z(i);
            for (int32_t d = 0; d < valdim; ++d) {
                // Copied because factor_add_row uses up its arrays, while the records must survive
                // for further builds with another sigma.
                rhs[d] = z[d];
            }
            residual += factor_add_row(layout, factor, lead, band, border, rhs);
        }
    }
    return residual;
}

double data_scale(const FitShape& s, const double* records)
{
    double best = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const double* t = record_at(records, s.layout.nrhs, k).triangle();
        double f = 0.0;
        for (int i = 0; i < record_layout::kTriangle; ++i) {
            f += t[i] * t[i];
        }
        // Compares squared norms, so one square root at the end is enough. The result is 0 when
        // all triangles are zero.
        best = std::max(best, f);
    }
    return std::sqrt(best);
}

double fit_free_part(const FitShape& s, const double* records, double* free_part, double* row)
{
    const int32_t valdim = s.layout.nrhs;
    const double m = static_cast<double>(s.intervals);
    // l00, l01 and l11 form the 2 x 2 triangular factor of the line fit. free_part holds its
    // rotated right-hand sides until the back substitution turns them into a and b.
    double l00 = 0.0;
    double l01 = 0.0;
    double l11 = 0.0;
    double* z0 = free_part;
    double* z1 = free_part + valdim;
    for (int32_t d = 0; d < 2 * valdim; ++d) {
        free_part[d] = 0.0;
    }
    for (int64_t k = 0; k < s.intervals; ++k) {
        const ConstIntervalRecord t = record_at(records, valdim, k);
        for (int i = 0; i < 4; ++i) {
            double e0 = 0.0;
            double e1 = 0.0;
            for (int j = i; j < 4; ++j) {
                const double v = t.tri(i, j);
                e0 += v;
                // Applies the triangle row to the line's two basis vectors, all ones and x_j. With
                // m = 4, interval 0 has x = -0.25, 0, 0.25, 0.5.
                e1 += v * (static_cast<double>(k + j - 1) / m);
            }
            if (s.periodic) {
                e1 = 0.0;
            }
            const double* z = t.z(i);
            for (int32_t d = 0; d < valdim; ++d) {
                row[d] = z[d];
            }
            // This rotation also changes e1 and row, so it must come before the test and rotation
            // of e1.
            if (e0 != 0.0) {
                const Rotation g = make_rotation(l00, e0);
                rotate(g, l01, e1);
                for (int32_t d = 0; d < valdim; ++d) {
                    rotate(g, z0[d], row[d]);
                }
            }
            if (e1 != 0.0) {
                const Rotation g = make_rotation(l11, e1);
                for (int32_t d = 0; d < valdim; ++d) {
                    rotate(g, z1[d], row[d]);
                }
            }
        }
    }
    if (s.periodic) {
        if (!(l00 > 0.0)) {
            return INFINITY;
        }
        for (int32_t d = 0; d < valdim; ++d) {
            z0[d] /= l00;
            z1[d] = 0.0;
        }
        return 1.0;
    }
    const double det = std::fabs(l00 * l11);
    // Zero when the rows fix no slope or no level. free_part then still holds rotated right-hand
    // sides, not a line, and must not be used.
    if (!(det > 0.0)) {
        return INFINITY;
    }
    for (int32_t d = 0; d < valdim; ++d) {
        // The slope comes first because the intercept's equation contains it.
        z1[d] /= l11;
        z0[d] = (z0[d] - l01 * z1[d]) / l00;
    }
    const double f2 = l00 * l00 + l01 * l01 + l11 * l11;
    // The squared singular values add up to f2 and the singular values multiply to det, which
    // gives the larger square in closed form. The product of difference and sum avoids squaring
    // f2, and the maximum guards against a slightly negative rounding result. For l00 = 3, l01 =
    // 0, l11 = 1: f2 = 10, det = 3, big2 = 0.5 * (10 + 8) = 9, and the condition is 9 / 3 = 3.
    const double big2 = 0.5 * (f2 + std::sqrt(std::max(0.0, (f2 - 2.0 * det) * (f2 + 2.0 * det))));
    return big2 / det;
}

void deflate_samples(const FitShape& s, double* records, const double* free_part)
{
    const int32_t valdim = s.layout.nrhs;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const IntervalRecord t = record_at(records, valdim, k);
        for (int i = 0; i < 4; ++i) {
            double* z = t.z(i);
            for (int32_t d = 0; d < valdim; ++d) {
                double v = z[d];
                for (int j = i; j < 4; ++j) {
                    // Uses the control point index k + j, not the unknown's. The two differ in a
                    // closed fit, but there the free part is constant. Each call subtracts again,
                    // so call it once per free part.
                    v -= t.tri(i, j) * free_part_at(s, free_part, k + j, d);
                }
                z[d] = v;
            }
        }
    }
}

double residual_of(const FitShape& s, const double* records, const double* x)
{
    const int32_t valdim = s.layout.nrhs;
    // Counts data rows only, whereas build_factor's return value also includes what the penalty
    // rows leave. x must belong to the records as they stand, deflated or not.
    double total = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const ConstIntervalRecord record = record_at(records, valdim, k);
        total += record.residual();
        int64_t p[4];
        for (int j = 0; j < 4; ++j) {
            p[j] = unknown_of(s, k, j);
        }
        for (int i = 0; i < 4; ++i) {
            const double* z = record.z(i);
            for (int32_t d = 0; d < valdim; ++d) {
                double r = z[d];
                for (int j = i; j < 4; ++j) {
                    r -= record.tri(i, j) * x[p[j] * valdim + d];
                }
                total += r * r;
            }
        }
    }
    return total;
}

double sample_size(const FitShape& s, const double* records, const double* free_part)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t nz = 4 * static_cast<int64_t>(valdim);
    double zmax = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const double* z = record_at(records, valdim, k).samples();
        for (int64_t e = 0; e < nz; ++e) {
            zmax = std::max(zmax, std::fabs(z[e]));
        }
    }
    // Dividing by the triangles' scale turns rotated samples into the units of control points.
    // DBL_MIN keeps the division defined when all triangles are zero.
    double size = zmax / std::max(data_scale(s, records), DBL_MIN);
    for (int32_t d = 0; d < valdim; ++d) {
        size = std::max(size, std::fabs(free_part_at(s, free_part, 0, d)));
        size = std::max(size, std::fabs(free_part_at(s, free_part, s.layout.ncols + 2, d)));
    }
    return size;
}

void move_samples(const FitShape& s, double* records, double zstep, double* saved)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t nz = 4 * static_cast<int64_t>(valdim);
    for (int64_t k = 0; k < s.intervals; ++k) {
        double* z = record_at(records, valdim, k).samples();
        for (int64_t e = 0; e < nz; ++e) {
            saved[k * nz + e] = z[e];
            // A sign from the bits of the position: reproducible, without
            // structure the fit could follow.
            const uint64_t h = static_cast<uint64_t>(k * nz + e) * 0x9E3779B97F4A7C15ull;
            // The product's top bit picks the sign: positions 0, 1, 2 move by -zstep, +zstep,
            // -zstep.
            z[e] += (h >> 63) != 0 ? zstep : -zstep;
        }
    }
}

void restore_samples(const FitShape& s, double* records, const double* saved)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t nz = 4 * static_cast<int64_t>(valdim);
    for (int64_t k = 0; k < s.intervals; ++k) {
        double* z = record_at(records, valdim, k).samples();
        for (int64_t e = 0; e < nz; ++e) {
            // Copies the saved values back, since subtracting the step again could leave rounding
            // errors.
            z[e] = saved[k * nz + e];
        }
    }
}

double sensitivity_scratch_doubles(const FitShape& s)
{
    // Must match the two blocks perturbed_sensitivity takes, saved and moved. With 10 intervals,
    // 13 unknowns and valdim 2 that is 80 + 26 = 106 doubles.
    const double v = static_cast<double>(s.layout.nrhs);
    return static_cast<double>(s.intervals) * 4.0 * v + static_cast<double>(s.layout.ncols) * v;
}

double perturbed_sensitivity(const FitShape& s, double* records, double* factor, double* rhs,
                             double sigma, const double* x, const double* free_part,
                             FitMemory& memory)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t nz = 4 * static_cast<int64_t>(valdim);
    const double size = sample_size(s, records, free_part);
    if (!(size > 0.0)) {
        return 0.0;
    }
    const int mark = memory.mark();
    double* saved = memory.take(s.intervals * nz);
    double* moved = memory.take(s.layout.ncols * valdim);
    if (memory.failed) {
        // Gives back the first block if only the second take failed. The failed flag stays set for
        // the caller.
        memory.release_to(mark);
        return NAN;
    }
    const double step = size / 67108864.0;
    // step is in control point units, and the data scale converts it to the units of the rotated
    // samples.
    move_samples(s, records, step * data_scale(s, records), saved);
    // The triangles and sigma decide the rotations, so moving the samples alters only the
    // right-hand sides stored in the factor. Those now belong to the moved samples, so the caller
    // can't solve for the fit from this factor.
    build_factor(s, records, sigma, factor, rhs);
    factor_solve(s.layout, factor, moved);
    restore_samples(s, records, saved);
    const double sensitivity = change_per_step(s, x, moved, step);
    memory.release_to(mark);
    return sensitivity;
}
