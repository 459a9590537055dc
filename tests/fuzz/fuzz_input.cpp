/*
 * Decodes fuzz bytes into a call for modules that work on a single-axis spline, and supplies the
 * number tables and field ordering that other decoders can share. Each argument starts with a kind
 * byte; the kind decides the array built, while the role decides which table its numbers come
 * from. Scalars and structure fields leave bounds, counts and value size in a remembered domain,
 * from which later sites and control points are derived. The last sites argument leaves its
 * element count for samples and weights. Since the bytes form one stream, arguments must be
 * decoded in call order, and a changed read shifts all that follow.
 */
#include "fuzz_input.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

using mexhost::ArrayPtr;

namespace quvo_fuzz {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A power of two, so it and its whole-number neighbours are exact as doubles.
constexpr double kTwo31 = 2147483648.0;

// Numbers that break things: the IEEE specials, the ends of the double
// range, and the neighbours of the 32-bit limits.
const std::vector<double> kGeneric = {
    kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN,
    std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
    1e308, 1e-308, 1.0, -1.0, 0.5, -0.5, 2.0, 3.0, 4.0, 7.0, 1e-16,
    kTwo31 - 1, kTwo31 - 0.5, kTwo31, -kTwo31, -kTwo31 - 1, -2147483644.0, -2147483645.0,
    4294967296.0, 9007199254740992.0, 9.2233720368547758e18, 1e18, 0.1, 1.0 / 3.0,
    0.9999999999999999, 1.0000000000000002};

// The bounds are drawn independently, so the two tables together also give reversed domains (1 and
// 0), empty ones (0.5 and 0.5) and extremely wide ones. A repeated entry is simply picked more
// often.
const std::vector<double> kTmin = {0.0, 0.0, -1.0, 1.0, 0.5, -0.25, 10.0, 1e-3, -1e6,
                                   1e-300, 5e-324, 1e300, -0.0};
const std::vector<double> kTmax = {1.0, 1.0, 2.0, 0.0, 10.0, 0.75, 1e6, 1.0000000000000002,
                                   1e-300, 1e300, 0.5, 1e-12};
// Usable counts come first, then counts below 4, fractions that truncate to a usable count (4.9 to
// 4), and values around the 32-bit limits.
const std::vector<double> kNpts = {
    4, 5, 6, 7, 8, 9, 10, 3, 2, 1, 0, -1, -3, 4.9, 7.9, 11, 16, 64, 1000, 100000,
    kTwo31 - 1, kTwo31 - 0.1, kTwo31, -2147483644.0, -2147483644.9, -2147483645.0, -kTwo31,
    4294967300.0, 1e10, -0.5, 0.99, 536870911, 1e7};
// Value 1 is listed twice to make it likelier. Fractions such as 1.9 and 2.5 tell truncation from
// rounding.
const std::vector<double> kValdim = {1, 1, 2, 3, 0, 4, -1, 2.5, 1.9, 5, 1e6, kTwo31 - 1,
                                     -2147483644.0, kTwo31, 0.5, -0.5, 64};
// Whole orders 0 to 3 and values close to where truncation changes the result: -0.9999 truncates
// to 0 and 3.9999 to 3, while -1 and 4 fall just outside.
const std::vector<double> kOrder = {0, 1, 2, 3, -0.5, -0.9999, 3.9999, 4, -1, 1.9, 2.9,
                                    1e10, -1e10, kTwo31, -0.0, 0.9999999999999999};
// Smoothing weights: the limits as well as the usual.
const std::vector<double> kLambda = {0.0, 1e-3, 1.0, 1e-8, 1e3, 0.0, 1e-28, 1e24, 1e-300,
                                     DBL_MAX, 1e300, -1.0, kNaN, kInf, 5e-324, -0.0};
const std::vector<double> kWeights = {1.0, 1.0, 0.0, 0.5, 2.0, 1e-300, 1e300, 1e-8, 3.0,
                                      -1.0, kNaN, kInf, 5e-324, DBL_MAX, -0.0};
const std::vector<double> kFlag = {0.0, 1.0, 0.0, 1.0, 0.5, -1.0, 2.0, kNaN, -0.0, 1e-300};
// All finite, so a NaN or infinity among control points comes from the generic table or from raw
// bits.
const std::vector<double> kCtrlpts = {0, 1, -1, 0.5, 2, 3, 10, -7.25, 1e100, -1e100, 1e-300,
                                      4, 5, 6, 123.456};

// Huge element counts: past the 32-bit site limit, at the collocation
// limit, and with small low 32 bits (a count cut to 32 bits would look
// harmless); and two that a call really computes.
const std::vector<size_t> kHugeCounts = {
    (size_t{1} << 31) - 1, size_t{1} << 31, (size_t{1} << 31) + 1, size_t{1} << 32,
    (size_t{1} << 32) + 3, 536870911, 536870912, (size_t{1} << 33) + 1,
    size_t{1} << 34, size_t{1} << 30, 65536, 8193};
// The order counts: sparse() uses the first four entries as row counts, so those have to stay the
// ones around 2^31 and 2^32.
const std::vector<size_t> kHugeExtents = {
    size_t{1} << 31, (size_t{1} << 31) - 1, size_t{1} << 32, (size_t{1} << 32) + 1,
    size_t{1} << 29, 536870911, size_t{1} << 40, size_t{1} << 62};

// A mapping reserves no memory, but address space is finite under ASan.
constexpr size_t kMaxMappedBytes = size_t{1} << 37;

// The order is part of the byte format, since names are picked by index and spline_field_order()
// permutes from it.
const char* const kCanonical[] = {"tmin", "tmax", "npts", "valdim"};
// None of these equals a real field name; they differ by case, by a character more or less, or by
// a trailing space.
const char* const kNearMiss[] = {"TMIN", "Tmin", "tmin_", "tmi", "tmaxx", "npt", "nPts",
                                 "valdim2", "valDim", "dim", "x", "tmax ", "n"};

// Carried from argument to argument and never reset within a call. A structure that lacks a field
// therefore leaves the earlier value in force, and the defaults serve when nothing has been
// decoded yet.
struct Domain {
    double tmin = 0.0;
    double tmax = 1.0;
    double npts = 7.0;
    double valdim = 1.0;
    size_t sites = 0;  // elements of the last sites argument
};

// Reading past the end gives zeros without moving the cursor, so decoding needs no error path for
// short input.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Little end first: the first byte becomes the low eight bits. If the input ends midway, the
    // high bytes are zero.
    uint64_t u64()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= static_cast<uint64_t>(byte()) << (8 * i);
        }
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// An empty list of extents counts as one element, the empty product. On overflow the returned
// count is the wrapped one, so callers with unbounded extents must look at the flag before using
// it.
size_t count_of(const std::vector<size_t>& dims, bool* overflow)
{
    size_t n = 1;
    *overflow = false;
    for (size_t d : dims) {
        if (__builtin_mul_overflow(n, d, &n)) {
            *overflow = true;
        }
    }
    return n;
}

