/*
 * Decodes a flat run of fuzz bytes into the output count and argument list of one grid call.
 * Arguments are built strictly left to right, and each consumes its own bytes from a shared
 * cursor. A structure leaves its dimension count, bounds, counts and value size in a remembered
 * domain; later control points, points, axes, orders, residuals and weights are shaped from it.
 * The points in turn leave their column count for residuals and weights. Reordering any byte read
 * changes the meaning of every byte after it, so the layout has to stay in step with the byte
 * constants of the header.
 */
#include "fuzz_grid_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using mexhost::ArrayPtr;

namespace quvo_fuzz {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A mapping reserves no memory, but address space is finite under ASan.
constexpr size_t kMaxMappedBytes = size_t{1} << 37;

// What later arguments know of the last structure. The defaults describe a plain two-axis grid, so
// points decoded before any structure still have a domain to be placed in. The arrays have four
// slots, so an axis index must stay within 0 to 3.
struct GridDomain {
    int d = 2;
    double tmin[4] = {0, 0, 0, 0};
    double tmax[4] = {1, 1, 1, 1};
    double npts[4] = {7, 7, 7, 7};
    double valdim = 1;
    size_t points = 0;  // columns of the last points matrix
};

// The cursor stops at the end of the input and gives zeros from there on. Loops that read bytes
// are bounded by decoded counts, not by the input left, so short input still ends them.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class GridDecoder {
public:
    GridDecoder(const uint8_t* data, size_t size) : in_(data, size) {}

    uint8_t byte() { return in_.byte(); }

    // The first byte picks the kind. Below kGridNaturalBelow it follows the role; above, the kinds
    // are counted round: 163 gives 163 - 160 = 3, which is Axes, whatever the role was.
    ArrayPtr argument(GridRole role)
    {
        const uint8_t b = in_.byte();
        GridKind kind = natural(role);
        if (b >= kGridNaturalBelow) {
            kind = static_cast<GridKind>((b - kGridNaturalBelow) % static_cast<int>(GridKind::Count));
        }
        // A refused array becomes an empty one, so the argument count holds. Bytes read before the
        // throw stay consumed, and the next argument starts after them.
        try {
            return build(kind);
        } catch (const mexhost::MexError&) {
            return mexhost::make_double({0, 0});
        }
    }

private:
    // Roles without a shape of their own, such as Extra, become scalars. No role maps to Axes, so
    // a cell of axes needs an explicit kind byte.
    static GridKind natural(GridRole role)
    {
        switch (role) {
        case GridRole::Spline: return GridKind::Struct;
        case GridRole::Ctrlpts: return GridKind::Ctrlpts;
        case GridRole::Points: return GridKind::Points;
        case GridRole::Orders: return GridKind::Orders;
        case GridRole::Residuals: return GridKind::Residuals;
        case GridRole::Weights: return GridKind::Weights;
        default: return GridKind::Scalar;
        }
    }

    // One selector byte chooses the source: the pool asked for, then the generic table, then eight
    // raw bytes. The raw form can reach any bit pattern of a double, so callers must expect NaN
    // and infinities from any pool.
    double number(Pool pool)
    {
        const uint8_t s = in_.byte();
        if (s >= kGenericBelow) {
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) {
                // The first byte read is the lowest, which fixes the seed format independently of
                // the host's byte order.
                bits |= static_cast<uint64_t>(in_.byte()) << (8 * i);
            }
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        const std::vector<double>& table = pool_table(s >= kPoolBelow ? Pool::Generic : pool);
        return table[(s >= kPoolBelow ? s - kPoolBelow : s) % table.size()];
    }

