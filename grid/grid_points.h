// Reading scattered points (d x m, point after point, double or single) a
// block at a time, locating them on every axis with the 1-D locator and
// weighing them. Included inside each instruction-set version's namespace
// by the kernels' bodies (after core/grid_params.h, core/locate.h and
// core/basis.h), so that every version inlines its own copy: no include
// guard on purpose.

// Coordinate j of the points i0 ... i0 + count - 1, as doubles.
inline void gather_coordinate(RealData points, int32_t dims, int32_t j, int64_t i0,
                              int32_t count, double* x)
{
    const int64_t d = dims;
    if (points.single) {
        const float* p = static_cast<const float*>(points.data) + (i0 * d + j);
        for (int32_t i = 0; i < count; ++i) {
            x[i] = static_cast<double>(p[i * d]);
        }
    } else {
        const double* p = static_cast<const double*>(points.data) + (i0 * d + j);
        for (int32_t i = 0; i < count; ++i) {
            x[i] = p[i * d];
        }
    }
}

// Intervals and local parameters of a block of points along every axis.
// With end_moved, a coordinate rounded up to the interval count ends the
// last interval (evaluation); without, it keeps the index above the last
// interval and is refused like a coordinate above tmax (collocation).
template <int Block>
void locate_points(const LocateGrid* axis, int32_t dims, RealData points, int64_t i0,
                          int32_t count, bool end_moved, int32_t (*k)[Block], double (*u)[Block])
{
    double x[Block];
    for (int32_t j = 0; j < dims; ++j) {
        const LocateGrid grid = axis[j];
        gather_coordinate(points, dims, j, i0, count, x);
        locate_run(grid, x, count, u[j], k[j]);
        if (end_moved) {
            for (int32_t i = 0; i < count; ++i) {
                end_last_interval(grid, x[i], k[j][i], u[j][i]);
            }
        }
    }
}

// The weights of count local parameters for order dt (0 ... 3), the same
// numbers as the order's routine gives.
inline void weigh_axis(int32_t dt, const double* u, int32_t count, BasisWeights* w)
{
    switch (dt) {
    case 0: for (int32_t i = 0; i < count; ++i) basis_d0(u[i], w[i]); break;
    case 1: for (int32_t i = 0; i < count; ++i) basis_d1(u[i], w[i]); break;
    case 2: for (int32_t i = 0; i < count; ++i) basis_d2(u[i], w[i]); break;
    default: for (int32_t i = 0; i < count; ++i) basis_d3(u[i], w[i]); break;
    }
}

// Whether point i of a located block lies in the domain on every axis.
template <int Block>
inline bool point_inside(const LocateGrid* axis, int32_t dims, int32_t (*k)[Block], int32_t i)
{
    bool inside = true;
    for (int32_t j = 0; j < dims; ++j) {
        inside = inside && k[j][i] >= 0 && k[j][i] <= axis[j].last;
    }
    return inside;
}
