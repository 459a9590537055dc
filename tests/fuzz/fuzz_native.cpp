// libFuzzer harness of the native form: one embedded Octave interpreter,
// started once, calls each module's native function (build/toolbox, the
// module code and the native host layer built with AddressSanitizer and
// UndefinedBehaviorSanitizer) and the same module's MEX file (built the
// same way, reached under another name) with the same decoded arguments.
//
// The oracle is the MEX form, whose behaviour the stand-in host's fuzzers
// pin down: both forms must end with the same message (after the module
// name) and an empty identifier, or return the same outputs bit for bit:
// class, extents, sparse capacity, row indices, column starts, values.
//
// Input grammar, byte by byte from the front (a read past the end gives 0):
// module (below 128: % 5 of the 1-D modules and the interpolation engine,
// from 128: % 4 of the grid modules, from 248 the grid fit engine), outputs (% 4), argument count (% 7),
// then per argument a kind byte and what the kind reads (from 240: the grid
// kinds). Sizes stay small: Octave arrays are real
// memory, and the allocation refusals are the stand-in fuzzers' part.
#include <octave/oct.h>
#include <octave/interpreter.h>
#include <octave/oct-map.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kModules[] = {"quvo_sample", "quvo_basis", "quvo_basis_ord", "quvo_localize",
                                "quvo_interp_engine", "quvo_grid_sample", "quvo_grid_gradient",
                                "quvo_grid_basis", "quvo_grid_adjoint", "quvo_grid_fit_engine"};
// The first kLineModules of kModules take line arguments; the rest are the
// grid modules.
constexpr int kLineModules = 5;

