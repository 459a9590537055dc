#include "interp/interp_grid.h"

#include <cmath>
#include <cstring>

#include "core/kernel_status.h"
#include "core/parallel.h"
#include "core/scratch.h"

// Along one axis the spline through samples y_0 ... y_{n-1} at its knots
// has n + 2 control points c_0 ... c_{n+1}; its value at knot i is
// (c_i + 4 c_{i+1} + c_{i+2}) / 6, so the control points solve
//
//     c_i + 4 c_{i+1} + c_{i+2} = 6 y_i,   i = 0 ... n-1,
//
// and two end conditions. Each condition fixes or eliminates the outer
// points and leaves a tridiagonal system in the inner ones whose rows are
// (1, 4, 1) except the first and last (de Boor, A Practical Guide to
// Splines, ch. IV and V, in B-spline form):
//
//   natural     c_1 = y_0 and c_n = y_{n-1} (zero second derivative);
//               unknowns c_2 ... c_{n-1}; c_0 = 2 c_1 - c_2
//   not-a-knot  the third derivative continuous at the second knot makes
//               the second derivative there the second difference of the
//               samples, so c_2 = (8 y_1 - y_0 - y_2) / 6 and likewise
//               c_{n-1}; unknowns c_3 ... c_{n-2}; the outer points follow
//               from the rows 0, 1, n-2 and n-1; three samples give the
//               parabola, two the line (as Octave's, MATLAB's and SciPy's
//               splines do)
//   clamped     s'(tmin) = a: c_0 = c_2 - 2 h a, and row 0 becomes
//               2 c_1 + c_2 = 3 y_0 + h a (likewise at tmax); unknowns
//               c_1 ... c_n
//   periodic    c_{j+m} = c_j with m = n - 1: the circulant (1, 4, 1)
//               system in c_1 ... c_m
//
// The rows are diagonally dominant, so elimination without pivoting is
// backward stable and its pivots converge to 2 + sqrt(3) within a few rows.
// The circulant system is the same elimination with the exact periodic
// start of Unser's recursive filter (Unser, Aldroubi, Eden, IEEE Trans.
// Signal Processing 41, 1993): the whole sum of the decaying terms, never
// one cut at a tolerance.