// Samples share the control-point table because both hold function values. Spline and Extra have
// no table of their own and draw generic numbers.
Pool pool_of_role(Role role)
{
    switch (role) {
    case Role::Tmin: return Pool::Tmin;
    case Role::Tmax: return Pool::Tmax;
    case Role::Npts: return Pool::Npts;
    case Role::Order: return Pool::Order;
    case Role::Sites: return Pool::Sites;
    case Role::Ctrlpts: return Pool::Ctrlpts;
    case Role::Samples: return Pool::Ctrlpts;
    case Role::Weights: return Pool::Weights;
    case Role::Lambda: return Pool::Lambda;
    case Role::Flag: return Pool::Flag;
    default: return Pool::Generic;
    }
}

// A misspelled or invented name gets generic numbers, as the match is exact.
Pool pool_of_field(const std::string& name)
{
    if (name == "tmin") return Pool::Tmin;
    if (name == "tmax") return Pool::Tmax;
    if (name == "npts") return Pool::Npts;
    if (name == "valdim") return Pool::Valdim;
    return Pool::Generic;
}

// Tmin, Tmax, Npts, Order and Flag are all plain scalars here; build() tells them apart by the
// role, which still picks the table.
Kind natural_kind(Role role)
{
    switch (role) {
    case Role::Spline: return Kind::SplineStruct;
    case Role::Ctrlpts: return Kind::Ctrlpts;
    case Role::Sites: return Kind::Sites;
    case Role::Samples: return Kind::Samples;
    case Role::Weights: return Kind::Weights;
    case Role::Lambda: return Kind::Lambda;
    default: return Kind::DoubleScalar;
    }
}

// One object decodes one call. Its methods call each other recursively for structure fields, and
// they all share the same cursor and domain.
class Decoder {
public:
    Decoder(const uint8_t* data, size_t size) : in_(data, size) {}

    int byte() { return in_.byte(); }

