/*
 * Turns the host arguments of a grid call into plain sizes and borrowed data pointers, ending the
 * call with a message at the first argument that does not fit. The spline structure has to be read
 * first: its d, npts and valdim decide which shapes of control points, points and orders are
 * accepted. The remaining routines derive result extents from the points already read and refuse
 * sizes that memory cannot hold.
 */
#include "core/grid_checks.h"

#include <cmath>
#include <cstdio>

#include "core/checks.h"
#include "mex.h"

namespace {

// The messages of the grid readers, verbatim. The structure's first three
// read as the 1-D reader's do.
const char* const kNotStruct = "The spline structure is not a structure.";
const char* const kStructArray = "The spline structure must not be an array of structures.";
const char* const kFieldCount = "The spline structure must contain 4 fields.";
const char* const kMissingField = "'%s': non-existant field.";
const char* const kFirstRow = "Value %s must be a real row of 1 to 4 numbers.";
const char* const kSameRow = "Value %s must be a real row of as many numbers as tmin.";
const char* const kIntRange =
    "Value %s must have an integer part between -2147483644 and 2147483647.";
const char* const kRealData = "Value %s must be a real double or single array.";
const char* const kCtrlptsSize = "The control points must be an array of size %s.";
const char* const kPointsOrGrid =
    "The points must be a real matrix of %d rows (one point per column) or a cell of %d axes.";
const char* const kPointsMatrix = "The points must be a real matrix of %d rows (one point per column).";
const char* const kAxis = "Axis %d of the grid must be a real vector.";
const char* const kTooManyPoints = "Too many points: at most 2147483647 are supported.";
const char* const kOrders = "Value dt must be a real row of %d orders.";
const char* const kOrder = "The derivative order must be 0, 1, 2 or 3.";
const char* const kNegative = "Value npts must not be negative.";

// A message with one placeholder, formatted into a buffer of its own;
// snprintf truncates rather than writing past it.
[[noreturn]] void report_with(const char* format, const char* text)
{
    // A plain array, because the host may leave report_error by a long jump. The longest size
    // text, five numbers of 11 characters and four separators, has 67 characters and fits with its
    // message.
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, text);
    report_error(buffer);
}

// Serves kPointsMatrix with its one placeholder too: printf formatting ignores surplus arguments.
[[noreturn]] void report_with(const char* format, int a, int b)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    report_error(buffer);
}

bool is_real_data(const mxArray* a)
{
    // Looks at class and complexity only. A sparse double matrix passes, so callers must test for
    // sparse storage themselves.
    return (mxIsDouble(a) || mxIsSingle(a)) && !mxIsComplex(a);
}

// A field of element 0, or the missing-field report.
const mxArray* field_of(const mxArray* structure, const char* name)
{
    const mxArray* field = mxGetField(structure, 0, name);
    if (field == nullptr) {
        report_with(kMissingField, name);
    }
    return field;
}

// A real double row (1 x n, n elements); its length, or the report.
size_t read_row(const mxArray* field, const char* name, const char* message)
{
    if (!mxIsDouble(field) || mxIsComplex(field)) {
        report_with(message, name);
    }
    require_not_sparse(field, name);
    if (mxGetNumberOfDimensions(field) != 2 || mxGetM(field) != 1) {
        report_with(message, name);
    }
    // Can be 0 for a 1 x 0 row; read_grid_struct refuses that for tmin, and so for the other rows
    // through the comparison with d.
    return mxGetN(field);
}

}  // namespace

void read_grid_struct(const mxArray* structure, GridParams& g)
{
    if (!mxIsStruct(structure)) {
        report_error(kNotStruct);
    }
    if (mxGetNumberOfElements(structure) != 1) {
        report_error(kStructArray);
    }
    // Together with the four lookups below, a count of 4 proves that no other field is present.
    if (mxGetNumberOfFields(structure) != 4) {
        report_error(kFieldCount);
    }
    const mxArray* tmin = field_of(structure, "tmin");
    const size_t d = read_row(tmin, "tmin", kFirstRow);
    // Tested before d is narrowed, and before it bounds the writes into the fixed arrays of g.
    if (d < 1 || d > static_cast<size_t>(kGridMaxDims)) {
        report_with(kFirstRow, "tmin");
    }
    g.dims = static_cast<int32_t>(d);
    const mxArray* tmax = field_of(structure, "tmax");
    if (read_row(tmax, "tmax", kSameRow) != d) {
        report_with(kSameRow, "tmax");
    }
    const mxArray* npts = field_of(structure, "npts");
    if (read_row(npts, "npts", kSameRow) != d) {
        report_with(kSameRow, "npts");
    }
    const double* lo = mxGetPr(tmin);
    const double* hi = mxGetPr(tmax);
    const double* n = mxGetPr(npts);
    for (int32_t j = 0; j < g.dims; ++j) {
        g.tmin[j] = lo[j];
        g.tmax[j] = hi[j];
        // 7.9 becomes 7 and -0.5 becomes 0. Negative counts down to kMinIntValue are let through
        // here; the routines that use npts deal with them.
        const double value = std::trunc(n[j]);
        // False for NaN; the bounds keep the conversion defined.
        if (!(value >= static_cast<double>(kMinIntValue) && value <= 2147483647.0)) {
            report_with(kIntRange, "npts");
        }
        g.npts[j] = static_cast<int32_t>(value);
    }
    // Axes past d get defined values, so that no entry of g is left unset whatever d is.
    for (int32_t j = g.dims; j < kGridMaxDims; ++j) {
        g.tmin[j] = 0.0;
        g.tmax[j] = 1.0;
        g.npts[j] = 4;
    }
    g.valdim = read_int_field(structure, "valdim");
}