namespace {

// Pivots converge to their limit within 16 rows from every first row used
// here; the table holds the rows before that, and every later row uses the
// limit, the double the recurrence reaches and keeps.
constexpr int kPivotTable = 32;

// Lines of at least 2 kSegment unknowns are cut into segments of kSegment
// to 2 kSegment - 1 unknowns, each solved on its own (in cache, in
// parallel) and then joined: a neighbour's influence decays by 2 - sqrt(3)
// per unknown and becomes exactly zero within 1105 unknowns (from the
// largest double), well inside the next segment, so the joins are exact
// sums of decaying terms, applied until they are zero.
constexpr int64_t kSegment = 2048;

// Lines solved side by side in one job: independent recurrences that hide
// each other's latency.
constexpr int kLanes = 8;

// Not-a-knot ends with three samples: the parabola through them.
constexpr int32_t kParabola = 4;

struct AxisPlan {
    int32_t ends;        // InterpEnds or kParabola
    int64_t n;           // samples along the axis
    int64_t unknowns;    // rows of the tridiagonal system
    int64_t first;       // control point of unknown 0
    int64_t table;       // leading rows whose reciprocal pivot is tabled
    double e[kPivotTable];
    double e_inf;        // reciprocal of the limit pivot, 2 - sqrt(3)
    double e_last;       // reciprocal pivot of the last row
    double rho;          // -e_inf: a correction's factor per unknown
    double kappa;        // e_inf / (1 - e_inf^2), see join_heads
    double wrap;         // 1 - rho^unknowns, periodic ends
    int64_t segments;
    double h;
};

double limit_reciprocal()
{
    double d = 4.0;
    for (int i = 0; i < 64; ++i) {
        const double next = 4.0 - 1.0 / d;
        if (next == d) {
            break;
        }
        d = next;
    }
    return 1.0 / d;
}

AxisPlan make_plan(int32_t ends, int64_t n, double h)
{
    AxisPlan p;
    std::memset(&p, 0, sizeof p);
    p.n = n;
    p.h = h;
    p.e_inf = limit_reciprocal();
    p.rho = -p.e_inf;
    p.kappa = p.e_inf / (1.0 - p.e_inf * p.e_inf);
    p.wrap = 1.0;
    if (ends == INTERP_NOT_A_KNOT && n == 2) {
        ends = INTERP_NATURAL;  // both give the line
    }
    double first_diagonal = 4.0;
    double last_diagonal = 4.0;
    switch (ends) {
    case INTERP_NOT_A_KNOT:
        if (n == 3) {
            ends = kParabola;
            p.first = 1;
            p.unknowns = 0;
        } else {
            p.first = 3;
            p.unknowns = n - 4;
        }
        break;
    case INTERP_NATURAL:
        p.first = 2;
        p.unknowns = n - 2;
        break;
    case INTERP_CLAMPED:
        p.first = 1;
        p.unknowns = n;
        first_diagonal = 2.0;
        last_diagonal = 2.0;
        break;
    default:  // INTERP_PERIODIC
        p.first = 1;
        p.unknowns = n - 1;
        break;
    }
    p.ends = ends;
    const int64_t rows = p.unknowns;
    p.segments = rows >= 2 * kSegment ? rows / kSegment : 1;
    if (ends == INTERP_PERIODIC) {
        double power = 1.0;
        for (int64_t i = 0; i < rows && power != 0.0; ++i) {
            power *= p.rho;
        }
        p.wrap = 1.0 - power;
        p.e_last = p.e_inf;
        return p;
    }
    if (rows == 0) {
        return p;
    }
    p.table = rows < kPivotTable ? rows : kPivotTable;
    for (int64_t u = 0; u < p.table; ++u) {
        const double diagonal = u == rows - 1 && u > 0 ? last_diagonal : u == 0 ? first_diagonal : 4.0;
        p.e[u] = 1.0 / (u == 0 ? diagonal : diagonal - p.e[u - 1]);
    }
    if (rows > p.table) {
        const double before = rows - 2 < p.table ? p.e[rows - 2] : p.e_inf;
        p.e_last = 1.0 / (last_diagonal - before);
    } else {
        p.e_last = p.e[rows - 1];
    }
    return p;
}

// Where the lines of one axis lie. Before the pass of axis j the result
// holds, at control points 1 ... n_k of every later axis k, the samples
// already solved along the earlier axes (all their control points): the
// pass reads a line's samples at its control points 1 ... n_j (or from y,
// for the first axis) and writes all n_j + 2 of them in place.
struct AxisLayout {
    int64_t lanes;                        // lines side by side: valdim x earlier control points
    int64_t lines;                        // lanes x later samples
    int64_t step;                         // between neighbours along a line
    int32_t outer_axes;
    int64_t outer_n[kInterpMaxAxes];
    int64_t outer_stride[kInterpMaxAxes]; // elements of the result per control point
    const double* y;                      // the samples, first axis only
    int64_t y_line;                       // between lines of y, first axis only
    double* out;
};

AxisLayout make_layout(const InterpProblem& p, int32_t axis, const double* y, double* out)
{
    AxisLayout lay;
    std::memset(&lay, 0, sizeof lay);
    int64_t lanes = p.valdim;
    for (int32_t k = 0; k < axis; ++k) {
        lanes *= p.samples[k] + 2;
    }
    lay.lanes = lanes;
    lay.step = lanes;
    int64_t stride = lanes * (p.samples[axis] + 2);
    int64_t outer = 1;
    for (int32_t k = axis + 1; k < p.axes; ++k) {
        lay.outer_n[lay.outer_axes] = p.samples[k];
        lay.outer_stride[lay.outer_axes] = stride;
        ++lay.outer_axes;
        stride *= p.samples[k] + 2;
        outer *= p.samples[k];
    }
    lay.lines = lanes * outer;
    lay.y = axis == 0 ? y : nullptr;
    lay.y_line = p.valdim * p.samples[0];
    lay.out = out;
    return lay;
}

struct Line {
    const double* src;  // sample 0
    double* dst;        // control point 0
};

Line line_at(const AxisLayout& lay, int64_t line)
{
    const int64_t lane = line % lay.lanes;
    int64_t rest = line / lay.lanes;
    int64_t offset = lane;
    for (int32_t k = 0; k < lay.outer_axes; ++k) {
        const int64_t i = rest % lay.outer_n[k];
        rest /= lay.outer_n[k];
        offset += (i + 1) * lay.outer_stride[k];
    }
    Line l;
    l.dst = lay.out + offset;
    l.src = lay.y != nullptr ? lay.y + lane + lay.y_line * (line / lay.lanes) : l.dst + lay.step;
    return l;
}

// What a line's outer control points need of its samples, read before the
// solve overwrites them (the later axes work in place).
struct EndValues {
    double head[3];
    double tail[3];
};

// The samples the ends need, read before the solve overwrites them, and
// the right-hand side of the first row (read_head) and of the last row
// (read_tail); right is the last row's term of the known outer point, which
// a system of a single row also subtracts from its first row.
void read_head(const AxisPlan& p, const double* s, int64_t step, double ha, EndValues& v,
               double& row)
{
    const double y0 = s[0];
    row = 0.0;
    switch (p.ends) {
    case INTERP_NATURAL:
        v.head[0] = y0;
        row = 6.0 * s[(p.first - 1) * step] - y0;
        break;
    case INTERP_NOT_A_KNOT: {
        const double y1 = s[step];
        const double y2 = s[2 * step];
        v.head[0] = y0;
        v.head[1] = y1;
        v.head[2] = ((8.0 * y1 - y0) - y2) / 6.0;
        row = 6.0 * y2 - v.head[2];
        break;
    }
    case INTERP_CLAMPED:
        v.head[0] = ha;
        row = 3.0 * y0 + ha;
        break;
    case kParabola:
        v.head[0] = y0;
        v.head[1] = s[step];
        v.head[2] = s[2 * step];
        break;
    default:
        break;
    }
}

void read_tail(const AxisPlan& p, const double* s, int64_t step, double hb, EndValues& v,
               double& row, double& right)
{
    const int64_t n = p.n;
    const double yl = s[(n - 1) * step];
    const int64_t at_last = p.first - 1 + p.unknowns - 1;
    row = 0.0;
    right = 0.0;
    switch (p.ends) {
    case INTERP_NATURAL:
        v.tail[0] = yl;
        right = yl;
        row = 6.0 * s[at_last * step] - right;
        break;
    case INTERP_NOT_A_KNOT: {
        const double ym = s[(n - 2) * step];
        const double yk = s[(n - 3) * step];
        v.tail[0] = yl;
        v.tail[1] = ym;
        v.tail[2] = ((8.0 * ym - yk) - yl) / 6.0;
        right = v.tail[2];
        row = 6.0 * yk - right;
        break;
    }
    case INTERP_CLAMPED:
        v.tail[0] = hb;
        row = 3.0 * yl - hb;
        break;
    default:
        break;
    }
}

// The outer control points of a solved line.
void finish_line(const AxisPlan& p, double* c, int64_t step, const EndValues& v)
{
    const int64_t n = p.n;
    const auto at = [c, step](int64_t i) -> double& { return c[i * step]; };
    switch (p.ends) {
    case INTERP_NATURAL:
        at(1) = v.head[0];
        at(n) = v.tail[0];
        at(0) = 2.0 * v.head[0] - at(2);
        at(n + 1) = 2.0 * v.tail[0] - at(n - 1);
        break;
    case INTERP_NOT_A_KNOT:
        at(2) = v.head[2];
        at(n - 1) = v.tail[2];
        at(1) = (6.0 * v.head[1] - 4.0 * at(2)) - at(3);
        at(0) = (6.0 * v.head[0] - 4.0 * at(1)) - at(2);
        at(n) = (6.0 * v.tail[1] - 4.0 * at(n - 1)) - at(n - 2);
        at(n + 1) = (6.0 * v.tail[0] - 4.0 * at(n)) - at(n - 1);
        break;
    case kParabola: {
        // Second difference constant: c_{i+1} = y_i - (y_0 - 2 y_1 + y_2) / 6.
        const double shift = ((v.head[0] - 2.0 * v.head[1]) + v.head[2]) / 6.0;
        at(1) = v.head[0] - shift;
        at(2) = v.head[1] - shift;
        at(3) = v.head[2] - shift;
        at(0) = (6.0 * v.head[0] - 4.0 * at(1)) - at(2);
        at(4) = (6.0 * v.head[2] - 4.0 * at(3)) - at(2);
        break;
    }
    case INTERP_CLAMPED:
        at(0) = at(2) - 2.0 * v.head[0];
        at(n + 1) = at(n - 1) + 2.0 * v.tail[0];
        break;
    default: {  // periodic: the last three repeat the first three
        const int64_t m = n - 1;
        at(0) = at(m);
        at(m + 1) = at(1);
        at(m + 2) = at(2);
        break;
    }
    }
}

// Adds g_k = rho^(k+1) g factor to d[k step] for k = 0, 1, ... as long as
// g_k is not zero (at most count entries), for each lane: the exact tail
// of a decaying correction. A lane whose term has become zero is left
// alone, so that a line's result does not depend on its neighbours.
void add_decaying(double* const* d, int lanes, int64_t step, int64_t count, double* g, double rho,
                  double factor)
{
    for (int64_t k = 0; k < count; ++k) {
        bool any = false;
        for (int l = 0; l < lanes; ++l) {
            const double next = g[l] * rho;
            g[l] = next;
            const double add = factor * next;
            if (add != 0.0) {
                d[l][k * step] += add;
            }
            any = any || next != 0.0;
        }
        if (!any) {
            break;
        }
    }
}

// One segment (or whole line) of each of up to kLanes lines, all of the
// same length and kind of ends.
struct Job {
    int lanes;
    int64_t length;   // unknowns of each lane's segment
    bool head_exact;  // the segment starts a line whose start is not periodic
    bool tail_exact;
    bool whole;       // the segment is the whole line
    int64_t line[kLanes];
    int64_t segment[kLanes];
};

// Per-line results of a segmented axis, for the joins.
struct Joins {
    double* forward_end;  // lines x segments: the elimination's last value
    double* first_value;  // lines x segments: the solution's first value
    EndValues* ends;      // per line
};

void solve_job(const AxisPlan& p, const AxisLayout& lay, const InterpProblem& prob, const Job& job,
               const Joins& joins)
{
    const int W = job.lanes;
    const int64_t L = job.length;
    const int64_t step = lay.step;
    const bool periodic = p.ends == INTERP_PERIODIC;
    Line line[kLanes];
    const double* s[kLanes];
    double* c[kLanes];
    EndValues ends[kLanes];
    double row_first[kLanes];
    double row_last[kLanes];
    for (int l = 0; l < W; ++l) {
        line[l] = line_at(lay, job.line[l]);
        const int64_t start = job.segment[l] * kSegment + p.first;
        s[l] = line[l].src + (start - 1) * step;
        c[l] = line[l].dst + start * step;
        double ha = 0.0;
        double hb = 0.0;
        if (p.ends == INTERP_CLAMPED && prob.slopes != nullptr) {
            ha = p.h * prob.slopes[job.line[l]];
            hb = p.h * prob.slopes[prob.valdim + job.line[l]];
        }
        // A segment reads the samples of its own end only: the other end
        // is another job's, which may be overwriting it.
        if (job.head_exact || job.whole) {
            read_head(p, line[l].src, step, ha, ends[l], row_first[l]);
        }
        if (job.tail_exact || job.whole) {
            double right = 0.0;
            read_tail(p, line[l].src, step, hb, ends[l], row_last[l], right);
            if (p.unknowns == 1) {
                row_first[l] -= right;
            }
        }
    }

    if (L > 0) {
        // Forward elimination: z_u = r_u - e_{u-1} z_{u-1}, r_u = 6 y.
        double z[kLanes];
        for (int l = 0; l < W; ++l) {
            z[l] = job.head_exact ? row_first[l] : 6.0 * s[l][0];
            c[l][0] = z[l];
        }
        int64_t u = 1;
        if (job.head_exact) {
            const int64_t end = L - 1 < p.table + 1 ? L - 1 : p.table + 1;
            for (; u < end; ++u) {
                const double e = p.e[u - 1];
                for (int l = 0; l < W; ++l) {
                    z[l] = 6.0 * s[l][u * step] - e * z[l];
                    c[l][u * step] = z[l];
                }
            }
        }
        for (; u < L - 1; ++u) {
            const double e = p.e_inf;
            for (int l = 0; l < W; ++l) {
                z[l] = 6.0 * s[l][u * step] - e * z[l];
                c[l][u * step] = z[l];
            }
        }
        if (L >= 2) {
            const double e = job.head_exact && L - 2 < p.table ? p.e[L - 2] : p.e_inf;
            for (int l = 0; l < W; ++l) {
                const double r = job.tail_exact ? row_last[l] : 6.0 * s[l][(L - 1) * step];
                z[l] = r - e * z[l];
                c[l][(L - 1) * step] = z[l];
            }
        }
        if (periodic && job.whole) {
            // The elimination of the cycle starts from the value before
            // row 0, the one at its end: z_{-1} = z_{L-1}, whose share of
            // every z_u decays as rho^(u+1).
            for (int l = 0; l < W; ++l) {
                z[l] /= p.wrap;
            }
            add_decaying(c, W, step, L, z, p.rho, 1.0);
        }
        if (!job.whole) {
            for (int l = 0; l < W; ++l) {
                joins.forward_end[job.line[l] * p.segments + job.segment[l]] = z[l];
            }
        }

        // Back substitution: x_u = e_u (z_u - x_{u+1}).
        double x[kLanes];
        {
            const double e = job.tail_exact ? p.e_last
                                             : job.head_exact && L - 1 < p.table ? p.e[L - 1] : p.e_inf;
            for (int l = 0; l < W; ++l) {
                x[l] = e * c[l][(L - 1) * step];
                c[l][(L - 1) * step] = x[l];
            }
        }
        int64_t low = job.head_exact ? (L - 1 < p.table ? L - 1 : p.table) : 0;
        for (u = L - 2; u >= low; --u) {
            const double e = p.e_inf;
            for (int l = 0; l < W; ++l) {
                x[l] = e * (c[l][u * step] - x[l]);
                c[l][u * step] = x[l];
            }
        }
        for (; u >= 0; --u) {
            const double e = p.e[u];
            for (int l = 0; l < W; ++l) {
                x[l] = e * (c[l][u * step] - x[l]);
                c[l][u * step] = x[l];
            }
        }
        if (periodic && job.whole) {
            // Back substitution of the cycle: x_L = x_0.
            double* last[kLanes];
            for (int l = 0; l < W; ++l) {
                x[l] = c[l][0] / p.wrap;
                last[l] = c[l] + (L - 1) * step;
            }
            add_decaying(last, W, -step, L, x, p.rho, 1.0);
        }
        if (!job.whole) {
            for (int l = 0; l < W; ++l) {
                joins.first_value[job.line[l] * p.segments + job.segment[l]] = c[l][0];
            }
        }
    }

    for (int l = 0; l < W; ++l) {
        if (job.whole) {
            finish_line(p, line[l].dst, step, ends[l]);
        } else if (job.head_exact || job.tail_exact) {
            EndValues& kept = joins.ends[job.line[l]];
            if (job.head_exact) {
                std::memcpy(kept.head, ends[l].head, sizeof kept.head);
            }
            if (job.tail_exact) {
                std::memcpy(kept.tail, ends[l].tail, sizeof kept.tail);
            }
        }
    }
}

// Runs f(0) ... f(count - 1) on the team when the work pays for it. Every
// call writes its own part only, so the schedule changes nothing.
template <class F>
void for_each(int64_t count, int64_t elements, const F& f)
{
    if (count > 1 && site_team_pays(elements)) {
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1)
        for (int64_t i = 0; i < count; ++i) {
            f(i);
        }
        return;
    }
    for (int64_t i = 0; i < count; ++i) {
        f(i);
    }
}