    // A coordinate of axis j, placed against its domain as fuzz_input.h's
    // sites are.
    double coordinate(int j)
    {
        const uint8_t choice = in_.byte() % 8;
        const double lo = domain_.tmin[j];
        const double hi = domain_.tmax[j];
        const double n = domain_.npts[j];
        // Cubic-style counting: npts intervals are the truncated count less 3, so 7 or 7.9 gives
        // 4. Counts that are not finite, below 4 or huge fall back to 1, which keeps the division
        // for h away from zero.
        const double intervals = std::isfinite(n) && n >= 4 && n < 1e9 ? std::trunc(n) - 3 : 1.0;
        const double h = (hi - lo) / intervals;
        switch (choice) {
        case kSiteTmin: return lo;
        case kSiteTmax: return hi;
        case kSiteInside: return lo + (in_.byte() / 256.0) * (hi - lo);
        // Wraps the byte onto knot indices 0 to intervals. With 4 intervals on 0..1, h is 0.25 and
        // byte 9 gives index 4, which is tmax itself.
        case kSiteKnot: return lo + std::fmod(in_.byte(), intervals + 1) * h;
        case kSiteBelowTmax: return std::nextafter(hi, -kInf);
        case kSiteAboveTmax: return std::nextafter(hi, kInf);
        case kSiteBelowTmin: return std::nextafter(lo, -kInf);
        default: {
            const uint8_t b = in_.byte();
            if (b >= 250) {
                return b % 2 == 0 ? kNaN : kInf;
            }
            // Steps outside the domain in eighths of an interval, even bytes below and odd bytes
            // above. With h = 0.25, byte 6 gives (3 + 1) * 0.25 / 8 = 0.125 below tmin.
            const double step = (b / 2 + 1) * h / 8;
            return b % 2 == 0 ? lo - step : hi + step;
        }
        }
    }

    ArrayPtr row(const std::vector<double>& v) { return mexhost::make_double({1, v.size()}, v); }

    // A field's odd value: the right numbers in the wrong form.
    ArrayPtr odd(const std::vector<double>& v, uint8_t how)
    {
        const size_t n = v.size();
        switch (how % 6) {
        case 0: return mexhost::make_double({n, 1}, v);
        // The last number is dropped only if there is one; stepping back from the end of an empty
        // vector would be undefined.
        case 1: return row(std::vector<double>(v.begin(), v.end() - (n > 0 ? 1 : 0)));
        case 2: return mexhost::make_double({0, 0});
        case 3: return mexhost::make_complex({1, n}, v, std::vector<double>(n, 1.0));
        case 4: {
            std::vector<int32_t> i(n);
            // Values that are not finite or reach 1e9 in size become 0, because casting a double
            // outside the int32 range is undefined.
            for (size_t k = 0; k < n; ++k) i[k] = std::isfinite(v[k]) && std::fabs(v[k]) < 1e9 ? static_cast<int32_t>(v[k]) : 0;
            return mexhost::make_int32({1, n}, i);
        }
        default: {
            // Builds one sparse row by columns: jc gets the running entry count after each column,
            // so it ends with n + 1 elements. For {0, 2} that is jc {0, 0, 1}, ir {0} and pr {2}.
            // A NaN compares unequal to zero and is stored.
            std::vector<size_t> jc{0}, ir;
            std::vector<double> pr;
            for (size_t k = 0; k < n; ++k) {
                if (v[k] != 0.0) {
                    ir.push_back(0);
                    pr.push_back(v[k]);
                }
                jc.push_back(ir.size());
            }
            return mexhost::make_sparse(1, n, jc, ir, pr);
        }
        }
    }

