// The plane rotation both reductions of the fit use.
#pragma once

#include <cfloat>
#include <cmath>

struct Rotation {
    double c;
    double s;
};

// Takes (d, a) to (r, 0) with r = |(d, a)| >= 0 and returns the rotation.
// The plain square root is exact enough and fast; hypot guards the rare
// pairs whose squares underflow or overflow.
inline Rotation make_rotation(double& d, double a)
{
    const double r2 = d * d + a * a;
    if (r2 >= DBL_MIN && r2 <= DBL_MAX) {
        const double r = std::sqrt(r2);
        const double inv = 1.0 / r;
        const Rotation g{d * inv, a * inv};
        d = r;
        return g;
    }
    // A subnormal r has no finite reciprocal, so divide; a zero pair needs
    // no turn (0/0 would spread NaN through the triangle).
    const double r = std::hypot(d, a);
    const Rotation g = r > 0.0 ? Rotation{d / r, a / r} : Rotation{1.0, 0.0};
    d = r;
    return g;
}

// (x, y) <- (c x + s y, c y - s x): x lives in the triangle, y in the row
// being rotated into it.
inline void rotate(const Rotation& g, double& x, double& y)
{
    const double fx = x;
    x = g.c * fx + g.s * y;
    y = g.c * y - g.s * fx;
}
