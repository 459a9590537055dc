#include "core/basis.h"

// Each line is one rounded operation per step in the grouping shown; the
// divisions by 6 stay divisions (1/6 is not a double).

void basis_d0(double u, BasisWeights& weights)
{
    const double u2 = u * u;
    const double u3 = u2 * u;
    weights.w[0] = (((u2 * 3.0 - u3) - u * 3.0) + 1.0) / 6.0;
    weights.w[1] = ((u3 * 3.0 - u2 * 6.0) + 4.0) / 6.0;
    weights.w[2] = (((u2 * 3.0 - u3 * 3.0) + u * 3.0) + 1.0) / 6.0;
    weights.w[3] = u3 / 6.0;
}

void basis_d1(double u, BasisWeights& weights)
{
    const double u2 = u * u;
    weights.w[0] = ((u * 2.0 - u2) - 1.0) * 0.5;
    weights.w[1] = (u2 * 3.0 - u * 4.0) * 0.5;
    weights.w[2] = ((u * 2.0 - u2 * 3.0) + 1.0) * 0.5;
    weights.w[3] = u2 * 0.5;
}

void basis_d2(double u, BasisWeights& weights)
{
    weights.w[0] = 1.0 - u;
    weights.w[1] = u * 3.0 - 2.0;
    weights.w[2] = 1.0 - u * 3.0;
    weights.w[3] = u;
}

void basis_d3(double /*u*/, BasisWeights& weights)
{
    weights.w[0] = -1.0;
    weights.w[1] = 3.0;
    weights.w[2] = -3.0;
    weights.w[3] = 1.0;
}

BasisRoutine select_basis(int32_t dt)
{
    switch (dt) {
    case 0: return basis_d0;
    case 1: return basis_d1;
    case 2: return basis_d2;
    case 3: return basis_d3;
    default: return nullptr;
    }
}

double derivative_scale(double h, int32_t dt)
{
    double p = 1.0;
    double b = h;
    // |dt| as unsigned, so that INT32_MIN gives 2^31 without overflow.
    uint32_t e = dt < 0 ? 0u - static_cast<uint32_t>(dt) : static_cast<uint32_t>(dt);
    while (e != 0u) {
        if (e & 1u) {
            p = p * b;
        }
        e >>= 1;
        if (e == 0u) {
            break;
        }
        b = b * b;
    }
    if (dt < 0) {
        p = 1.0 / p;
    }
    return 1.0 / p;
}