    // The kind byte is read first, and it either keeps the role's natural kind or names one
    // outright. Depth is 0 for a call's own arguments and grows by one inside a structure field.
    ArrayPtr argument(Role role, int depth)
    {
        const uint8_t b = in_.byte();
        const Kind kind = b < kNaturalKindBelow
                              ? natural_kind(role)
                              : static_cast<Kind>((b - kNaturalKindBelow) %
                                                  static_cast<int>(Kind::Count));
        try {
            ArrayPtr a = build(kind, role, depth);
            // Recorded for the role, not the kind: a structure or text passed in the sites
            // position counts too. If the build throws, the count of the earlier sites stays.
            if (role == Role::Sites) {
                domain_.sites = mxGetNumberOfElements(a.get());
            }
            return a;
        } catch (const mexhost::MexError&) {
            // The host refused to build it (a mapping it could not make):
            // the call gets an empty array instead.
            return mexhost::make_double({0, 0});
        }
    }

private:
    // One selector byte decides the source, tested from the top: raw bits, then the generic table,
    // then the pool. Even a fitting pool can thus yield any double.
    double number(Pool pool)
    {
        const uint8_t s = in_.byte();
        if (s >= kGenericBelow) {
            const uint64_t bits = in_.u64();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        if (s >= kPoolBelow) {
            return kGeneric[(s - kPoolBelow) % kGeneric.size()];
        }
        // Sites have no table, as their values depend on the current domain. This is tested after
        // the generic range, so sites can also be specials unrelated to the domain.
        if (pool == Pool::Sites) {
            return site(s % 8);
        }
        const std::vector<double>& table = pool_table(pool);
        return table[s % table.size()];
    }

    // Turns a choice into a position relative to the bounds. It reads the domain at the moment of
    // the call, so bounds decoded later do not move sites already built.
    double site(uint8_t choice)
    {
        const double lo = domain_.tmin;
        const double hi = domain_.tmax;
        const double intervals =
            std::isfinite(domain_.npts) && domain_.npts >= 4 && domain_.npts < 1e9
                ? std::trunc(domain_.npts) - 3
                : 1.0;
        const double h = (hi - lo) / intervals;
        switch (choice) {
        case kSiteTmin: return lo;
        case kSiteTmax: return hi;
        case kSiteInside: return lo + (in_.byte() / 256.0) * (hi - lo);
        // With bounds -1 and 2 and 9 points, h is 0.5; byte 13 gives the remainder 13 mod 7 = 6,
        // so the site is -1 + 3 = 2, the last knot.
        case kSiteKnot: return lo + std::fmod(in_.byte(), intervals + 1) * h;
        // The nearest double on either side of a bound separates a strict comparison from one that
        // admits the bound.
        case kSiteBelowTmax: return std::nextafter(hi, -kInf);
        case kSiteAboveTmax: return std::nextafter(hi, kInf);
        case kSiteBelowTmin: return std::nextafter(lo, -kInf);
        default: {
            const uint8_t b = in_.byte();
            // Distances are eighths of an interval. With h = 0.5, byte 15 gives (7 + 1) * 0.5 / 8
            // = 0.5 and, being odd, lands above tmax.
            const double step = (b / 2 + 1) * h / 8;
            return b % 2 == 0 ? lo - step : hi + step;
        }
        }
    }

    size_t small_extent() { return in_.byte() % 9; }

    // Gives 0 to 4 extents whose product may overflow; dense(), which receives them, is where the
    // size is judged.
    std::vector<size_t> random_dims()
    {
        const int ndim = in_.byte() % 5;
        std::vector<size_t> dims;
        for (int k = 0; k < ndim; ++k) {
            const uint8_t e = in_.byte();
            dims.push_back(e < kSmallExtentBelow ? e % 9
                                                 : kHugeExtents[(e - kSmallExtentBelow) %
                                                                kHugeExtents.size()]);
        }
        return dims;
    }

    // Keeps the running product within kMaxLiteral by replacing an extent that would pass it with
    // 1. Callers rely on this when they allocate for the product and ignore the overflow flag.
    // Zero extents are allowed and give empty arrays.
    std::vector<size_t> small_dims()
    {
        const int ndim = in_.byte() % 4;
        std::vector<size_t> dims;
        size_t n = 1;
        for (int k = 0; k < ndim; ++k) {
            size_t e = small_extent();
            if (n * e > kMaxLiteral) {
                e = 1;
            }
            n *= e;
            dims.push_back(e);
        }
        return dims;
    }

    // Each element reads its own selector, so the byte order follows the element order.
    std::vector<double> numbers(size_t n, Pool pool)
    {
        std::vector<double> v(n);
        for (double& x : v) {
            x = number(pool);
        }
        return v;
    }

    // Dense doubles: literal up to kMaxLiteral elements, a cheap pattern up
    // to 4096, zeros in a mapping beyond, nothing at all past the mapping
    // limit.
    ArrayPtr dense(const std::vector<size_t>& dims, Pool pool)
    {
        bool overflow = false;
        const size_t n = count_of(dims, &overflow);
        if (n == 0) {
            return mexhost::make_double(dims);
        }
        if (!overflow && n <= kMaxLiteral) {
            return mexhost::make_double(dims, numbers(n, pool));
        }
        if (!overflow && n <= 4096) {
            std::vector<double> v(n);
            // One number drives the whole pattern, which cycles through a - 3 to a + 3; a = 10
            // gives 7 to 13. A large array thus costs few input bytes.
            const double a = number(pool);
            for (size_t i = 0; i < n; ++i) {
                v[i] = a + static_cast<double>(i % 7) - 3.0;
            }
            return mexhost::make_double(dims, v);
        }
        // The limit is divided rather than the count multiplied, so the comparison itself cannot
        // overflow. It admits up to 2^34 doubles.
        if (!overflow && n <= kMaxMappedBytes / sizeof(double)) {
            return mexhost::make_mapped(dims, mxDOUBLE_CLASS);
        }
        return mexhost::make_double({0, 0});
    }

    // Reads count, layout and class, one byte each, and spreads the count over a column, a row, a
    // matrix or three dimensions.
    ArrayPtr mapped()
    {
        const size_t n = kHugeCounts[in_.byte() % kHugeCounts.size()];
        const uint8_t layout = in_.byte();
        static const mxClassID kClasses[] = {mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS,
                                             mxINT32_CLASS, mxSINGLE_CLASS, mxUINT8_CLASS};
        const mxClassID cls = kClasses[in_.byte() % 6];
        std::vector<size_t> dims;
        switch (layout % 4) {
        case 0: dims = {n, 1}; break;
        case 1: dims = {1, n}; break;
        // The last extent is rounded up, so these two layouts may hold slightly more than n. For
        // 8193 they give 65536 x 1 and 4 x 2 x 1025, the latter with 8200 elements.
        case 2: dims = {65536, (n + 65535) / 65536}; break;
        default: dims = {4, 2, (n + 7) / 8}; break;
        }
        bool overflow = false;
        const size_t total = count_of(dims, &overflow);
        // The bound assumes 8 bytes an element for every class, so the narrower classes stay well
        // below the mapping limit.
        if (overflow || total > kMaxMappedBytes / 8) {
            return mexhost::make_double({0, 0});
        }
        return mexhost::make_mapped(dims, cls);
    }

    ArrayPtr sparse()
    {
        const uint8_t rows_byte = in_.byte();
        // Either 0 to 6 rows or one of the first four huge extents. A huge row count costs no
        // storage here, because entries are kept by column.
        const size_t m = rows_byte < 240 ? rows_byte % 7 : kHugeExtents[rows_byte % 4];
        const size_t n = in_.byte() % 7;
        // Candidate rows: the first seven and the last; one bit of a mask
        // byte per candidate and column.
        std::vector<size_t> candidates;
        for (size_t r = 0; r < m && r < 7; ++r) {
            candidates.push_back(r);
        }
        // With a huge row count the last row is the eighth candidate, so the candidates exactly
        // fill the bits of the mask.
        if (m > 7) {
            candidates.push_back(m - 1);
        }
        std::vector<size_t> jc{0};
        std::vector<size_t> ir;
        std::vector<double> pr;
        // Candidates ascend, so the row indices within each column are sorted, as the sparse
        // format requires. Mask 5 on a 3-row matrix stores rows 0 and 2, and jc grows by 2. Mask
        // bits past the candidates have no effect.
        for (size_t c = 0; c < n; ++c) {
            const uint8_t mask = in_.byte();
            for (size_t i = 0; i < candidates.size(); ++i) {
                if ((mask >> i & 1u) != 0) {
                    ir.push_back(candidates[i]);
                    pr.push_back(number(Pool::Generic));
                }
            }
            jc.push_back(ir.size());
        }
        return mexhost::make_sparse(m, n, jc, ir, pr);
    }

    ArrayPtr other_numeric()
    {
        static const mxClassID kClasses[] = {mxINT8_CLASS, mxUINT8_CLASS, mxINT16_CLASS,
                                             mxUINT16_CLASS, mxUINT32_CLASS, mxINT64_CLASS,
                                             mxUINT64_CLASS};
        // Runs parallel to kClasses, in bytes per element. A class added to one table needs its
        // size in the other and a new modulus below, or raw would have the wrong length.
        static const size_t kSizes[] = {1, 1, 2, 2, 4, 8, 8};
        const int c = in_.byte() % 7;
        const std::vector<size_t> dims = small_dims();
        bool overflow = false;
        const size_t n = count_of(dims, &overflow);
        std::vector<uint8_t> raw(n * kSizes[c]);
        for (uint8_t& b : raw) {
            b = in_.byte();
        }
        // The data is raw bytes, so integers of each width can take any value. The result goes
        // straight into an ArrayPtr, which owns it from then on.
        return ArrayPtr(mexhost_create_array(dims.size(), dims.data(), kClasses[c], mxREAL,
                                             raw.data(), nullptr));
    }

    ArrayPtr text()
    {
        const uint8_t b = in_.byte();
        if (b < 64) {
            return mexhost::make_string(kCanonical[b % 4]);
        }
        // Lengths run from 0 to 11, so byte 72 gives an empty string. The characters are printable
        // ASCII, 32 to 126.
        std::string s(b % 12, ' ');
        for (char& ch : s) {
            ch = static_cast<char>(32 + in_.byte() % 95);
        }
        return mexhost::make_string(s);
    }

    // Half of the byte range gives a real name, the next part a near miss (130 gives entry 2,
    // \"tmin_\"), and the rest a name spelled from the input.
    std::string field_name()
    {
        const uint8_t b = in_.byte();
        if (b < 128) {
            return kCanonical[b % 4];
        }
        if (b < 200) {
            return kNearMiss[(b - 128) % (sizeof kNearMiss / sizeof kNearMiss[0])];
        }
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz_0123456789";
        std::string s(1 + in_.byte() % 8, 'a');
        for (size_t i = 0; i < s.size(); ++i) {
            // The first character is limited to the 26 letters; later ones may also be the
            // underscore or a digit, 37 in all.
            s[i] = kChars[in_.byte() % (i == 0 ? 26 : 37)];
        }
        return s;
    }

    // A field value: mostly a scalar from the field's pool, sometimes unset
    // (the field exists but holds nothing), sometimes any argument.
    ArrayPtr field_value(const std::string& name, int depth, double* scalar)
    {
        const uint8_t v = in_.byte();
        if (v < kFieldUnset) {
            *scalar = number(pool_of_field(name));
            return mexhost::make_scalar(*scalar);
        }
        // Inside a structure field the 'any' range also yields an unset field. This ends the
        // recursion: a structure can hold another structure, but that one holds just scalars and
        // unset fields.
        if (v < kFieldAny || depth > 0) {
            return nullptr;
        }
        return argument(Role::Extra, depth + 1);
    }

    // Other names leave the domain alone, so a renamed field does not move the sites that follow.
    void note_field(const std::string& name, double value)
    {
        if (name == "tmin") domain_.tmin = value;
        if (name == "tmax") domain_.tmax = value;
        if (name == "npts") domain_.npts = value;
        if (name == "valdim") domain_.valdim = value;
    }

    ArrayPtr fill_struct(const std::vector<size_t>& dims, const std::vector<std::string>& names,
                         int depth)
    {
        ArrayPtr s = mexhost::make_struct(dims, names);
        bool overflow = false;
        const size_t n = count_of(dims, &overflow);
        // Bytes are read element by element and, within each, in the order of the names, so field
        // order changes which byte feeds which field.
        for (size_t e = 0; e < n && e < 4; ++e) {
            for (const std::string& name : names) {
                double scalar = kNaN;
                ArrayPtr value = field_value(name, depth, &scalar);
                // NaN is the marker for a field that got no scalar. A scalar that is itself NaN is
                // therefore not noted either, and the domain keeps its earlier value. The first
                // element alone counts, so a second one cannot overwrite it.
                if (e == 0 && value != nullptr && !std::isnan(scalar)) {
                    note_field(name, scalar);
                }
                // A null value means the field exists but holds nothing. This test follows the
                // noting above, because the move gives the array away.
                if (value != nullptr) {
                    mexhost::set_field(s.get(), e, name, std::move(value));
                }
            }
        }
        return s;
    }

    ArrayPtr random_struct(int depth)
    {
        // Half of the choices are a single element. Shapes with a zero extent have fields but no
        // elements, so no value bytes are read for them.
        static const std::vector<std::vector<size_t>> kDims = {
            {1, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 0}, {1, 2}, {2, 1}, {1, 0}};
        const std::vector<size_t>& dims = kDims[in_.byte() % kDims.size()];
        const int nfields = in_.byte() % 7;
        std::vector<std::string> names;
        for (int f = 0; f < nfields; ++f) {
            std::string name = field_name();
            // A repeated name is dropped, so the structure can end up with fewer fields than
            // nfields; its name bytes are consumed all the same.
            bool seen = false;
            for (const std::string& other : names) {
                seen = seen || other == name;
            }
            if (!seen) {
                names.push_back(name);
            }
        }
        return fill_struct(dims, names, depth);
    }

    // Starts from the four expected fields and spoils at most one thing. The tweak thresholds are
    // tested from the highest down, so their order must be kept.
    ArrayPtr spline_struct(int depth)
    {
        // The four fields in one of the 24 orders, then one tweak.
        std::vector<std::string> names = spline_field_order(in_.byte());
        std::vector<size_t> dims = {1, 1};
        const uint8_t tweak = in_.byte();
        if (tweak >= kTweakArray) {
            dims = {1, 2};
        } else if (tweak >= kTweakRename) {
            // The one byte chooses both the field, modulo 4, and its replacement, modulo the 13
            // near misses.
            names[tweak % 4] = kNearMiss[tweak % (sizeof kNearMiss / sizeof kNearMiss[0])];
        } else if (tweak >= kTweakExtra) {
            names.push_back("extra");
        } else if (tweak >= kTweakDrop) {
            names.erase(names.begin() + tweak % 4);
        }
        return fill_struct(dims, names, depth);
    }

    // One byte picks the family of shapes: vectors and matrices, more dimensions, empty arrays,
    // ramps or huge mappings. dense() then fills the first two from the current domain.
    ArrayPtr sites()
    {
        const uint8_t b = in_.byte();
        if (b < kSitesNd) {
            const size_t len = in_.byte() % 17;
            switch (b % 3) {
            case 0: return dense({1, len}, Pool::Sites);
            case 1: return dense({len, 1}, Pool::Sites);
            default: {
                // The columns are rounded down, so some of len may be lost: len 10 gives 3 rows
                // and 10 / 3 = 3 columns, 9 sites.
                const size_t rows = 1 + len % 4;
                return dense({rows, len / rows}, Pool::Sites);
            }
            }
        }
        if (b < kSitesEmpty) {
            // Three or four extents of 0 to 3, so at most 81 elements, and quite often none.
            const size_t ndim = 3 + b % 2;
            std::vector<size_t> dims(ndim);
            for (size_t& e : dims) {
                e = in_.byte() % 4;
            }
            return dense(dims, Pool::Sites);
        }
        if (b < kSitesRamp) {
            static const std::vector<std::vector<size_t>> kEmpty = {
                {0, 0}, {1, 0}, {0, 1}, {0, 3}, {0, size_t{1} << 40}, {size_t{1} << 40, 0},
                {2, 0, 3}, {0, 0, 5}};
            return mexhost::make_double(kEmpty[b % kEmpty.size()]);
        }
        if (b < kSitesMapped) {
            return ramp();
        }
        return mapped();
    }

    ArrayPtr ramp()
    {
        // Past one chunk of the per-site loops, but few enough that the
        // comparison tracing of every site stays cheap.
        static const size_t kCounts[] = {64, 1000, 4097, 16384};
        const size_t n = kCounts[in_.byte() % 4];
        const double a = number(Pool::Sites);
        const double z = number(Pool::Sites);
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i) {
            // Runs from a to z inclusive, falling when z is the smaller. The smallest count is 64,
            // so n - 1 is never zero.
            v[i] = a + (z - a) * (static_cast<double>(i) / static_cast<double>(n - 1));
        }
        return mexhost::make_double({1, n}, v);
    }