    // Reads the dims, tweak and order bytes, then walks the field names in their final order. The
    // domain is collected in a local copy alongside the host structure, so both describe the same
    // numbers.
    ArrayPtr grid_struct()
    {
        const uint8_t dims = in_.byte();
        // Byte 6 gives 1 + 6 % 4 = 3 axes; 241 is in the bad range and odd, so it gives 5.
        const int d = dims >= kGridBadDims ? (dims % 2 == 0 ? 0 : 5) : 1 + dims % 4;
        const uint8_t tweak = in_.byte();
        std::vector<std::string> names = spline_field_order(in_.byte());
        std::vector<size_t> extents = {1, 1};
        // The thresholds are tested from the highest down, so one byte applies at most one tweak.
        // The array form has two elements, of which the loop below fills the first.
        if (tweak >= kTweakArray) {
            extents = {1, 2};
        } else if (tweak >= kTweakRename) {
            names[tweak % 4] += "x";
        } else if (tweak >= kTweakExtra) {
            names.push_back("extra");
        } else if (tweak >= kTweakDrop) {
            names.erase(names.begin() + tweak % 4);
        }
        ArrayPtr s = mexhost::make_struct(extents, names);
        GridDomain next;
        // The structure may claim 0 or 5 axes, but the remembered count is held to 1 to 4. This
        // keeps axis indices inside the domain arrays, and the near misses that take one axis away
        // stop at 0 instead of wrapping.
        next.d = std::max(1, std::min(d, 4));
        for (const std::string& name : names) {
            const uint8_t v = in_.byte();
            if (v >= kGridFieldUnset) {
                continue;
            }
            // Handles valdim as well as added or renamed fields. A name such as \"tminx\" lands
            // here, gets a generic number, and leaves the default bounds in the domain.
            if (name != "tmin" && name != "tmax" && name != "npts") {
                const double x = number(name == "valdim" ? Pool::Valdim : Pool::Generic);
                if (name == "valdim") next.valdim = x;
                mexhost::set_field(s.get(), 0, name, v < kGridFieldOdd ? mexhost::make_scalar(x) : row({x, x}));
                continue;
            }
            const Pool pool = name == "tmin" ? Pool::Tmin : name == "tmax" ? Pool::Tmax : Pool::Npts;
            std::vector<double> values(d);
            for (int j = 0; j < d; ++j) {
                values[j] = number(pool);
                // Small counts keep most control-point arrays real memory.
                if (pool == Pool::Npts && in_.byte() < 192) {
                    // Folds the count into 4 to 12: -3 becomes 4 + 3 = 7 and 100000 becomes 4 + 1
                    // = 5. An infinite or NaN count makes fmod return NaN, which the next line
                    // turns into 7. The byte tested above is read for npts alone, once per axis.
                    values[j] = 4 + std::fmod(std::fabs(std::trunc(values[j])), 9.0);
                    if (!std::isfinite(values[j])) values[j] = 7;
                }
                double* field = name == "tmin" ? next.tmin : name == "tmax" ? next.tmax : next.npts;
                // A fifth axis goes into the structure but has no slot in the domain.
                if (j < 4) field[j] = values[j];
            }
            mexhost::set_field(s.get(), 0, name, v < kGridFieldOdd ? row(values) : odd(values, v));
        }
        // Committed after the last field is set, so a throw on the way leaves the earlier domain
        // whole. It also resets the point count to 0, so residuals and weights need points decoded
        // after this structure.
        domain_ = next;
        return s;
    }

    // Elements as doubles or singles from the control-point pool: literal
    // for few, a pattern for more, a mapping of zeros for many.
    ArrayPtr values(const std::vector<size_t>& dims, bool single)
    {
        size_t n = 1;
        bool overflow = false;
        // The flag is sticky: once a product has wrapped, later extents, even a zero, do not clear
        // it.
        for (size_t e : dims) overflow = overflow || __builtin_mul_overflow(n, e, &n);
        const mxClassID cls = single ? mxSINGLE_CLASS : mxDOUBLE_CLASS;
        if (overflow || n * 8 > kMaxMappedBytes) {
            return mexhost::make_double({0, 0});
        }
        if (n > (size_t{1} << 16)) {
            return mexhost::make_mapped(dims, cls);
        }
        std::vector<double> v(n);
        // Read before the loop even when no element will use it, so it takes up its bytes for
        // small and empty arrays too.
        const double scale = number(Pool::Ctrlpts);
        for (size_t i = 0; i < n; ++i) {
            // The first 64 elements each cost a number; the rest follow from scale and the index,
            // so a large array does not use up the input.
            v[i] = i < 64 ? number(Pool::Ctrlpts) : scale * std::sin(static_cast<double>(i));
        }
        if (!single) {
            return mexhost::make_double(dims, v);
        }
        return mexhost::make_single(dims, std::vector<float>(v.begin(), v.end()));
    }