RealData read_real_data(const mxArray* array, const char* name)
{
    if (!is_real_data(array)) {
        report_with(kRealData, name);
    }
    require_not_sparse(array, name);
    // The pointer still belongs to the host array and is valid only as long as that is. It is
    // untyped: the flag says whether it points to float or double.
    return RealData{mxGetData(array), mxIsSingle(array)};
}

double grid_ctrl_count_double(const GridParams& g)
{
    // Four counts near 2^31 multiply to about 2^124, too much for 64-bit integers but well within
    // a double.
    double n = 1.0;
    for (int32_t j = 0; j < g.dims; ++j) {
        if (g.npts[j] < 0) {
            return 0.0;
        }
        n *= g.npts[j];
    }
    return n;
}

RealData read_grid_ctrlpts(const mxArray* array, const GridParams& g)
{
    const RealData data = read_real_data(array, "ctrlpts");
    // Expected extents: valdim, npts(1), ..., npts(d); compared with the
    // array's, both padded with trailing ones. A negative count never
    // matches. For valdim 1 also without the leading one.
    const mwSize nd = mxGetNumberOfDimensions(array);
    const mwSize* dims = mxGetDimensions(array);
    bool match[2] = {false, false};
    // Form 0 has the leading valdim, form 1 leaves it out. With valdim 1 and npts [5 6], form 0
    // wants 1 x 5 x 6 and form 1 wants 5 x 6. With a single axis of 7, both a row and a column of
    // 7 pass.
    for (int32_t form = 0; form < 2; ++form) {
        if (form == 1 && g.valdim != 1) {
            continue;
        }
        int64_t want[kGridMaxDims + 1];
        int32_t count = 0;
        if (form == 0) {
            want[count++] = g.valdim;
        }
        for (int32_t j = 0; j < g.dims; ++j) {
            want[count++] = g.npts[j];
        }
        // The host drops trailing extents of 1, so for valdim 3 and npts [5 1] the array arrives
        // as 3 x 5. Reading the absent third extent as 1 lets it match.
        const int64_t most = static_cast<int64_t>(nd) > count ? static_cast<int64_t>(nd) : count;
        bool same = true;
        for (int64_t e = 0; e < most; ++e) {
            const int64_t expected = e < count ? want[e] : 1;
            const int64_t actual = e < static_cast<int64_t>(nd) ? static_cast<int64_t>(dims[e]) : 1;
            same = same && expected >= 0 && actual == expected;
        }
        match[form] = same;
    }
    if (!match[0] && !match[1]) {
        char size[120];
        int used = std::snprintf(size, sizeof size, "%d", static_cast<int>(g.valdim));
        // snprintf returns the length it wanted to write, so used may pass the buffer's end; the
        // test on used then stops the loop before the remaining size wraps around.
        for (int32_t j = 0; j < g.dims && used > 0 && used < static_cast<int>(sizeof size); ++j) {
            used += std::snprintf(size + used, sizeof size - used, " x %d", static_cast<int>(g.npts[j]));
        }
        report_with(kCtrlptsSize, size);
    }
    return data;
}