    // valdim x npts after the current structure, or a near miss of it.
    ArrayPtr ctrlpts()
    {
        const uint8_t b = in_.byte();
        // Both values must fit a 32-bit count, and a NaN fails the comparisons. If either is
        // unusable the shape falls back to 1 x 7 as a whole, since casting such a double would be
        // undefined.
        const bool known = domain_.valdim >= 0 && domain_.valdim < 4294967296.0 &&
                           domain_.npts >= 0 && domain_.npts < 4294967296.0;
        size_t rows = known ? static_cast<size_t>(domain_.valdim) : 1;
        size_t cols = known ? static_cast<size_t>(domain_.npts) : 7;
        // The near misses differ by one row or column, by a swap of the two, or take unrelated
        // extents. Removing a column from none gives 1, as counting down would wrap.
        if (b >= kCtrlptsNearMiss) {
            switch (b % 5) {
            case 0: rows += 1; break;
            case 1: cols = cols > 0 ? cols - 1 : 1; break;
            case 2: std::swap(rows, cols); break;
            case 3: cols += 1; break;
            default: return dense(random_dims(), Pool::Ctrlpts);
            }
        }
        return dense({rows, cols}, Pool::Ctrlpts);
    }

    // valdim x n after the last sites, or a near miss of it.
    ArrayPtr samples()
    {
        const uint8_t b = in_.byte();
        const size_t n = domain_.sites;
        // The row count, 1 to 3, comes from the byte and not from the remembered valdim. The
        // column count is what ties samples to the sites.
        const size_t rows = 1 + b % 3;
        if (b < kSamplesNearMiss) {
            return dense({rows, n}, Pool::Ctrlpts);
        }
        switch (b % 4) {
        case 0: return dense({0, n}, Pool::Ctrlpts);
        case 1: return dense({rows, n + 1}, Pool::Ctrlpts);
        // The transposed shape has the right number of elements, so a check of the element count
        // alone would accept it.
        case 2: return dense({n, rows}, Pool::Ctrlpts);
        default: return dense(random_dims(), Pool::Ctrlpts);
        }
    }

