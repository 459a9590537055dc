// Where the data leave control points undetermined, the factor of data and
// penalty rows meets the penalty's small pivots where elimination in knot
// order finds them, after rows whose triangle is about as ill-conditioned
// as those pivots are small (with a site at every knot, the freedom of the
// first end's slope and curvature is reached only after rows whose
// condition grows like 1 / rho): its solve is off by about eps / rho.
// Below kRhoWeak such a fit is refined on the augmented system of its rows
// with that one factor (weak_refined_solve): each step gains about
// eps / rho, and the steps settle on the minimiser the rows define, to
// the accuracy the fit's own condition allows. The factor has no border: a
// closed curve takes its unknowns in the order 0, m - 1, 1, m - 2, 2, ...,
// which turns its cyclic band into a plain one twice as wide (unknowns a
// cyclic distance d apart lie at most 2d apart); a border would gather the
// rounding of every row's residual into rows of the penalty's size. Below
// kRhoWeakFloor the fit is held: it differs from the limit there by less
// than the rounding of any fit the condition bound accepts. The trace of
// the influence matrix comes from the constrained form of the same
// minimum (weak_trace), whose condition does not grow as rho shrinks.
#include "fit/weak_penalty.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "fit/fit_codes.h"
#include "fit/fit_factor.h"
#include "fit/wide_factor.h"