int64_t lanes_for(int64_t count, int64_t job)
{
    const int64_t left = count - job * kLanes;
    return left < kLanes ? left : kLanes;
}

// The segments of a line start where the previous segment's elimination
// ended: its last value z, whose share decays as rho^(u+1) into this
// segment's eliminated values and, through the back substitution, into its
// solution as kappa rho^(u+1) z (the back substitution's sum of the
// geometric terms; the segment is long enough for the sum to be complete).
void join_heads(const AxisPlan& p, const AxisLayout& lay, const Joins& joins)
{
    const bool periodic = p.ends == INTERP_PERIODIC;
    const int64_t S = p.segments;
    const int64_t per_line = periodic ? S : S - 1;  // segments with an open start
    const int64_t count = lay.lines * per_line;
    const int64_t jobs = (count + kLanes - 1) / kLanes;
    for_each(jobs, count * kSegment, [&](int64_t j) {
        const int W = static_cast<int>(lanes_for(count, j));
        double* d[kLanes];
        double g[kLanes];
        int64_t index[kLanes];
        for (int l = 0; l < W; ++l) {
            const int64_t q = j * kLanes + l;
            const int64_t line = q / per_line;
            const int64_t seg = periodic ? q % per_line : 1 + q % per_line;
            const int64_t before = line * S + (seg + S - 1) % S;
            g[l] = joins.forward_end[before] / p.wrap;
            d[l] = line_at(lay, line).dst + (seg * kSegment + p.first) * lay.step;
            index[l] = line * S + seg;
        }
        add_decaying(d, W, lay.step, kSegment, g, p.rho, p.kappa);
        for (int l = 0; l < W; ++l) {
            joins.first_value[index[l]] = d[l][0];
        }
    });
}