    // One weight per site (many sites get one weight, every fourth of them
    // zero), none at all, or a near miss.
    ArrayPtr weights()
    {
        const uint8_t b = in_.byte();
        const size_t n = domain_.sites;
        if (b < kWeightsNone) {
            // Few sites get a decoded weight each. Above 2^16 the work goes to dense(), which maps
            // zeros instead of allocating memory for each site.
            if (n <= kMaxLiteral) {
                return mexhost::make_double({1, n}, numbers(n, Pool::Weights));
            }
            if (n > (size_t{1} << 16)) {
                return dense({1, n}, Pool::Weights);
            }
            // One number is repeated, then elements 0, 4, 8 and so on are cleared, which mixes
            // used and ignored sites at the cost of one number.
            std::vector<double> v(n, number(Pool::Weights));
            for (size_t i = 0; i < n; i += 4) {
                v[i] = 0.0;
            }
            return mexhost::make_double({1, n}, v);
        }
        if (b < kWeightsNearMiss) {
            return mexhost::make_double({0, 0});
        }
        switch (b % 3) {
        case 0: return dense({1, n + 1}, Pool::Weights);
        case 1: return dense({n, 1}, Pool::Weights);
        default: return dense(random_dims(), Pool::Weights);
        }
    }

    // An empty array stands for a smoothing weight left out; otherwise it is a scalar from its own
    // table.
    ArrayPtr lambda()
    {
        if (in_.byte() < kLambdaNone) {
            return mexhost::make_scalar(number(Pool::Lambda));
        }
        return mexhost::make_double({0, 0});
    }