namespace {

// minimum (weak_trace), whose condition does not grow as rho shrinks.

constexpr int kRefineSteps = 6;

// Place of control point `point` (0 <= point < unknowns) in that order.
inline int64_t weak_position(const FitShape& s, int64_t point)
{
    if (!s.periodic) {
        return point;
    }
    return 2 * point <= s.intervals - 1 ? 2 * point : 2 * (s.intervals - point) - 1;
}

inline int64_t weak_place(const FitShape& s, int64_t k, int j)
{
    return weak_position(s, s.periodic ? (k + j) % s.intervals : k + j);
}

// The widths: the rows of an interval span row_width places, the penalty
// couples places up to reach apart, and the constrained system's rows
// (below) span system_width.
struct WeakWidths {
    int32_t row_width;
    int32_t reach;
    int32_t system_width;
};

inline WeakWidths weak_widths(const FitShape& s)
{
    const int32_t reach = s.periodic ? 6 : 3;
    return WeakWidths{reach + 1, reach, 4 * reach + 1};
}

// The intervals in order of the last place they reach, which the factor
// takes its rows in. order holds intervals + places + 1 int64.
void weak_interval_order(const FitShape& s, int64_t places, int64_t* order)
{
    int64_t* start = order + s.intervals;
    std::fill(start, start + places + 1, 0);
    auto last_place = [&](int64_t k) {
        int64_t most = 0;
        for (int j = 0; j < 4; ++j) {
            most = std::max(most, weak_place(s, k, j));
        }
        return most;
    };
    for (int64_t k = 0; k < s.intervals; ++k) {
        ++start[last_place(k) + 1];
    }
    for (int64_t q = 0; q < places; ++q) {
        start[q + 1] += start[q];
    }
    for (int64_t k = 0; k < s.intervals; ++k) {
        order[start[last_place(k)]++] = k;
    }
}

// Visits the rows of the fit at the places in the factor's order: each
// interval's penalty rows (with sigma > 0; z null) and the nonzero rows of
// its triangle (z the row's rotated samples), as f(i, coef, first, place,
// z): the row's index, the coefficients of the interval's control points
// first .. 3 and their places.
template <class F>
void for_each_weak_row(const FitShape& s, const double* records, double sigma, const int64_t* order, F f)
{
    const int32_t valdim = s.layout.nrhs;
    int64_t index = 0;
    for (int64_t i = 0; i < s.intervals; ++i) {
        const int64_t k = order[i];
        const ConstIntervalRecord record = record_at(records, valdim, k);
        int64_t place[4];
        for (int j = 0; j < 4; ++j) {
            place[j] = weak_place(s, k, j);
        }
        if (sigma > 0.0) {
            for (const double* penalty : {kPenaltyRow0, kPenaltyRow1}) {
                double coef[4];
                for (int j = 0; j < 4; ++j) {
                    coef[j] = sigma * penalty[j];
                }
                f(index++, coef, 0, place, static_cast<const double*>(nullptr));
            }
        }
        for (int r = 0; r < 4; ++r) {
            double coef[4] = {0.0, 0.0, 0.0, 0.0};
            bool any = false;
            for (int j = r; j < 4; ++j) {
                coef[j] = record.tri(r, j);
                any = any || coef[j] != 0.0;
            }
            if (any) {
                f(index++, coef, r, place, record.z(r));
            }
        }
    }
}

// The first place a row reaches.
inline int64_t weak_lead(const int64_t* place, int first)
{
    int64_t lead = INT64_MAX;
    for (int j = first; j < 4; ++j) {
        lead = std::min(lead, place[j]);
    }
    return lead;
}

// The factor of those rows, with the rows' samples (0 for penalty rows) as
// right-hand sides; with log (2 layout.width doubles a row), keeping each
// row's rotations for weak_replay. row is scratch of layout.width + valdim.
void weak_factor(const FitShape& s, const double* records, double sigma, const WideLayout& layout,
                 const int64_t* order, double* factor, double* row, double* log)
{
    const int32_t valdim = layout.nrhs;
    std::fill(factor, factor + layout.ncols * wide_stride(layout), 0.0);
    double* band = row;
    double* rhs = row + layout.width;
    for_each_weak_row(s, records, sigma, order,
                      [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z) {
        const int64_t lead = weak_lead(place, first);
        for (int32_t j = 0; j < layout.width; ++j) {
            band[j] = 0.0;
        }
        for (int j = first; j < 4; ++j) {
            band[place[j] - lead] += coef[j];
        }
        for (int32_t d = 0; d < valdim; ++d) {
            rhs[d] = z != nullptr ? z[d] : 0.0;
        }
        wide_add_row(layout, factor, lead, band, rhs, log != nullptr ? log + i * 2 * layout.width : nullptr);
    });
}

// Sets the factor's right-hand sides to those of other right-hand sides of
// its rows, rotated as the rows were: rhs(i, coef, first, place, z, out)
// writes row i's valdim of them to out. row is scratch of valdim.
template <class F>
void weak_replay(const FitShape& s, const double* records, double sigma, const WideLayout& layout,
                 const int64_t* order, const double* log, double* factor, double* row, F rhs)
{
    wide_clear_rhs(layout, factor);
    for_each_weak_row(s, records, sigma, order,
                      [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z) {
        rhs(i, coef, first, place, z, row);
        wide_replay_row(layout, factor, weak_lead(place, first), log + i * 2 * layout.width, row);
    });
}

// Scratch of weak_refined_solve, in doubles, for `rows` rows of the fit.
inline int64_t weak_refine_scratch(int64_t rows, int64_t places, int32_t valdim)
{
    return (rows + 2 * places) * static_cast<int64_t>(valdim);
}

// The minimiser of the rows, x (places x valdim), refined on the augmented
// system [I K; K' 0] [r; x] = [b; 0] (Bjorck, 1967): each step takes the
// residuals f = b - r - K x and g = -K' r row by row, and corrects x by
// R^-1 (Q'f - R^-T g) and r by f - K dx, with the one factor K = QR
// (factor and log from weak_factor); plain refinement of x alone settles
// off the minimiser by rounding times the rows' residual. Stops when a
// correction is below 4 eps of x, when a step no longer halves the last
// one, or after kRefineSteps. work holds weak_refine_scratch doubles.
void weak_refined_solve(const FitShape& s, const double* records, double sigma, const WideLayout& layout,
                        const int64_t* order, int64_t rows, const double* log, double* factor,
                        double* row, double* x, double* work)
{
    const int32_t valdim = layout.nrhs;
    const int64_t places = layout.ncols;
    const int64_t stride = wide_stride(layout);
    double* r = work;
    double* g = r + rows * valdim;
    double* dx = g + places * valdim;
    auto apply = [&](const double* coef, int first, const int64_t* place, const double* v, int32_t d) {
        double sum = 0.0;
        for (int j = first; j < 4; ++j) {
            sum += coef[j] * v[place[j] * valdim + d];
        }
        return sum;
    };
    // f_i, from the rows' samples (0 for penalty rows), r and x.
    auto residual = [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z,
                        int32_t d) {
        return ((z != nullptr ? z[d] : 0.0) - r[i * valdim + d]) - apply(coef, first, place, x, d);
    };
    weak_replay(s, records, sigma, layout, order, log, factor, row,
                [&](int64_t, const double*, int, const int64_t*, const double* z, double* out) {
        for (int32_t d = 0; d < valdim; ++d) {
            out[d] = z != nullptr ? z[d] : 0.0;
        }
    });
    wide_solve(layout, factor, x);
    for_each_weak_row(s, records, sigma, order,
                      [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z) {
        for (int32_t d = 0; d < valdim; ++d) {
            r[i * valdim + d] = (z != nullptr ? z[d] : 0.0) - apply(coef, first, place, x, d);
        }
    });
    double last = INFINITY;
    for (int step = 0; step < kRefineSteps; ++step) {
        std::fill(g, g + places * valdim, 0.0);
        weak_replay(s, records, sigma, layout, order, log, factor, row,
                    [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z,
                        double* out) {
            for (int32_t d = 0; d < valdim; ++d) {
                out[d] = residual(i, coef, first, place, z, d);
                for (int j = first; j < 4; ++j) {
                    g[place[j] * valdim + d] -= coef[j] * r[i * valdim + d];
                }
            }
        });
        wide_solve_transposed(layout, factor, g);
        for (int64_t p = 0; p < places; ++p) {
            for (int32_t d = 0; d < valdim; ++d) {
                factor[p * stride + layout.width + d] -= g[p * valdim + d];
            }
        }
        wide_solve(layout, factor, dx);
        for_each_weak_row(s, records, sigma, order,
                          [&](int64_t i, const double* coef, int first, const int64_t* place, const double* z) {
            for (int32_t d = 0; d < valdim; ++d) {
                const double f = residual(i, coef, first, place, z, d);
                r[i * valdim + d] += f - apply(coef, first, place, dx, d);
            }
        });
        double most = 0.0;
        double change = 0.0;
        for (int64_t q = 0; q < places * valdim; ++q) {
            x[q] += dx[q];
            most = std::max(most, std::fabs(x[q]));
            change = std::max(change, std::fabs(dx[q]));
        }
        if (!(change > 4.0 * DBL_EPSILON * most) || !(change < 0.5 * last)) {
            break;
        }
        last = change;
    }
}

// P'P of the penalty rows as they stand (without sigma) at the places: row
// a holds (a, a + d) for d = 0 .. reach.
void weak_penalty_gram(const FitShape& s, int32_t reach, int64_t places, double* gram)
{
    const int64_t gstride = reach + 1;
    std::fill(gram, gram + places * gstride, 0.0);
    for (int64_t k = 0; k < s.intervals; ++k) {
        for (const double* penalty : {kPenaltyRow0, kPenaltyRow1}) {
            int64_t place[4];
            for (int j = 0; j < 4; ++j) {
                place[j] = weak_place(s, k, j);
            }
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    if (place[i] <= place[j]) {
                        gram[place[i] * gstride + (place[j] - place[i])] += penalty[i] * penalty[j];
                    }
                }
            }
        }
    }
}