    // NaN, negative values and anything from 2^32 up give 0, since they fail the comparison; 7.9
    // gives 7. The cast is therefore defined.
    size_t count_of(double x) { return x >= 0 && x < 4294967296.0 ? static_cast<size_t>(x) : 0; }

    ArrayPtr ctrlpts()
    {
        const uint8_t b = in_.byte();
        std::vector<size_t> dims;
        // The leading extent can be left out only when valdim is exactly 1. With valdim 2 and
        // counts 7 and 5 the shape is 2 x 7 x 5 whatever the bit says.
        if (!(b & 2) || domain_.valdim != 1) {
            dims.push_back(count_of(domain_.valdim));
        }
        for (int j = 0; j < domain_.d; ++j) {
            dims.push_back(count_of(domain_.npts[j]));
        }
        if (b >= kGridNearMiss) {
            // The same low two bits also chose the class and the form above, so each near miss
            // comes with one class. Case 1 replaces an empty first extent by 2 rather than
            // counting below zero.
            switch (b % 4) {
            case 0: dims.back() += 1; break;
            case 1: dims[0] = dims[0] > 0 ? dims[0] - 1 : 2; break;
            case 2: std::reverse(dims.begin(), dims.end()); break;
            default: dims.push_back(2); break;
            }
        }
        return values(dims, b & 1);
    }

    ArrayPtr points()
    {
        const uint8_t b = in_.byte();
        size_t rows = static_cast<size_t>(domain_.d);
        if (b >= kGridNearMiss) {
            rows = b % 2 == 0 ? rows + 1 : rows - 1;
        }
        const uint8_t c = in_.byte();
        const bool single = b & 1;
        if (c >= kGridMappedBelow) {
            // Residuals and weights that follow then have no points to match, instead of being
            // sized after 2^31 columns.
            domain_.points = 0;
            return mexhost::make_mapped({rows, (size_t{1} << 31) + (c % 2)}, single ? mxSINGLE_CLASS : mxDOUBLE_CLASS);
        }
        const size_t m = c < kGridRampBelow ? c % 17 : 5000;
        std::vector<double> v(rows * m);
        for (size_t i = 0; i < m; ++i) {
            for (size_t j = 0; j < rows; ++j) {
                // A near miss of four axes has a fifth row, which reuses the last axis.
                const int axis = static_cast<int>(j < 4 ? j : 3);
                // The ramp keeps its first 8 points as decoded coordinates, so edge values also
                // occur among many points. Each point is one column, stored contiguously.
                if (c < kGridRampBelow || i < 8) {
                    v[i * rows + j] = coordinate(axis);
                } else {
                    // A ramp through and a little beyond the domain.
                    const double t = std::fmod(0.6180339887498949 * static_cast<double>(i * (j + 1)), 1.1) - 0.05;
                    // t runs from -0.05 to just under 1.05, and the factor j + 1 makes the axes
                    // advance at different rates. For i = 8, j = 0 the product is 4.944, its
                    // remainder by 1.1 is 0.544 and t is 0.494; bounds 2 and 4 give about 2.989.
                    v[i * rows + j] = domain_.tmin[axis] + t * (domain_.tmax[axis] - domain_.tmin[axis]);
                }
            }
        }
        domain_.points = m;
        if (single) {
            return mexhost::make_single({rows, m}, std::vector<float>(v.begin(), v.end()));
        }
        return mexhost::make_double({rows, m}, v);
    }