    ArrayPtr build(Kind kind, Role role, int depth)
    {
        // The pool follows the role even when the kind was forced, so an int32 array in the order
        // position still holds order-like numbers.
        const Pool pool = pool_of_role(role);
        switch (kind) {
        case Kind::DoubleScalar: {
            const double v = number(pool);
            // Modules taking bounds and count as separate arguments set the domain here. Sites
            // decoded after them follow these values; sites decoded earlier have used the previous
            // ones.
            if (role == Role::Tmin) domain_.tmin = v;
            if (role == Role::Tmax) domain_.tmax = v;
            if (role == Role::Npts) domain_.npts = v;
            return mexhost::make_scalar(v);
        }
        case Kind::DoubleArray: return dense(random_dims(), pool);
        case Kind::Mapped: return mapped();
        case Kind::Complex: {
            const std::vector<size_t> dims = small_dims();
            bool overflow = false;
            const size_t n = count_of(dims, &overflow);
            // All real parts are read before the first imaginary part, and the latter are always
            // generic.
            std::vector<double> re = numbers(n, pool);
            std::vector<double> im = numbers(n, Pool::Generic);
            return mexhost::make_complex(dims, re, im);
        }
        case Kind::Sparse: return sparse();
        case Kind::Int32: {
            const std::vector<size_t> dims = small_dims();
            bool overflow = false;
            std::vector<int32_t> v(count_of(dims, &overflow));
            for (int32_t& x : v) {
                const double d = number(pool);
                // Saturates instead of casting blindly, since a cast outside the range is
                // undefined: NaN gives 0, 1e10 gives INT32_MAX, and 2147483647.5 truncates to
                // 2147483647.
                x = std::isnan(d) ? 0 : d <= -kTwo31 ? INT32_MIN : d >= kTwo31 ? INT32_MAX
                                                                              : static_cast<int32_t>(d);
            }
            return mexhost::make_int32(dims, v);
        }
        case Kind::Logical: {
            const std::vector<size_t> dims = small_dims();
            bool overflow = false;
            std::vector<uint8_t> v(count_of(dims, &overflow));
            for (uint8_t& x : v) {
                x = in_.byte() & 1u;
            }
            return mexhost::make_logical(dims, v);
        }
        case Kind::Single: {
            const std::vector<size_t> dims = small_dims();
            bool overflow = false;
            std::vector<float> v(count_of(dims, &overflow));
            for (float& x : v) {
                x = static_cast<float>(number(pool));
            }
            return mexhost::make_single(dims, v);
        }
        case Kind::Char: return text();
        case Kind::Struct: return random_struct(depth);
        case Kind::SplineStruct: return spline_struct(depth);
        case Kind::OtherNumeric: return other_numeric();
        case Kind::EmptyDouble: {
            // Some shapes pair a zero extent with 2^40: no elements, yet an extent too large for
            // 32 bits.
            static const std::vector<std::vector<size_t>> kEmpty = {
                {0, 0}, {1, 0}, {0, 1}, {0, 3}, {3, 0}, {0, size_t{1} << 40},
                {size_t{1} << 40, 0}, {0, 0, 5}, {2, 0, 3}};
            return mexhost::make_double(kEmpty[in_.byte() % kEmpty.size()]);
        }
        case Kind::Sites: return sites();
        case Kind::Ctrlpts: return ctrlpts();
        case Kind::Ramp: return ramp();
        case Kind::Samples: return samples();
        case Kind::Weights: return weights();
        case Kind::Lambda: return lambda();
        default: return mexhost::make_scalar(0.0);
        }
    }