// The trace of the influence matrix of the fit with penalty scale rho,
// from the data's own factor at the places (data, no rows of the penalty):
// with R c = z its nonzero rows (r of them, divided by scale), the fit
// solves the constrained form
//      -P'P c + R' s = 0
//       R c + rho^2 s = z            (s = (z - R c) / rho^2),
// whose s block of the inverse, Y, gives I - A = rho^2 Y on the data rows:
// trace(A) = r - rho^2 trace(Y). Y comes from the selected inverse of K'K
// (K the system) as diag K^-1 = diag (K'K)^-1 K'. The system is symmetric
// and indefinite; Givens rotations factor it without pivoting, c_a and s_a
// side by side. Its condition is that of the fit as rho shrinks, but grows
// like the fourth power of the length of a stretch without data (P'P
// there); NaN where the sum falls outside [free, r], which only rounding
// can do. Returns INFINITY for lack of memory.
double weak_trace(const FitShape& s, const double* data, const WideLayout& dl, double scale, double rho,
                  FitMemory& memory)
{
    const int64_t places = dl.ncols;
    const WeakWidths widths = weak_widths(s);
    const WideLayout kl{2 * places, widths.system_width, 0};
    const int64_t kstride = wide_stride(kl);
    const int64_t dstride = wide_stride(dl);
    const int64_t gstride = widths.reach + 1;
    const int mark = memory.mark();
    double* gram = memory.take(places * gstride);
    double* system = memory.take_zeroed(kl.ncols * kstride);
    double* inverse = memory.take(static_cast<int64_t>(kl.width) * kl.width);
    double* row = memory.take(kstride + 1);
    if (memory.failed) {
        memory.release_to(mark);
        return INFINITY;
    }
    weak_penalty_gram(s, widths.reach, places, gram);
    const double inv_scale = 1.0 / scale;
    const double rho2 = rho * rho;
    const int32_t reach = widths.reach;
    const int32_t dw = dl.width;
    auto gram_entry = [&](int64_t a, int64_t b) {
        return a <= b ? gram[a * gstride + (b - a)] : gram[b * gstride + (a - b)];
    };
    // The equation of s_a from lead 2a: data row a and rho^2, or s_a = 0
    // for a row no site reached. Gives whether the row holds data.
    auto data_equation = [&](int64_t a) {
        std::fill(row, row + kl.width, 0.0);
        const double* r = data + a * dstride;
        if (r[0] == 0.0) {
            row[1] = 1.0;
            return false;
        }
        for (int64_t b = a; b < std::min<int64_t>(a + dw, places); ++b) {
            row[2 * (b - a)] = r[b - a] * inv_scale;
        }
        row[1] = rho2;
        return true;
    };
    for (int64_t a = 0; a < places; ++a) {
        // The equation of c_a: -(P'P c)_a + (R' s)_a = 0.
        std::fill(row, row + kl.width, 0.0);
        const int64_t lead = 2 * std::max<int64_t>(0, a - std::max(reach, dw - 1));
        for (int64_t b = std::max<int64_t>(0, a - reach); b < std::min<int64_t>(a + reach + 1, places); ++b) {
            row[2 * b - lead] = -gram_entry(a, b);
        }
        for (int64_t i = std::max<int64_t>(0, a - (dw - 1)); i <= a; ++i) {
            row[2 * i + 1 - lead] = data[i * dstride + (a - i)] * inv_scale;
        }
        wide_add_row(kl, system, lead, row, nullptr);
        data_equation(a);
        wide_add_row(kl, system, 2 * a, row, nullptr);
    }
    double trace = NAN;
    if (wide_nonsingular(kl, system)) {
        double rank = 0.0;
        double total = 0.0;
        wide_selected_inverse(kl, system, inverse, [&](int64_t p) {
            // Once the rows from c_a on are in the window: slot s_a.
            const int64_t a = p / 2;
            if (p % 2 != 0 || !data_equation(a)) {
                return;
            }
            const int64_t j = 2 * a + 1;
            double y = 0.0;
            for (int64_t k = 0; k < kl.width && 2 * a + k < kl.ncols; ++k) {
                if (row[k] != 0.0) {
                    y += wide_inverse_entry(kl, inverse, j, 2 * a + k) * row[k];
                }
            }
            rank += 1.0;
            total += y;
        });
        const double free = std::min(s.periodic ? 1.0 : 2.0, rank);
        const double edf = rank - rho2 * total;
        trace = edf >= free && edf <= rank ? edf : NAN;
    }
    memory.release_to(mark);
    return trace;
}

}  // namespace