// Each segment's back substitution ends where the next segment's solution
// starts: x_L, whose share decays as rho^(L-u) back into it.
void join_tails(const AxisPlan& p, const AxisLayout& lay, const Joins& joins)
{
    const bool periodic = p.ends == INTERP_PERIODIC;
    const int64_t S = p.segments;
    const int64_t per_line = periodic ? S : S - 1;  // segments with an open end
    const int64_t count = lay.lines * per_line;
    const int64_t jobs = (count + kLanes - 1) / kLanes;
    for_each(jobs, count * kSegment, [&](int64_t j) {
        const int W = static_cast<int>(lanes_for(count, j));
        double* d[kLanes];
        double g[kLanes];
        for (int l = 0; l < W; ++l) {
            const int64_t q = j * kLanes + l;
            const int64_t line = q / per_line;
            const int64_t seg = q % per_line;
            const int64_t length = seg == S - 1 ? p.unknowns - seg * kSegment : kSegment;
            g[l] = joins.first_value[line * S + (seg + 1) % S] / p.wrap;
            d[l] = line_at(lay, line).dst + (seg * kSegment + length - 1 + p.first) * lay.step;
        }
        add_decaying(d, W, -lay.step, kSegment, g, p.rho, 1.0);
    });
}

int64_t joins_doubles(const AxisPlan& p, int64_t lines)
{
    if (p.segments == 1) {
        return 0;
    }
    return lines * (2 * p.segments + static_cast<int64_t>(sizeof(EndValues) / sizeof(double)));
}