octave::interpreter* interp = nullptr;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool done() const { return pos_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Numbers the checks and kernels care about: ends, knots, truncation,
// the 32-bit limits, non-finite values, signed zero, subnormals.
double number(Reader& in)
{
    static const double pool[] = {0.0, 1.0, 0.5, 2.0, 3.0, 4.0, 7.0, 7.9, -1.0, -0.5,
                                  -0.0, 1e-300, 5e-324, 1e300, 2147483647.0, 2147483648.0,
                                  -2147483644.0, -2147483645.0, 0.25, 0.999999999999,
                                  1.0000000000001, 1.9, 3.5, -3.0};
    const uint8_t b = in.byte();
    if (b < 200) {
        return pool[b % (sizeof pool / sizeof pool[0])];
    }
    if (b < 210) {
        return b % 2 == 0 ? NAN : (b % 4 == 1 ? INFINITY : -INFINITY);
    }
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits = bits << 8 | in.byte();
    }
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

NDArray numbers(Reader& in, const dim_vector& dims)
{
    NDArray a(dims);
    for (octave_idx_type i = 0; i < a.numel(); ++i) {
        a(i) = number(in);
    }
    return a;
}

// The last spline structure decoded, so that control points and sites can
// be shaped after it; and the last grid of samples, so that the
// interpolation engine's shape, bounds and ends can match it.
struct Shape {
    double tmin = 0, tmax = 1;
    int npts = 7, valdim = 1;
    std::vector<int> grid = {1, 5};  // valdim, then the samples of each axis
    // The last grid structure decoded, and the last grid points' count.
    int d = 2;
    double gmin[4] = {0, 0, 0, 0}, gmax[4] = {1, 1, 1, 1};
    int gnpts[4] = {5, 6, 7, 8};
    int gvaldim = 2;
    int points = 0;
};

octave_value argument(Reader& in, Shape& shape, int depth);

// A valid npts in the millions makes the collocation modules allocate
// gigabytes of column starts before they meet the sites: a valid call the
// stand-in fuzzers cover with their allocation limit, too big for real
// Octave arrays here.
bool large_npts(const octave_value& v)
{
    if (!v.isnumeric() || v.iscomplex() || v.numel() != 1) {
        return false;
    }
    const double x = std::fabs(v.double_value());
    return x > 1e6 && x < 2147483648.0;
}

octave_value spline_struct(Reader& in, Shape& shape, int depth)
{
    static const double npts_pool[] = {7, 4, 5, 10, 100, 1000, 3, 0, -2, 4.9, 2147483647.0, NAN};
    static const double valdim_pool[] = {1, 3, 2, 0, -1, 4, 1.5};
    static const char* const names[] = {"tmin", "tmax", "npts", "valdim"};
    octave_scalar_map m;
    double values[4] = {number(in), number(in), npts_pool[in.byte() % 12],
                        valdim_pool[in.byte() % 7]};
    if (in.byte() % 4 == 0) {
        values[0] = 0;
        values[1] = 1;
    }
    const uint8_t tweak = in.byte();
    for (int f = 0; f < 4; ++f) {
        if (tweak >= 224 && tweak < 232 && tweak % 4 == f) {
            continue;  // a field missing
        }
        std::string name = names[f];
        if (tweak >= 240 && tweak < 248 && tweak % 4 == f) {
            name += "x";  // a near miss
        }
        const uint8_t kind = in.byte();
        octave_value v = kind < 230 || depth > 1 ? octave_value(values[f]) : argument(in, shape, depth + 1);
        if (f == 2 && large_npts(v)) {
            v = octave_value(1000.0);
        }
        m.setfield(name, v);
    }
    if (tweak >= 232 && tweak < 240) {
        m.setfield("extra", octave_value(1.0));
    }
    shape.tmin = values[0];
    shape.tmax = values[1];
    shape.npts = std::isfinite(values[2]) && std::fabs(values[2]) < 1e6 ? static_cast<int>(values[2]) : 0;
    shape.valdim = static_cast<int>(values[3]);
    if (tweak >= 248) {
        octave_map array(dim_vector(1, 2), m.keys());
        array.fast_elem_insert(0, m);
        array.fast_elem_insert(1, m);
        return octave_value(array);
    }
    return octave_value(m);
}

dim_vector small_dims(Reader& in)
{
    const uint8_t b = in.byte();
    switch (b % 6) {
    case 0: return dim_vector(1, in.byte() % 9);
    case 1: return dim_vector(in.byte() % 9, 1);
    case 2: return dim_vector(in.byte() % 4, in.byte() % 5);
    case 3: {
        dim_vector d;
        d.resize(3);
        d(0) = in.byte() % 3;
        d(1) = in.byte() % 3;
        d(2) = in.byte() % 3;
        return d;
    }
    case 4: return dim_vector(0, in.byte() % 4);
    default: return dim_vector(1, 1);
    }
}

// A coordinate of grid axis j: its ends, inside, just outside, or any
// number.
double grid_coordinate(Reader& in, const Shape& shape, int j)
{
    const uint8_t c = in.byte();
    const double lo = shape.gmin[j], hi = shape.gmax[j];
    switch (c % 6) {
    case 0: return lo;
    case 1: return hi;
    case 2: return std::nextafter(hi, -INFINITY);
    case 3: return std::nextafter(hi, INFINITY);
    case 4: return number(in);
    default: return lo + (hi - lo) * (c / 256.0);
    }
}

// The grid kinds: a structure of 1 x d rows, control points shaped after
// it, d x m points, a cell of axes, residuals after the points.
octave_value grid_argument(Reader& in, Shape& shape, uint8_t kind)
{
    const uint8_t b = in.byte();
    switch (kind % 5) {
    case 0: {
        shape.d = 1 + b % 4;
        RowVector lo(shape.d), hi(shape.d), n(shape.d);
        for (int j = 0; j < shape.d; ++j) {
            const bool plain = in.byte() < 160;
            shape.gmin[j] = plain ? 0.0 : number(in);
            shape.gmax[j] = plain ? 1.0 + j : number(in);
            shape.gnpts[j] = 4 + in.byte() % 6;
            lo(j) = shape.gmin[j];
            hi(j) = shape.gmax[j];
            n(j) = shape.gnpts[j];
        }
        static const int valdims[] = {1, 2, 3, 0, 4, -1};
        const uint8_t v = in.byte();
        shape.gvaldim = v % 2 == 0 ? shape.d : valdims[v % 6];
        octave_scalar_map m;
        m.setfield("tmin", octave_value(lo));
        // Odd forms: a column, one number short.
        m.setfield("tmax", b >= 240 ? octave_value(Matrix(hi.transpose())) : octave_value(hi));
        m.setfield("npts", b >= 224 && b < 240 ? octave_value(n.extract_n(0, shape.d - 1)) : octave_value(n));
        m.setfield("valdim", octave_value(static_cast<double>(shape.gvaldim)));
        return octave_value(m);
    }
    case 1: {
        dim_vector dims;
        dims.resize(shape.d + 1);
        dims(0) = shape.gvaldim < 0 ? 0 : shape.gvaldim;
        int64_t total = dims(0);
        for (int j = 0; j < shape.d; ++j) {
            dims(j + 1) = shape.gnpts[j] + (b >= 232 && j == 0 ? 1 : 0);
            total *= dims(j + 1);
        }
        if (total > 100000) {
            return octave_value(0.0);
        }
        NDArray c(dims);
        for (octave_idx_type i = 0; i < c.numel(); ++i) {
            c(i) = std::sin(static_cast<double>(i) + 0.5);
        }
        return b % 2 == 0 ? octave_value(c) : octave_value(octave_value(c).float_array_value());
    }
    case 2: {
        const int m = b < 224 ? b % 9 : 4099;
        Matrix x(shape.d + (b >= 248 ? 1 : 0), m);
        for (octave_idx_type i = 0; i < m; ++i) {
            for (octave_idx_type j = 0; j < x.rows(); ++j) {
                const int axis = j < 4 ? static_cast<int>(j) : 3;
                x(j, i) = m < 100 ? grid_coordinate(in, shape, axis)
                                  : shape.gmin[axis] + (shape.gmax[axis] - shape.gmin[axis]) *
                                                           std::fmod(0.618 * (i + 1) * (j + 1), 1.0);
            }
        }
        shape.points = m;
        return b % 2 == 0 ? octave_value(x) : octave_value(octave_value(x).float_matrix_value());
    }
    case 3: {
        Cell axes(dim_vector(1, shape.d + (b >= 240 ? 1 : 0)));
        for (octave_idx_type j = 0; j < axes.numel(); ++j) {
            const int axis = j < 4 ? static_cast<int>(j) : 3;
            const uint8_t e = in.byte();
            const double lo = shape.gmin[axis], hi = shape.gmax[axis];
            if (e >= 224 && std::isfinite(lo) && std::isfinite(hi) && lo <= hi && (hi - lo) < 100) {
                axes(j) = octave_value(octave::range<double>(lo, 0.125, hi));
                continue;
            }
            RowVector v(e % 6);
            for (octave_idx_type i = 0; i < v.numel(); ++i) {
                v(i) = grid_coordinate(in, shape, axis);
            }
            axes(j) = e % 3 == 2 ? octave_value(octave_value(v).float_array_value()) : octave_value(v);
        }
        return octave_value(axes);
    }
    default: {
        Matrix r(shape.gvaldim < 0 ? 0 : shape.gvaldim, shape.points + (b >= 240 ? 1 : 0));
        for (octave_idx_type i = 0; i < r.numel(); ++i) {
            r(i) = std::cos(static_cast<double>(i));
        }
        return b % 2 == 0 ? octave_value(r) : octave_value(octave_value(r).float_matrix_value());
    }
    }
}

octave_value argument(Reader& in, Shape& shape, int depth)
{
    const uint8_t kind = in.byte();
    if (kind >= 240) {
        return grid_argument(in, shape, kind);
    }
    switch (kind % 20) {
    case 0: return octave_value(number(in));
    case 1: return octave_value(numbers(in, small_dims(in)));
    case 2: return spline_struct(in, shape, depth);
    case 3: {
        // Control points of the last structure, or one off.
        int rows = shape.valdim, cols = shape.npts;
        if (in.byte() >= 200) {
            (in.byte() % 2 == 0 ? rows : cols) += 1;
        }
        if (rows < 0 || cols < 0 || static_cast<int64_t>(rows) * cols > 100000) {
            return octave_value(NDArray(dim_vector(1, 1), 0.0));
        }
        NDArray c(dim_vector(rows, cols));
        for (octave_idx_type i = 0; i < c.numel(); ++i) {
            c(i) = std::sin(static_cast<double>(i) + 0.5);
        }
        return octave_value(c);
    }
    case 4: {
        // Sites against the last domain: ends, inside, just outside, or a
        // ramp long enough to start the team.
        const uint8_t b = in.byte();
        const octave_idx_type n = b < 224 ? b % 12 : 4096 + 97 * (b % 8);
        NDArray t(dim_vector(1, n));
        const double w = shape.tmax - shape.tmin;
        for (octave_idx_type i = 0; i < n; ++i) {
            const uint8_t c = b < 224 ? in.byte() : static_cast<uint8_t>(i * 37);
            switch (c % 6) {
            case 0: t(i) = shape.tmin; break;
            case 1: t(i) = shape.tmax; break;
            case 2: t(i) = shape.tmin + w * (c / 256.0); break;
            case 3: t(i) = std::nextafter(shape.tmax, -INFINITY); break;
            case 4: t(i) = std::nextafter(shape.tmax, INFINITY); break;
            default: t(i) = number(in); break;
            }
        }
        return octave_value(t);
    }
    case 5: return octave_value(Complex(number(in), number(in)));
    case 6: return octave_value(SparseMatrix(Matrix(numbers(in, dim_vector(1, in.byte() % 4)))));
    case 7: return octave_value(int32NDArray(dim_vector(1, 1), octave_int32(in.byte())));
    case 8: return octave_value(in.byte() % 2 == 0);
    case 9: return octave_value(static_cast<float>(number(in)));
    case 10: return octave_value("a");
    case 11: {
        const double base = number(in);
        return octave_value(octave::range<double>(base, 0.125, base + 0.125 * (in.byte() % 9)));
    }
    case 12: return octave_value(NDArray(small_dims(in)));
    case 13: return octave_value(DiagMatrix(2, 2, number(in)));
    case 14: return octave_value(Cell(dim_vector(1, 1), octave_value(number(in))));
    case 16: {
        // Samples on a small grid: valdim 1 to 3, 1 to 3 axes of 2 to 6
        // samples (valdim 8 lets the lanes of the first axis neighbour).
        const int axes = 1 + in.byte() % 3;
        const uint8_t v = in.byte();
        shape.grid.assign(1, v % 5 == 4 ? 8 : 1 + v % 3);
        dim_vector d;
        d.resize(axes + 1);
        d(0) = shape.grid[0];
        for (int k = 0; k < axes; ++k) {
            shape.grid.push_back(2 + in.byte() % 5);
            d(k + 1) = shape.grid.back();
        }
        NDArray y(d);
        for (octave_idx_type i = 0; i < y.numel(); ++i) {
            y(i) = std::sin(0.7 * static_cast<double>(i)) + (in.byte() >= 250 ? number(in) : 0.0);
        }
        return octave_value(y);
    }
    case 17: {
        // The last grid's shape row, or one off.
        RowVector r(static_cast<octave_idx_type>(shape.grid.size()));
        for (size_t k = 0; k < shape.grid.size(); ++k) {
            r(k) = shape.grid[k];
        }
        if (in.byte() >= 224) {
            r(0) += 1;
        }
        return octave_value(r);
    }
    case 18: {
        // A row of end codes, one per axis of the last grid.
        RowVector r(static_cast<octave_idx_type>(shape.grid.size() - 1));
        for (octave_idx_type k = 0; k < r.numel(); ++k) {
            const uint8_t b = in.byte();
            r(k) = b < 240 ? b % 4 : number(in);
        }
        return octave_value(r);
    }
    case 19: {
        // A row of bounds, one per axis of the last grid: 0 + b, or a number.
        RowVector r(static_cast<octave_idx_type>(shape.grid.size() - 1));
        for (octave_idx_type k = 0; k < r.numel(); ++k) {
            const uint8_t b = in.byte();
            r(k) = b < 200 ? b % 3 : number(in);
        }
        return octave_value(r);
    }
    default: return octave_value(number(in));
    }
}

struct Outcome {
    bool failed = false;
    std::string message;
    std::string identifier;
    octave_value_list outputs;
};

Outcome call(const std::string& name, const octave_value_list& args, int nargout)
{
    Outcome r;
    try {
        r.outputs = interp->feval(name, args, nargout);
    } catch (const octave::execution_exception& e) {
        r.failed = true;
        r.message = e.message();
        r.identifier = e.identifier();
        interp->recover_from_exception();
    }
    return r;
}

[[noreturn]] void violated(const std::string& what)
{
    std::fprintf(stderr, "fuzz_native: %s\n", what.c_str());
    std::abort();
}

std::string after_name(const std::string& message, const std::string& name)
{
    const std::string prefix = name + ": ";
    if (message.compare(0, prefix.size(), prefix) != 0) {
        violated("message \"" + message + "\" does not start with \"" + prefix + "\"");
    }
    return message.substr(prefix.size());
}

template <class T>
bool same_bytes(const T* a, const T* b, octave_idx_type n)
{
    return n == 0 || std::memcmp(a, b, static_cast<size_t>(n) * sizeof(T)) == 0;
}

void require_same(const octave_value& a, const octave_value& b, const std::string& what)
{
    if (a.class_name() != b.class_name() || a.dims() != b.dims() ||
        a.issparse() != b.issparse() || a.is_defined() != b.is_defined()) {
        violated(what + ": class, extents or sparsity differ");
    }
    if (!a.is_defined()) {
        return;
    }
    bool same = false;
    if (a.issparse()) {
        const SparseMatrix x = a.sparse_matrix_value();
        const SparseMatrix y = b.sparse_matrix_value();
        same = x.nzmax() == y.nzmax() && x.nnz() == y.nnz() &&
               same_bytes(x.cidx(), y.cidx(), x.cols() + 1) &&
               same_bytes(x.ridx(), y.ridx(), x.nnz()) && same_bytes(x.data(), y.data(), x.nnz());
    } else if (a.is_double_type()) {
        const NDArray x = a.array_value();
        const NDArray y = b.array_value();
        same = same_bytes(x.data(), y.data(), x.numel());
    } else if (a.is_single_type()) {
        const FloatNDArray x = a.float_array_value();
        const FloatNDArray y = b.float_array_value();
        same = same_bytes(x.data(), y.data(), x.numel());
    } else if (a.is_int32_type()) {
        const int32NDArray x = a.int32_array_value();
        const int32NDArray y = b.int32_array_value();
        same = same_bytes(x.data(), y.data(), x.numel());
    } else {
        violated(what + ": an output of class " + a.class_name());
    }
    if (!same) {
        violated(what + ": the elements differ");
    }
}

std::string alias_folder;

void remove_alias_folder()
{
    for (const char* name : kModules) {
        unlink((alias_folder + "/" + name + "_mexform.mex").c_str());
    }
    rmdir(alias_folder.c_str());
}

// The MEX files under other names (quvo_x as quvo_x_mexform), so that both
// forms of a module can be called in one interpreter; removed at exit.
std::string make_alias_folder()
{
    char pattern[] = "/tmp/quvo-fuzz-native.XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) {
        violated("cannot create the alias folder");
    }
    for (const char* name : kModules) {
        const std::string target = std::string(QUVO_MEX_DIR) + "/" + name + ".mex";
        const std::string link = std::string(dir) + "/" + name + "_mexform.mex";
        if (symlink(target.c_str(), link.c_str()) != 0) {
            violated("cannot link " + link);
        }
    }
    alias_folder = dir;
    std::atexit(remove_alias_folder);
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    interp = new octave::interpreter();
    interp->initialize_history(false);
    interp->initialize_load_path(false);
    interp->initialize();
    if (interp->execute() != 0) {
        violated("the interpreter did not start");
    }
    interp->get_load_path().append(QUVO_NATIVE_DIR, true);
    interp->get_load_path().append(make_alias_folder(), true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    const uint8_t module = in.byte();
    // From 248 the grid fit engine, whose arguments are grid kinds too.
    const std::string name = kModules[module < 128    ? module % kLineModules
                                      : module < 248 ? kLineModules + module % 4
                                                     : kLineModules + 4];
    const int nargout = in.byte() % 4;
    const int nargs = in.byte() % 7;
    Shape shape;
    octave_value_list args;
    for (int i = 0; i < nargs; ++i) {
        args.append(argument(in, shape, 0));
    }

    const Outcome native = call(name, args, nargout);
    const Outcome mex = call(name + "_mexform", args, nargout);
    if (std::getenv("QUVO_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "%s, %d arguments, %d outputs: %s\n", name.c_str(), nargs, nargout,
                     native.failed ? native.message.c_str() : "returned");
    }
    if (native.failed != mex.failed) {
        violated(name + ": one form failed (\"" + native.message + mex.message + "\"), the other not");
    }
    if (native.failed) {
        if (after_name(native.message, name) != after_name(mex.message, name + "_mexform") ||
            !native.identifier.empty() || !mex.identifier.empty()) {
            violated(name + ": native \"" + native.message + "\", MEX \"" + mex.message + "\"");
        }
        return 0;
    }
    if (native.outputs.length() != mex.outputs.length()) {
        violated(name + ": the forms return different numbers of outputs");
    }
    for (int k = 0; k < native.outputs.length(); ++k) {
        require_same(native.outputs(k), mex.outputs(k), name + " output " + std::to_string(k + 1));
    }
    return 0;
}