double weak_scratch_doubles(const FitShape& s)
{
    const WeakWidths widths = weak_widths(s);
    const double cols = static_cast<double>(s.layout.ncols);
    const double intervals = static_cast<double>(s.intervals);
    const double v = static_cast<double>(s.layout.nrhs);
    const double w = widths.row_width;
    const double wk = widths.system_width;
    const double rows = 6.0 * intervals;
    // The factor, its row, the fit and the moved fit, the refinement, the
    // log of rotations, the saved samples, the interval order, and the
    // constrained system of the trace with its window and row.
    return cols * (w + v) + (w + v) + 2.0 * cols * v + (rows + 2.0 * cols) * v + rows * 2.0 * w +
           intervals * 4.0 * v + (intervals + cols + 1.0) + cols * (widths.reach + 1.0) +
           2.0 * cols * wk + wk * wk + wk + 1.0;
}

WeakFit fit_weak_penalty(const FitShape& s, double* records, double scale, double rho,
                         const double* free_part, bool check, bool want_edf, double* x,
                         FitMemory& memory)
{
    const int32_t valdim = s.layout.nrhs;
    const int64_t places = s.layout.ncols;
    const WeakWidths widths = weak_widths(s);
    const WideLayout layout{places, widths.row_width, valdim};
    const WideLayout data_layout{places, widths.row_width, 0};
    const int64_t nz = 4 * static_cast<int64_t>(valdim);
    WeakFit result{FIT_OK, false, 0.0, NAN, 0.0};
    const int mark = memory.mark();

    // At most six rows an interval: two of the penalty, four of data.
    const int64_t rows = 6 * s.intervals;
    double* factor = memory.take(places * wide_stride(layout));
    double* row = memory.take(wide_stride(layout));
    double* xp = memory.take(places * valdim);
    double* work = memory.take(weak_refine_scratch(rows, places, valdim));
    int64_t* order = memory.take_indices(s.intervals + places + 1);
    double* log = memory.take(rows * 2 * layout.width);
    if (memory.failed) {
        memory.release_to(mark);
        result.status = FIT_NO_MEMORY;
        return result;
    }
    weak_interval_order(s, places, order);
    // The data's own factor, without right-hand sides: rows no site
    // reached are empty.
    weak_factor(s, records, 0.0, data_layout, order, factor, row, nullptr);
    for (int64_t a = 0; a < places; ++a) {
        result.rank += factor[a * wide_stride(data_layout)] != 0.0 ? 1.0 : 0.0;
    }
    result.applies = result.rank < static_cast<double>(places);
    if (!result.applies) {
        memory.release_to(mark);
        return result;
    }
    if (want_edf) {
        result.edf = weak_trace(s, factor, data_layout, scale, rho, memory);
        if (memory.failed) {
            memory.release_to(mark);
            result.status = FIT_NO_MEMORY;
            return result;
        }
    }

    const double sigma = rho * scale;
    weak_factor(s, records, sigma, layout, order, factor, row, log);
    const double size = check ? sample_size(s, records, free_part) : 0.0;
    if (size > 0.0) {
        // The same fit of the samples moved.
        double* moved = memory.take(places * valdim);
        double* saved = memory.take(s.intervals * nz);
        if (memory.failed) {
            memory.release_to(mark);
            result.status = FIT_NO_MEMORY;
            return result;
        }
        const double move = size / 67108864.0;
        move_samples(s, records, move * data_scale(s, records), saved);
        weak_refined_solve(s, records, sigma, layout, order, rows, log, factor, row, moved, work);
        restore_samples(s, records, saved);
        weak_refined_solve(s, records, sigma, layout, order, rows, log, factor, row, xp, work);
        double change = 0.0;
        for (int64_t q = 0; q < places * valdim; ++q) {
            change = std::max(change, std::fabs(moved[q] - xp[q]));
        }
        result.sensitivity = change / move;
    } else {
        weak_refined_solve(s, records, sigma, layout, order, rows, log, factor, row, xp, work);
    }
    for (int64_t q = 0; q < places; ++q) {
        const int64_t point = s.periodic ? control_point_of(s, q) : q;
        const double* v = xp + weak_position(s, point) * valdim;
        for (int32_t d = 0; d < valdim; ++d) {
            x[q * valdim + d] = v[d];
        }
    }
    memory.release_to(mark);
    return result;
}