int64_t axis_lines(const InterpProblem& p, int32_t axis)
{
    int64_t lines = p.valdim;
    for (int32_t k = 0; k < p.axes; ++k) {
        if (k != axis) {
            lines *= k < axis ? p.samples[k] + 2 : p.samples[k];
        }
    }
    return lines;
}

void solve_axis(const InterpProblem& prob, int32_t axis, const double* y, double* out, double* scratch)
{
    const AxisPlan p = make_plan(prob.ends[axis], prob.samples[axis], prob.spacing[axis]);
    const AxisLayout lay = make_layout(prob, axis, y, out);
    const int64_t lines = lay.lines;
    const int64_t work = lines * (p.n + 2);
    const int64_t S = p.segments;
    Joins joins{scratch, scratch + lines * S, reinterpret_cast<EndValues*>(scratch + 2 * lines * S)};

    if (S == 1) {
        const int64_t jobs = (lines + kLanes - 1) / kLanes;
        const bool exact = p.ends != INTERP_PERIODIC;
        for_each(jobs, work, [&](int64_t j) {
            Job job;
            job.lanes = static_cast<int>(lanes_for(lines, j));
            job.length = p.unknowns;
            job.head_exact = exact;
            job.tail_exact = exact;
            job.whole = true;
            for (int l = 0; l < job.lanes; ++l) {
                job.line[l] = j * kLanes + l;
                job.segment[l] = 0;
            }
            solve_job(p, lay, prob, job, joins);
        });
        return;
    }

    // Segments in three groups of equal length and kind: the first of
    // every line, the middle ones, the last of every line.
    const bool exact = p.ends != INTERP_PERIODIC;
    const int64_t middle = lines * (S - 2);
    const int64_t first_jobs = (lines + kLanes - 1) / kLanes;
    const int64_t middle_jobs = (middle + kLanes - 1) / kLanes;
    for_each(2 * first_jobs + middle_jobs, work, [&](int64_t j) {
        Job job;
        job.whole = false;
        if (j < first_jobs || j >= first_jobs + middle_jobs) {
            const bool head = j < first_jobs;
            const int64_t k = head ? j : j - first_jobs - middle_jobs;
            job.lanes = static_cast<int>(lanes_for(lines, k));
            job.length = head ? kSegment : p.unknowns - (S - 1) * kSegment;
            job.head_exact = head && exact;
            job.tail_exact = !head && exact;
            for (int l = 0; l < job.lanes; ++l) {
                job.line[l] = k * kLanes + l;
                job.segment[l] = head ? 0 : S - 1;
            }
        } else {
            const int64_t k = j - first_jobs;
            job.lanes = static_cast<int>(lanes_for(middle, k));
            job.length = kSegment;
            job.head_exact = false;
            job.tail_exact = false;
            for (int l = 0; l < job.lanes; ++l) {
                const int64_t q = k * kLanes + l;
                job.line[l] = q / (S - 2);
                job.segment[l] = 1 + q % (S - 2);
            }
        }
        solve_job(p, lay, prob, job, joins);
    });
    join_heads(p, lay, joins);
    join_tails(p, lay, joins);
    for_each(lines, work, [&](int64_t line) {
        finish_line(p, line_at(lay, line).dst, lay.step, joins.ends[line]);
    });
}

}  // namespace