    // Each cell element has its own byte and is decoded on its own, so vectors, unset elements and
    // odd ones can mix in one argument.
    ArrayPtr axes()
    {
        const uint8_t b = in_.byte();
        size_t count = static_cast<size_t>(domain_.d);
        if (b >= kGridNearMiss) {
            count = b % 2 == 0 ? count + 1 : count - 1;
        }
        ArrayPtr cell = mexhost::make_cell({1, count});
        for (size_t j = 0; j < count; ++j) {
            const int axis = static_cast<int>(j < 4 ? j : 3);
            const uint8_t e = in_.byte();
            if (e >= kGridAxisOdd) {
                static const char* const kText = "ab";
                mexhost::set_cell(cell.get(), j,
                                  e % 3 == 0 ? mexhost::make_double({2, 2})
                                  : e % 3 == 1 ? mexhost::make_string(kText)
                                               : mexhost::make_complex({1, 1}, {0.5}, {1.0}));
                continue;
            }
            if (e >= kGridAxisUnset) {
                continue;
            }
            // Either 0 to 8 decoded coordinates or 300 evenly spaced ones. The division by n - 1
            // belongs to the 300 case, so it divides by 299 and ends on tmax.
            const size_t n = e < kGridRampBelow ? e % 9 : 300;
            std::vector<double> v(n);
            for (size_t i = 0; i < n; ++i) {
                v[i] = e < kGridRampBelow ? coordinate(axis)
                                          : domain_.tmin[axis] + (domain_.tmax[axis] - domain_.tmin[axis]) *
                                                                     (static_cast<double>(i) / (n - 1));
            }
            ArrayPtr a = e % 2 == 0 ? mexhost::make_double({1, n}, v) : mexhost::make_double({n, 1}, v);
            // Replaces the array just built. Byte 13 gives 4 doubles in a column, while 14 gives 5
            // singles in a row because 14 % 5 is 4.
            if (e % 5 == 4) {
                a = mexhost::make_single({1, n}, std::vector<float>(v.begin(), v.end()));
            }
            mexhost::set_cell(cell.get(), j, std::move(a));
        }
        return cell;
    }

    ArrayPtr orders()
    {
        const uint8_t b = in_.byte();
        size_t n = static_cast<size_t>(domain_.d);
        if (b >= kGridNearMiss) {
            n = b % 2 == 0 ? n + 1 : n - 1;
        }
        std::vector<double> v(n);
        for (double& x : v) x = number(Pool::Order);
        return row(v);
    }

    // Sized as valdim rows by the column count of the last points, so it is empty when no points
    // came before.
    ArrayPtr residuals()
    {
        const uint8_t b = in_.byte();
        size_t rows = count_of(domain_.valdim);
        size_t cols = domain_.points;
        if (b >= kGridNearMiss) {
            switch (b % 3) {
            case 0: cols += 1; break;
            case 1: std::swap(rows, cols); break;
            default: rows += 1; break;
            }
        }
        return values({rows, cols}, b & 1);
    }

