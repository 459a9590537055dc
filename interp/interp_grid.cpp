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

// Before a line is solved, the values its outer control points will need
// are parked in the line's own control points that no row writes: c_0 and
// c_{n+1} are free until the end, and the known inner points (c_1 = y_0
// and c_n = y_{n-1} of natural ends, c_2 and c_{n-1} of not-a-knot ends)
// go where they belong. A line thus carries all it needs, whichever job
// solves which part of it, and the later axes can work in place.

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
// sums of decaying terms, applied until they are zero. Not a power of two:
// segments solved side by side then fall on different cache sets.
constexpr int64_t kSegment = 8200;

// Lines apart from each other in memory (the first axis of samples with
// few components, the segments of one line): solved side by side with
// their state in registers, several at once to hide each recurrence's
// latency, few enough not to evict each other where they lie a power of
// two apart.
constexpr int kNarrowLanes = 8;

// Lanes that are neighbours in memory (every later axis, or samples of
// many components): solved a row at a time across a block of them, the
// state in the previous row, so that every step streams through whole
// cache lines; a block fits in kWideBytes, so that the back substitution
// finds it in the cache.
constexpr int64_t kWideBytes = int64_t{4} << 20;
constexpr int64_t kWideLanes = 2048;

// Corrections of the joins, side by side.
constexpr int kJoinLanes = 8;

// Not-a-knot ends with three samples: the parabola through them.
constexpr int32_t kParabola = 4;

struct AxisPlan {
    int32_t ends;        // InterpEnds or kParabola
    int64_t n;           // samples along the axis
    int64_t unknowns;    // rows of the tridiagonal system
    int64_t first;       // control point of unknown 0
    int64_t left;        // known control point the first row subtracts, or -1
    int64_t right;       // known control point the last row subtracts, or -1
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
    p.left = -1;
    p.right = -1;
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
            p.left = 2;
            p.right = n - 1;
        }
        break;
    case INTERP_NATURAL:
        p.first = 2;
        p.unknowns = n - 2;
        p.left = 1;
        p.right = n;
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

// Clamped ends of a 1-D problem: the slopes of the line (its component)
// times the knot spacing; zero everywhere else.
void clamped_terms(const AxisPlan& p, const InterpProblem& prob, int64_t line, double& ha, double& hb)
{
    ha = 0.0;
    hb = 0.0;
    if (p.ends == INTERP_CLAMPED && prob.slopes != nullptr) {
        ha = p.h * prob.slopes[line];
        hb = p.h * prob.slopes[prob.valdim + line];
    }
}

// Parks what the outer control points need (see the top of the file),
// for the head, the tail or both ends of a line: reads every sample it
// needs before it writes, since the samples may lie where it writes.
void park_ends(const AxisPlan& p, const double* s, double* c, int64_t step, bool head, bool tail)
{
    const int64_t n = p.n;
    const auto y = [s, step](int64_t i) { return s[i * step]; };
    const auto at = [c, step](int64_t i) -> double& { return c[i * step]; };
    switch (p.ends) {
    case INTERP_NATURAL: {
        const double y0 = y(0);
        const double yl = y(n - 1);
        if (head) {
            at(1) = y0;
        }
        if (tail) {
            at(n) = yl;
        }
        break;
    }
    case INTERP_NOT_A_KNOT: {
        double y0 = 0, y1 = 0, y2 = 0, yk = 0, ym = 0, yl = 0;
        if (head) {
            y0 = y(0);
            y1 = y(1);
            y2 = y(2);
        }
        if (tail) {
            yk = y(n - 3);
            ym = y(n - 2);
            yl = y(n - 1);
        }
        if (head) {
            at(0) = y1;
            at(1) = y0;
            at(2) = ((8.0 * y1 - y0) - y2) / 6.0;
        }
        if (tail) {
            at(n + 1) = ym;
            at(n) = yl;
            at(n - 1) = ((8.0 * ym - yk) - yl) / 6.0;
        }
        break;
    }
    case kParabola: {
        const double y0 = y(0);
        const double y1 = y(1);
        const double y2 = y(2);
        at(1) = y0;
        at(2) = y1;
        at(3) = y2;
        break;
    }
    default:
        break;
    }
}