    ByteReader in_;
    Domain domain_;
};

}  // namespace

// The references stay valid for the whole run, as the tables live at namespace scope. No table is
// empty, which callers rely on when they take a byte modulo the size. Sites fall through to the
// generic table.
const std::vector<double>& pool_table(Pool pool)
{
    switch (pool) {
    case Pool::Tmin: return kTmin;
    case Pool::Tmax: return kTmax;
    case Pool::Npts: return kNpts;
    case Pool::Valdim: return kValdim;
    case Pool::Order: return kOrder;
    case Pool::Ctrlpts: return kCtrlpts;
    case Pool::Lambda: return kLambda;
    case Pool::Weights: return kWeights;
    case Pool::Flag: return kFlag;
    default: return kGeneric;
    }
}

// Reads the byte as a mixed-radix number and uses its digits as swap distances, so each of the 24
// values gives a different order and 0 keeps the canonical one. For 9 the first swap is 0 with 1
// and the second 1 with 3, giving tmax, valdim, npts, tmin.
std::vector<std::string> spline_field_order(int order_byte)
{
    std::vector<std::string> names(kCanonical, kCanonical + 4);
    int perm = order_byte % 24;
    for (size_t i = 0; i < 4; ++i) {
        const size_t pick = i + static_cast<size_t>(perm) % (4 - i);
        perm /= static_cast<int>(4 - i);
        std::swap(names[i], names[pick]);
    }
    return names;
}