    ArrayPtr weights()
    {
        const uint8_t b = in_.byte();
        if (b < kGridWeightsNone) {
            return mexhost::make_double({0, 0});
        }
        const size_t n = domain_.points + (b >= kGridNearMiss ? 1 : 0);
        if (n > (size_t{1} << 16)) {
            return mexhost::make_mapped({1, n}, mxDOUBLE_CLASS);
        }
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i) {
            // Past the first 64 the weights swing between 0.25 and 0.75, so the long tail is
            // positive and finite.
            v[i] = i < 64 ? number(Pool::Weights) : 0.5 + 0.25 * std::sin(static_cast<double>(i));
        }
        return mexhost::make_double({1, n}, v);
    }

    // Reads the count and the numbers before looking at the class, so both classes use the same
    // byte layout. Any class but single comes out as int32.
    ArrayPtr small(mxClassID cls)
    {
        const size_t n = in_.byte() % 4;
        std::vector<double> v(n);
        for (double& x : v) x = number(Pool::Generic);
        if (cls == mxSINGLE_CLASS) return mexhost::make_single({1, n}, std::vector<float>(v.begin(), v.end()));
        std::vector<int32_t> i(n);
        for (size_t k = 0; k < n; ++k) i[k] = std::isfinite(v[k]) && std::fabs(v[k]) < 1e9 ? static_cast<int32_t>(v[k]) : 0;
        return mexhost::make_int32({1, n}, i);
    }

    ArrayPtr build(GridKind kind)
    {
        switch (kind) {
        case GridKind::Struct: return grid_struct();
        case GridKind::Ctrlpts: return ctrlpts();
        case GridKind::Points: return points();
        case GridKind::Axes: return axes();
        case GridKind::Orders: return orders();
        case GridKind::Residuals: return residuals();
        case GridKind::Weights: return weights();
        case GridKind::Scalar: return mexhost::make_scalar(number(Pool::Generic));
        case GridKind::Single: return small(mxSINGLE_CLASS);
        case GridKind::Int32: return small(mxINT32_CLASS);
        case GridKind::Complex: return mexhost::make_complex({1, 1}, {number(Pool::Generic)}, {1.0});
        // A 2 x 2 matrix with one stored entry, at the first row and column; the second column is
        // empty.
        case GridKind::Sparse: return mexhost::make_sparse(2, 2, {0, 1, 1}, {0}, {number(Pool::Generic)});
        case GridKind::Char: return mexhost::make_string("tmin");
        case GridKind::Logical: return mexhost::make_logical({1, 2}, {1, 0});
        case GridKind::Empty: {
            static const std::vector<std::vector<size_t>> kEmpty = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 3, 2}};
            return mexhost::make_double(kEmpty[in_.byte() % kEmpty.size()]);
        }
        case GridKind::Cell: {
            ArrayPtr cell = mexhost::make_cell({1, static_cast<size_t>(in_.byte() % 5)});
            for (size_t j = 0; j < mxGetNumberOfElements(cell.get()); ++j) {
                // An element whose byte divides by 3 stays unset, which differs from an element
                // holding an empty array.
                if (in_.byte() % 3 != 0) {
                    mexhost::set_cell(cell.get(), j, mexhost::make_scalar(number(Pool::Generic)));
                }
            }
            return cell;
        }
        case GridKind::Mapped: {
            // Each shape has at least 2^31 elements, reached through one long extent or through a
            // product such as 4 x 2^29.
            static const std::vector<std::vector<size_t>> kHuge = {
                {size_t{1} << 31, 1}, {1, size_t{1} << 32}, {4, size_t{1} << 29}, {2, 3, size_t{1} << 30}};
            return mexhost::make_mapped(kHuge[in_.byte() % kHuge.size()], mxDOUBLE_CLASS);
        }
        default: return mexhost::make_scalar(0.0);
        }
    }

    Reader in_;
    GridDomain domain_;
};

}  // namespace

// The output count and the argument count come first, then the arguments. fewest_args must not
// exceed the number of roles, or the modulus can reach zero. With 2 of 4 roles required, a natural
// count byte of 4 gives 2 + 4 % 3 = 3 arguments.
DecodedCall decode_grid_call(const uint8_t* data, size_t size, const GridModuleShape& shape)
{
    GridDecoder d(data, size);
    DecodedCall call;
    call.nlhs = d.byte() % 4;
    const int count_byte = d.byte();
    const int most = static_cast<int>(shape.roles.size());
    const int nargs = count_byte < kNaturalCount
                          ? shape.fewest_args + count_byte % (most - shape.fewest_args + 1)
                          : count_byte % 6;
    for (int i = 0; i < nargs; ++i) {
        // Positions past the role list are decoded as Extra. The order matters, as each call reads
        // the domain left by the ones before it.
        call.args.push_back(d.argument(i < most ? shape.roles[i] : GridRole::Extra));
    }
    return call;
}

}  // namespace quvo_fuzz