// Right-hand sides of the first and last rows: the sample's row (s is the
// row's sample) less the parked known points, or the clamped rows.
double first_row(const AxisPlan& p, double s, const double* c, int64_t step, double ha)
{
    if (p.ends == INTERP_CLAMPED) {
        return 3.0 * s + ha;
    }
    double r = 6.0 * s - c[p.left * step];
    if (p.unknowns == 1) {
        r -= c[p.right * step];
    }
    return r;
}

double last_row(const AxisPlan& p, double s, const double* c, int64_t step, double hb)
{
    if (p.ends == INTERP_CLAMPED) {
        return 3.0 * s - hb;
    }
    return 6.0 * s - c[p.right * step];
}

// The outer control points of a solved line, from what park_ends left.
void finish_line(const AxisPlan& p, double* c, int64_t step, double ha, double hb)
{
    const int64_t n = p.n;
    const auto at = [c, step](int64_t i) -> double& { return c[i * step]; };
    switch (p.ends) {
    case INTERP_NATURAL:
        at(0) = 2.0 * at(1) - at(2);
        at(n + 1) = 2.0 * at(n) - at(n - 1);
        break;
    case INTERP_NOT_A_KNOT: {
        // The rows 1, 0, n-2 and n-1, solved for the outer points.
        const double y1 = at(0), y0 = at(1), c2 = at(2), c3 = at(3);
        const double yl = at(n), ym = at(n + 1), cl = at(n - 1), cm = at(n - 2);
        const double c1 = (6.0 * y1 - 4.0 * c2) - c3;
        const double cn = (6.0 * ym - 4.0 * cl) - cm;
        at(0) = (6.0 * y0 - 4.0 * c1) - c2;
        at(1) = c1;
        at(n) = cn;
        at(n + 1) = (6.0 * yl - 4.0 * cn) - cl;
        break;
    }
    case kParabola: {
        // Second difference constant: c_{i+1} = y_i - (y_0 - 2 y_1 + y_2) / 6.
        const double y0 = at(1), y1 = at(2), y2 = at(3);
        const double shift = ((y0 - 2.0 * y1) + y2) / 6.0;
        at(1) = y0 - shift;
        at(2) = y1 - shift;
        at(3) = y2 - shift;
        at(0) = (6.0 * y0 - 4.0 * at(1)) - at(2);
        at(4) = (6.0 * y2 - 4.0 * at(3)) - at(2);
        break;
    }
    case INTERP_CLAMPED:
        at(0) = at(2) - 2.0 * ha;
        at(n + 1) = at(n - 1) + 2.0 * hb;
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

struct SweepRole {
    int64_t length;   // unknowns of each lane's segment
    bool head_exact;  // the segment starts a line whose start is not periodic
    bool tail_exact;
    bool cycle;       // a whole periodic line
};

// How the lanes of a narrow job are addressed: unknown u of lane l and the
// sample of its row (the same place on every axis but the first).
struct StridedLanes {
    const double* s;
    double* c;
    int64_t step;
    int64_t lane_s;
    int64_t lane_c;
    double sample(int l, int64_t u) const { return s[l * lane_s + u * step]; }
    double& point(int l, int64_t u) const { return c[l * lane_c + u * step]; }
};
struct GatheredLanes {
    const double* const* s;
    double* const* c;
    int64_t step;
    double sample(int l, int64_t u) const { return s[l][u * step]; }
    double& point(int l, int64_t u) const { return c[l][u * step]; }
};

// Elimination and back substitution of W lanes kept in registers. Leaves
// the elimination's last value in z_end and the solution's first in
// x_first.
template <int W, class Lanes>
void sweep_narrow(const AxisPlan& p, const Lanes& lanes, const SweepRole& role,
                  const double* row_first, const double* row_last, double* z_end, double* x_first)
{
    const int64_t L = role.length;
    const int64_t step = lanes.step;
    // Each step reads all lanes, then computes, then writes, so that the
    // state stays in registers although a lane's result goes where its
    // sample was.
    double z[W];
    double r[W];
    // Forward elimination: z_u = r_u - e_{u-1} z_{u-1}, r_u = 6 y.
    for (int l = 0; l < W; ++l) {
        r[l] = lanes.sample(l, 0);
    }
    for (int l = 0; l < W; ++l) {
        z[l] = role.head_exact ? row_first[l] : 6.0 * r[l];
        lanes.point(l, 0) = z[l];
    }
    const auto forward = [&](int64_t u, double e) {
        for (int l = 0; l < W; ++l) {
            r[l] = lanes.sample(l, u);
        }
        for (int l = 0; l < W; ++l) {
            z[l] = 6.0 * r[l] - e * z[l];
        }
        for (int l = 0; l < W; ++l) {
            lanes.point(l, u) = z[l];
        }
    };
    int64_t u = 1;
    if (role.head_exact) {
        const int64_t end = L - 1 < p.table + 1 ? L - 1 : p.table + 1;
        for (; u < end; ++u) {
            forward(u, p.e[u - 1]);
        }
    }
    for (; u < L - 1; ++u) {
        forward(u, p.e_inf);
    }
    if (L >= 2) {
        const double e = role.head_exact && L - 2 < p.table ? p.e[L - 2] : p.e_inf;
        for (int l = 0; l < W; ++l) {
            r[l] = lanes.sample(l, L - 1);
        }
        for (int l = 0; l < W; ++l) {
            const double rhs = role.tail_exact ? row_last[l] : 6.0 * r[l];
            z[l] = rhs - e * z[l];
            lanes.point(l, L - 1) = z[l];
        }
    }
    double* start[W];
    for (int l = 0; l < W; ++l) {
        start[l] = &lanes.point(l, 0);
        z_end[l] = z[l];
    }
    if (role.cycle) {
        // The elimination of the cycle starts from the value before row 0,
        // the one at its end: z_{-1} = z_{L-1}, whose share of every z_u
        // decays as rho^(u+1).
        double g[W];
        for (int l = 0; l < W; ++l) {
            g[l] = z[l] / p.wrap;
        }
        add_decaying(start, W, step, L, g, p.rho, 1.0);
    }

    // Back substitution: x_u = e_u (z_u - x_{u+1}).
    double x[W];
    {
        const double e = role.tail_exact ? p.e_last
                                         : role.head_exact && L - 1 < p.table ? p.e[L - 1] : p.e_inf;
        for (int l = 0; l < W; ++l) {
            r[l] = lanes.point(l, L - 1);
        }
        for (int l = 0; l < W; ++l) {
            x[l] = e * r[l];
            lanes.point(l, L - 1) = x[l];
        }
    }
    const auto backward = [&](int64_t v, double e) {
        for (int l = 0; l < W; ++l) {
            r[l] = lanes.point(l, v);
        }
        for (int l = 0; l < W; ++l) {
            x[l] = e * (r[l] - x[l]);
        }
        for (int l = 0; l < W; ++l) {
            lanes.point(l, v) = x[l];
        }
    };
    const int64_t low = role.head_exact ? (L - 1 < p.table ? L - 1 : p.table) : 0;
    for (u = L - 2; u >= low; --u) {
        backward(u, p.e_inf);
    }
    for (; u >= 0; --u) {
        backward(u, p.e[u]);
    }
    if (role.cycle) {
        // Back substitution of the cycle: x_L = x_0.
        double* last[W];
        double g[W];
        for (int l = 0; l < W; ++l) {
            g[l] = lanes.point(l, 0) / p.wrap;
            last[l] = start[l] + (L - 1) * step;
        }
        add_decaying(last, W, -step, L, g, p.rho, 1.0);
    }
    for (int l = 0; l < W; ++l) {
        x_first[l] = lanes.point(l, 0);
    }
}

// The same elimination and back substitution across W lanes that are
// neighbours in memory, a row at a time, the state in the previous row.
// Unknown u of lane l at c[l + u step], its sample at s[l + u step]; ha,
// hb the clamped terms of each lane (or null for zeros); origin the
// lanes' control point 0 (for the first and last rows and the cycle, whose
// free control point 0 holds the decaying terms).
void sweep_wide(const AxisPlan& p, const double* s, double* c, double* origin, int64_t step,
                int64_t W, const SweepRole& role, const double* ha, const double* hb,
                double* z_end, double* x_first, int64_t out_stride)
{
    const int64_t L = role.length;
    const auto row = [c, step](int64_t u) { return c + u * step; };
    const auto srow = [s, step](int64_t u) { return s + u * step; };
    // Forward elimination: z_u = r_u - e_{u-1} z_{u-1}, r_u = 6 y.
    {
        const double* y = srow(0);
        double* z = row(0);
        if (role.head_exact) {
            for (int64_t l = 0; l < W; ++l) {
                z[l] = first_row(p, y[l], origin + l, step, ha != nullptr ? ha[l] : 0.0);
            }
        } else {
            for (int64_t l = 0; l < W; ++l) {
                z[l] = 6.0 * y[l];
            }
        }
    }
    for (int64_t u = 1; u < L - 1; ++u) {
        const double e = role.head_exact && u - 1 < p.table ? p.e[u - 1] : p.e_inf;
        const double* y = srow(u);
        const double* before = row(u - 1);
        double* z = row(u);
        for (int64_t l = 0; l < W; ++l) {
            z[l] = 6.0 * y[l] - e * before[l];
        }
    }
    if (L >= 2) {
        const double e = role.head_exact && L - 2 < p.table ? p.e[L - 2] : p.e_inf;
        const double* y = srow(L - 1);
        const double* before = row(L - 2);
        double* z = row(L - 1);
        for (int64_t l = 0; l < W; ++l) {
            const double rhs = role.tail_exact
                                   ? last_row(p, y[l], origin + l, step, hb != nullptr ? hb[l] : 0.0)
                                   : 6.0 * y[l];
            z[l] = rhs - e * before[l];
        }
    }
    {
        const double* z = row(L - 1);
        for (int64_t l = 0; l < W; ++l) {
            z_end[l * out_stride] = z[l];
        }
    }
    // The cycle's decaying terms, a row at a time: they live in control
    // point 0, which the cycle fills only at its end.
    const auto add_cycle = [&](int64_t from, int64_t direction) {
        double* g = origin;
        for (int64_t k = 0; k < L; ++k) {
            double* z = row(from + direction * k);
            bool any = false;
            for (int64_t l = 0; l < W; ++l) {
                const double next = g[l] * p.rho;
                g[l] = next;
                if (next != 0.0) {
                    z[l] += next;
                }
                any = any || next != 0.0;
            }
            if (!any) {
                break;
            }
        }
    };
    if (role.cycle) {
        const double* z = row(L - 1);
        for (int64_t l = 0; l < W; ++l) {
            origin[l] = z[l] / p.wrap;
        }
        add_cycle(0, 1);
    }

    // Back substitution: x_u = e_u (z_u - x_{u+1}).
    {
        const double e = role.tail_exact ? p.e_last
                                         : role.head_exact && L - 1 < p.table ? p.e[L - 1] : p.e_inf;
        double* x = row(L - 1);
        for (int64_t l = 0; l < W; ++l) {
            x[l] = e * x[l];
        }
    }
    for (int64_t u = L - 2; u >= 0; --u) {
        const double e = role.head_exact && u < p.table ? p.e[u] : p.e_inf;
        const double* after = row(u + 1);
        double* x = row(u);
        for (int64_t l = 0; l < W; ++l) {
            x[l] = e * (x[l] - after[l]);
        }
    }
    if (role.cycle) {
        const double* x = row(0);
        for (int64_t l = 0; l < W; ++l) {
            origin[l] = x[l] / p.wrap;
        }
        add_cycle(L - 1, -1);
    }
    {
        const double* x = row(0);
        for (int64_t l = 0; l < W; ++l) {
            x_first[l * out_stride] = x[l];
        }
    }
}

// Lanes of no common stride (or the last job of an axis): a pointer each,
// in groups of 8, 4, 2 and 1.
void sweep_gathered(const AxisPlan& p, const double* const* s, double* const* c, int64_t step, int W,
                    const SweepRole& role, const double* row_first, const double* row_last, double* z,
                    double* x)
{
    int l = 0;
    for (; l + 8 <= W; l += 8) {
        sweep_narrow<8>(p, GatheredLanes{s + l, c + l, step}, role, row_first + l, row_last + l, z + l,
                        x + l);
    }
    if (l + 4 <= W) {
        sweep_narrow<4>(p, GatheredLanes{s + l, c + l, step}, role, row_first + l, row_last + l, z + l,
                        x + l);
        l += 4;
    }
    if (l + 2 <= W) {
        sweep_narrow<2>(p, GatheredLanes{s + l, c + l, step}, role, row_first + l, row_last + l, z + l,
                        x + l);
        l += 2;
    }
    if (l < W) {
        sweep_narrow<1>(p, GatheredLanes{s + l, c + l, step}, role, row_first + l, row_last + l, z + l,
                        x + l);
    }
}

// Per-line results of a segmented axis, for the joins.
struct Joins {
    double* forward_end;  // lines x segments: the elimination's last value
    double* first_value;  // lines x segments: the solution's first value
};

// A job of separate lanes: one segment (or whole line) of each of up to
// kNarrowLanes lines, all of the same length and kind of ends.
struct NarrowJob {
    int lanes;
    SweepRole role;
    bool whole;
    int64_t line[kNarrowLanes];
    int64_t segment[kNarrowLanes];
};

void solve_narrow(const AxisPlan& p, const AxisLayout& lay, const InterpProblem& prob,
                  const NarrowJob& job, const Joins& joins)
{
    const int W = job.lanes;
    const int64_t step = lay.step;
    Line line[kNarrowLanes];
    const double* s[kNarrowLanes];
    double* c[kNarrowLanes];
    double ha[kNarrowLanes];
    double hb[kNarrowLanes];
    double row_first[kNarrowLanes];
    double row_last[kNarrowLanes];
    for (int l = 0; l < W; ++l) {
        line[l] = line_at(lay, job.line[l]);
        const int64_t start = job.segment[l] * kSegment + p.first;
        s[l] = line[l].src + (start - 1) * step;
        c[l] = line[l].dst + start * step;
        clamped_terms(p, prob, job.line[l], ha[l], hb[l]);
        // A segment parks the samples of its own end only: the other end
        // is another job's, which may be overwriting it.
        park_ends(p, line[l].src, line[l].dst, step, job.role.head_exact || job.whole,
                  job.role.tail_exact || job.whole);
        if (job.role.head_exact && job.role.length > 0) {
            row_first[l] = first_row(p, s[l][0], line[l].dst, step, ha[l]);
        }
        if (job.role.tail_exact && job.role.length > 0) {
            row_last[l] = last_row(p, s[l][(job.role.length - 1) * step], line[l].dst, step, hb[l]);
        }
    }
    if (job.role.length > 0) {
        double z[kNarrowLanes];
        double x[kNarrowLanes];
        // Lanes at one stride from each other (neighbouring lines of the
        // later axes, the segments of one line) are addressed from one
        // base, with cheap scalar loads; others through a pointer each.
        const int64_t lane_s = W > 1 ? s[1] - s[0] : 0;
        const int64_t lane_c = W > 1 ? c[1] - c[0] : 0;
        bool uniform = W == kNarrowLanes;
        for (int l = 2; l < W && uniform; ++l) {
            uniform = s[l] - s[l - 1] == lane_s && c[l] - c[l - 1] == lane_c;
        }
        if (uniform) {
            sweep_narrow<kNarrowLanes>(p, StridedLanes{s[0], c[0], step, lane_s, lane_c}, job.role,
                                       row_first, row_last, z, x);
        } else {
            sweep_gathered(p, s, c, step, W, job.role, row_first, row_last, z, x);
        }
        if (!job.whole) {
            for (int l = 0; l < W; ++l) {
                joins.forward_end[job.line[l] * p.segments + job.segment[l]] = z[l];
                joins.first_value[job.line[l] * p.segments + job.segment[l]] = x[l];
            }
        }
    }
    if (job.whole) {
        for (int l = 0; l < W; ++l) {
            finish_line(p, line[l].dst, step, ha[l], hb[l]);
        }
    }
}

// A job of neighbouring lanes: lines first_line ... first_line + lanes - 1
// (one position of the later axes), one segment of each.
void solve_wide(const AxisPlan& p, const AxisLayout& lay, const InterpProblem& prob, int64_t first_line,
                int64_t lanes, int64_t segment, const Joins& joins)
{
    const int64_t S = p.segments;
    const bool periodic = p.ends == INTERP_PERIODIC;
    SweepRole role;
    role.length = segment == S - 1 ? p.unknowns - segment * kSegment : kSegment;
    role.head_exact = !periodic && segment == 0;
    role.tail_exact = !periodic && segment == S - 1;
    role.cycle = periodic && S == 1;
    const bool whole = S == 1;
    const int64_t step = lay.step;
    const Line line = line_at(lay, first_line);
    double ha_lanes[kWideLanes];
    double hb_lanes[kWideLanes];
    const bool clamped = p.ends == INTERP_CLAMPED && prob.slopes != nullptr;
    if (clamped) {
        for (int64_t l = 0; l < lanes; ++l) {
            clamped_terms(p, prob, first_line + l, ha_lanes[l], hb_lanes[l]);
        }
    }
    for (int64_t l = 0; l < lanes; ++l) {
        park_ends(p, line.src + l, line.dst + l, step, role.head_exact || whole, role.tail_exact || whole);
    }
    if (role.length > 0) {
        const int64_t start = segment * kSegment + p.first;
        double none = 0.0;
        sweep_wide(p, line.src + (start - 1) * step, line.dst + start * step, line.dst, step, lanes, role,
                   clamped ? ha_lanes : nullptr, clamped ? hb_lanes : nullptr,
                   whole ? &none : joins.forward_end + first_line * S + segment,
                   whole ? &none : joins.first_value + first_line * S + segment, whole ? 0 : S);
    }
    if (whole) {
        for (int64_t l = 0; l < lanes; ++l) {
            finish_line(p, line.dst + l, step, clamped ? ha_lanes[l] : 0.0, clamped ? hb_lanes[l] : 0.0);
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

int64_t lanes_for(int64_t count, int64_t job, int64_t width)
{
    const int64_t left = count - job * width;
    return left < width ? left : width;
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
    const int64_t jobs = (count + kJoinLanes - 1) / kJoinLanes;
    for_each(jobs, count * kSegment, [&](int64_t j) {
        const int W = static_cast<int>(lanes_for(count, j, kJoinLanes));
        double* d[kJoinLanes];
        double g[kJoinLanes];
        int64_t index[kJoinLanes];
        for (int l = 0; l < W; ++l) {
            const int64_t q = j * kJoinLanes + l;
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
    const int64_t jobs = (count + kJoinLanes - 1) / kJoinLanes;
    for_each(jobs, count * kSegment, [&](int64_t j) {
        const int W = static_cast<int>(lanes_for(count, j, kJoinLanes));
        double* d[kJoinLanes];
        double g[kJoinLanes];
        for (int l = 0; l < W; ++l) {
            const int64_t q = j * kJoinLanes + l;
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
    return p.segments == 1 ? 0 : 2 * lines * p.segments;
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

// Lanes of one wide job: as many as keep a segment within kWideBytes.
int64_t wide_block(const AxisPlan& p, int64_t lanes)
{
    const int64_t length = p.segments == 1 ? p.unknowns + 2 : 2 * kSegment;
    int64_t block = kWideBytes / (8 * length);
    block = block < 8 ? 8 : block > kWideLanes ? kWideLanes : block;
    return block < lanes ? block : lanes;
}

void solve_axis(const InterpProblem& prob, int32_t axis, const double* y, double* out, double* scratch)
{
    const AxisPlan p = make_plan(prob.ends[axis], prob.samples[axis], prob.spacing[axis]);
    const AxisLayout lay = make_layout(prob, axis, y, out);
    const int64_t lines = lay.lines;
    const int64_t work = lines * (p.n + 2);
    const int64_t S = p.segments;
    const bool periodic = p.ends == INTERP_PERIODIC;
    // Only a segmented axis has scratch (and needs it).
    const Joins joins{scratch, S > 1 ? scratch + lines * S : nullptr};

    if (lay.lanes >= kNarrowLanes) {
        // Blocks of neighbouring lanes, within one position of the later
        // axes, times the segments.
        const int64_t block = wide_block(p, lay.lanes);
        const int64_t per_outer = (lay.lanes + block - 1) / block;
        const int64_t outer = lines / lay.lanes;
        for_each(outer * per_outer * S, work, [&](int64_t j) {
            const int64_t segment = j % S;
            const int64_t k = j / S;
            const int64_t b = k / per_outer;
            const int64_t a0 = (k % per_outer) * block;
            solve_wide(p, lay, prob, b * lay.lanes + a0, lanes_for(lay.lanes, a0 / block, block), segment,
                       joins);
        });
    } else if (S == 1) {
        const int64_t jobs = (lines + kNarrowLanes - 1) / kNarrowLanes;
        for_each(jobs, work, [&](int64_t j) {
            NarrowJob job;
            job.lanes = static_cast<int>(lanes_for(lines, j, kNarrowLanes));
            job.role = SweepRole{p.unknowns, !periodic, !periodic, periodic};
            job.whole = true;
            for (int l = 0; l < job.lanes; ++l) {
                job.line[l] = j * kNarrowLanes + l;
                job.segment[l] = 0;
            }
            solve_narrow(p, lay, prob, job, joins);
        });
        return;
    } else {
        // Segments in three groups of equal length and kind: the first of
        // every line, the middle ones, the last of every line; the middle
        // ones side by side along one line where there are few lines.
        const int64_t middle = lines * (S - 2);
        const int64_t first_jobs = (lines + kNarrowLanes - 1) / kNarrowLanes;
        const int64_t middle_jobs = (middle + kNarrowLanes - 1) / kNarrowLanes;
        const bool by_line = lines >= kNarrowLanes;
        for_each(2 * first_jobs + middle_jobs, work, [&](int64_t j) {
            NarrowJob job;
            job.whole = false;
            if (j < first_jobs || j >= first_jobs + middle_jobs) {
                const bool head = j < first_jobs;
                const int64_t k = head ? j : j - first_jobs - middle_jobs;
                job.lanes = static_cast<int>(lanes_for(lines, k, kNarrowLanes));
                job.role.length = head ? kSegment : p.unknowns - (S - 1) * kSegment;
                job.role.head_exact = head && !periodic;
                job.role.tail_exact = !head && !periodic;
                for (int l = 0; l < job.lanes; ++l) {
                    job.line[l] = k * kNarrowLanes + l;
                    job.segment[l] = head ? 0 : S - 1;
                }
            } else {
                const int64_t k = j - first_jobs;
                job.lanes = static_cast<int>(lanes_for(middle, k, kNarrowLanes));
                job.role.length = kSegment;
                job.role.head_exact = false;
                job.role.tail_exact = false;
                for (int l = 0; l < job.lanes; ++l) {
                    const int64_t q = k * kNarrowLanes + l;
                    job.line[l] = by_line ? q % lines : q / (S - 2);
                    job.segment[l] = 1 + (by_line ? q / lines : q % (S - 2));
                }
            }
            job.role.cycle = false;
            solve_narrow(p, lay, prob, job, joins);
        });
    }
    if (S == 1) {
        return;
    }
    join_heads(p, lay, joins);
    join_tails(p, lay, joins);
    for_each(lines, work, [&](int64_t line) {
        double ha = 0.0;
        double hb = 0.0;
        clamped_terms(p, prob, line, ha, hb);
        finish_line(p, line_at(lay, line).dst, lay.step, ha, hb);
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