int64_t interp_ctrlpts_count(const InterpProblem& p)
{
    int64_t count = p.valdim;
    for (int32_t k = 0; k < p.axes; ++k) {
        count *= p.samples[k] + 2;
    }
    return count;
}

int64_t interp_scan_samples(const double* y, int64_t count, double* largest)
{
    // The magnitudes' bit patterns order like the magnitudes, and every
    // NaN or infinity lies at or above that of infinity: one integer
    // maximum, which vectorizes, finds both.
    constexpr uint64_t kMagnitude = 0x7fffffffffffffffull;
    constexpr uint64_t kInfinity = 0x7ff0000000000000ull;
    constexpr int64_t kBlock = int64_t{1} << 16;
    const int64_t blocks = (count + kBlock - 1) / kBlock;
    uint64_t top = 0;
    int64_t first_bad = -1;
    const auto block_max = [y, count](int64_t b) {
        const int64_t lo = b * kBlock;
        const int64_t hi = lo + kBlock < count ? lo + kBlock : count;
        uint64_t m = 0;
        for (int64_t i = lo; i < hi; ++i) {
            uint64_t bits;
            std::memcpy(&bits, y + i, sizeof bits);
            bits &= kMagnitude;
            m = bits > m ? bits : m;
        }
        return m;
    };
    if (site_team_pays(count)) {
#pragma omp parallel for num_threads(kSiteThreads) schedule(static) reduction(max : top)
        for (int64_t b = 0; b < blocks; ++b) {
            const uint64_t m = block_max(b);
            top = m > top ? m : top;
        }
    } else {
        for (int64_t b = 0; b < blocks; ++b) {
            const uint64_t m = block_max(b);
            top = m > top ? m : top;
        }
    }
    if (top >= kInfinity) {
        for (int64_t i = 0; i < count; ++i) {
            if (!std::isfinite(y[i])) {
                first_bad = i;
                break;
            }
        }
        *largest = INFINITY;
        return first_bad;
    }
    double m;
    std::memcpy(&m, &top, sizeof m);
    *largest = m;
    return -1;
}