// The pointers are borrowed from args and are valid only while the call still holds those arrays.
std::vector<const mxArray*> DecodedCall::inputs() const
{
    std::vector<const mxArray*> in;
    for (const ArrayPtr& a : args) {
        in.push_back(a.get());
    }
    return in;
}

// Explicit counts run from 0 to at least two past the role list: 5 roles give modulus 8 and counts
// 0 to 7. Short lists still reach 6 arguments.
int explicit_count_modulus(const ModuleShape& shape)
{
    return std::max(7, static_cast<int>(shape.roles.size()) + 3);
}

// Reads the output count (0 to 4) and the count byte, then one argument after another. fewest_args
// must not exceed the number of roles, or the modulus can become zero. With 3 of 5 roles required,
// a natural count byte of 5 gives 3 + 5 % 3 = 5 arguments.
DecodedCall decode_call(const uint8_t* data, size_t size, const ModuleShape& shape)
{
    Decoder d(data, size);
    DecodedCall call;
    call.nlhs = d.byte() % 5;
    const int count_byte = d.byte();
    const int most = static_cast<int>(shape.roles.size());
    const int nargs = count_byte < kNaturalCount
                          ? shape.fewest_args + count_byte % (most - shape.fewest_args + 1)
                          : count_byte % explicit_count_modulus(shape);
    for (int i = 0; i < nargs; ++i) {
        // Surplus arguments take the Extra role, so by default they are generic scalars.
        const Role role = i < most ? shape.roles[i] : Role::Extra;
        call.args.push_back(d.argument(role, 0));
    }
    return call;
}

}  // namespace quvo_fuzz