void read_grid_points(const mxArray* x, const GridParams& g, bool grid_form, GridPoints& p)
{
    // Every field is set before the forms part, so the half of p that belongs to the other form
    // reads as empty.
    p.grid = false;
    p.dims = g.dims;
    p.m = 0;
    p.coords = RealData{nullptr, false};
    p.count = 0.0;
    for (int32_t j = 0; j < kGridMaxDims; ++j) {
        p.n[j] = 0;
        p.axis[j] = RealData{nullptr, false};
    }
    const int d = g.dims;
    // Where grid_form is false a cell falls through to the matrix checks and is refused there by
    // its class.
    if (mxIsCell(x) && grid_form) {
        if (mxGetNumberOfElements(x) != static_cast<size_t>(d)) {
            report_with(kPointsOrGrid, d, d);
        }
        p.grid = true;
        p.count = 1.0;
        for (int32_t j = 0; j < d; ++j) {
            // Rows and columns pass alike, and so does an empty matrix such as 0 x 3, which gives
            // an axis without coordinates.
            const mxArray* a = mxGetCell(x, j);
            // Null: an element a host never set.
            if (a == nullptr || !is_real_data(a) || mxIsSparse(a) || mxGetNumberOfDimensions(a) != 2 ||
                (mxGetM(a) != 1 && mxGetN(a) != 1 && mxGetNumberOfElements(a) != 0)) {
                char buffer[96];
                std::snprintf(buffer, sizeof buffer, kAxis, static_cast<int>(j + 1));
                report_error(buffer);
            }
            const size_t n = mxGetNumberOfElements(a);
            if (n > static_cast<size_t>(INT32_MAX)) {
                report_error(kTooManyPoints);
            }
            p.n[j] = static_cast<int32_t>(n);
            p.axis[j] = RealData{mxGetData(a), mxIsSingle(a)};
            // Axes of 3 and 4 coordinates give 12 points, and one empty axis gives 0. Only each
            // axis is held to 32 bits; the product may exceed them, hence the double.
            p.count *= static_cast<double>(n);
        }
        return;
    }
    const char* shape = grid_form ? kPointsOrGrid : kPointsMatrix;
    if (!is_real_data(x)) {
        report_with(shape, d, d);
    }
    require_not_sparse(x, "X");
    // [] is 0 x 0 and lacks the d rows asked for below, so it is let through as no points. A d x 0
    // matrix passes the ordinary test and also gives m = 0.
    const bool none = mxGetNumberOfElements(x) == 0 && mxGetM(x) == 0 && mxGetN(x) == 0;
    // The dimension count matters because mxGetN multiplies all extents after the first: a d x 2 x
    // 3 array would otherwise pass as 6 points.
    if (!none && (mxGetNumberOfDimensions(x) != 2 || mxGetM(x) != static_cast<size_t>(d))) {
        report_with(shape, d, d);
    }
    const size_t m = none ? 0 : mxGetN(x);
    if (m > static_cast<size_t>(INT32_MAX)) {
        report_error(kTooManyPoints);
    }
    p.m = static_cast<int32_t>(m);
    // Without points the pointer is null, so it must not be read unless m > 0.
    p.coords = RealData{m > 0 ? mxGetData(x) : nullptr, mxIsSingle(x)};
    p.count = static_cast<double>(m);
}

void read_grid_orders(const mxArray* dt, const GridParams& g, int32_t* orders)
{
    if (!mxIsDouble(dt) || mxIsComplex(dt) || mxIsSparse(dt) || mxGetNumberOfDimensions(dt) != 2 ||
        (mxGetM(dt) != 1 && mxGetN(dt) != 1) || mxGetNumberOfElements(dt) != static_cast<size_t>(g.dims)) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, kOrders, static_cast<int>(g.dims));
        report_error(buffer);
    }
    const double* v = mxGetPr(dt);
    for (int32_t j = 0; j < g.dims; ++j) {
        // Truncation toward zero keeps (-1, 4) as 0 ... 3; NaN fails both.
        if (!(v[j] > -1.0 && v[j] < 4.0)) {
            report_error(kOrder);
        }
        // 2.7 gives order 2 and -0.5 gives order 0.
        orders[j] = static_cast<int32_t>(v[j]);
    }
}

void require_grid_npts_not_negative(const GridParams& g)
{
    for (int32_t j = 0; j < g.dims; ++j) {
        // Zero passes and makes an empty extent; a negative count cast to the unsigned mwSize
        // would become a huge one.
        if (g.npts[j] < 0) {
            report_error(kNegative);
        }
    }
}

int32_t grid_result_dims(const GridPoints& p, const mwSize* lead, int32_t nlead, mwSize* dims)
{
    int32_t n = 0;
    for (int32_t e = 0; e < nlead; ++e) {
        dims[n++] = lead[e];
    }
    if (p.grid) {
        for (int32_t j = 0; j < p.dims; ++j) {
            dims[n++] = static_cast<mwSize>(p.n[j]);
        }
    } else {
        dims[n++] = static_cast<mwSize>(p.m);
    }
    // The host's arrays have at least two extents: one axis of 5 without leading extents becomes 5
    // x 1. With a leading 3, axes of 5 and 6 give 3 x 5 x 6 and need no padding.
    while (n < 2) {
        dims[n++] = 1;
    }
    return n;
}

int32_t grid_points_dims(const GridPoints& p, mwSize* dims)
{
    const mwSize one = 1;
    // For a grid the leading count is 0, so one is not read; scattered points use it to become a
    // row.
    return grid_result_dims(p, &one, p.grid ? 0 : 1, dims);
}

void require_grid_memory(double bytes)
{
    // 2^53 bytes: beyond it the double sums of sizes are no longer exact,
    // and no machine has them. False for NaN.
    if (!(bytes <= 9007199254740992.0)) {
        report_no_memory();
    }
    // On its own this check passes NaN, and any size where the physical memory is unknown; the
    // bound above has to come first.
    require_memory(bytes);
}