bool interp_periodic_mismatch(const InterpProblem& p, const double* y, double largest,
                              int32_t* axis, int64_t* first, int64_t* last)
{
    const double tolerance = kPeriodicUlps * 2.220446049250313e-16 * largest;
    for (int32_t k = 0; k < p.axes; ++k) {
        if (p.ends[k] != INTERP_PERIODIC) {
            continue;
        }
        int64_t inner = p.valdim;
        for (int32_t j = 0; j < k; ++j) {
            inner *= p.samples[j];
        }
        int64_t outer = 1;
        for (int32_t j = k + 1; j < p.axes; ++j) {
            outer *= p.samples[j];
        }
        const int64_t n = p.samples[k];
        const int64_t span = (n - 1) * inner;
        for (int64_t b = 0; b < outer; ++b) {
            const int64_t base = b * n * inner;
            for (int64_t a = 0; a < inner; ++a) {
                const int64_t i = base + a;
                if (!(std::fabs(y[i + span] - y[i]) <= tolerance)) {
                    *axis = k;
                    *first = i;
                    *last = i + span;
                    return false;
                }
            }
        }
    }
    return true;
}

size_t interp_scratch_bytes(const InterpProblem& p)
{
    int64_t most = 0;
    for (int32_t k = 0; k < p.axes; ++k) {
        const AxisPlan plan = make_plan(p.ends[k], p.samples[k], p.spacing[k]);
        const int64_t doubles = joins_doubles(plan, axis_lines(p, k));
        most = doubles > most ? doubles : most;
    }
    return static_cast<size_t>(most) * sizeof(double);
}

int32_t interp_grid(const InterpProblem& p, const double* y, double* ctrlpts)
{
    const size_t bytes = interp_scratch_bytes(p);
    double* scratch = nullptr;
    if (bytes > 0) {
        scratch = static_cast<double*>(scratch_alloc(bytes));
        if (scratch == nullptr) {
            return KERNEL_NO_MEMORY;
        }
    }
    for (int32_t k = 0; k < p.axes; ++k) {
        solve_axis(p, k, y, ctrlpts, scratch);
    }
    scratch_free(scratch);
    return KERNEL_OK;
}
