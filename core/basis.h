// Cubic B-spline basis weights and the derivative scale.
//
// The grouping of every double operation below is fixed: the evaluation
// kernel and both collocation modules must get the same weights bit for bit
// for the same u. Build with -ffp-contract=off so no multiply-add is fused.
// The routines are inline so that the loops over sites can vectorize them.
#pragma once

#include <cstdint>

// w[j] is the weight of control point k + j of the site's interval k.
struct BasisWeights {
    double w[4];
};

using BasisRoutine = void (*)(double u, BasisWeights& weights);

// Values of the four basis functions at u. Each line is one rounded
// operation per step in the grouping shown; the divisions by 6 stay
// divisions (1/6 is not a double).
//
// What rounding does to them for u in [0, 1]. Summing every operation's
// rounding error (a half unit in the last place of its result, carried
// through the later operations) over [0, 1] bounds the error of their sum:
// |w0 + w1 + w2 + w3 - 1| <= 10.1 * 2^-53 < 1.2e-15. Only w0 can be
// negative: w3 keeps the sign of u, and w1 and w2 stay near 1/6 or above.
// For u in [2/3, 1] the last two steps of w0's numerator are exact
// (Sterbenz), so the numerator is 1 + (3u^2 - u^3) - 3u formed from three
// rounded terms: a multiple of 2^-52 within 3.25 * 2^-52 of (1 - u)^3.
// It can be negative only where (1 - u)^3 < 3.25 * 2^-52, i.e. for
// 1 - u < 9e-6; checking every double u in [1 - 2^-16, 1] once (2^37 of
// them) found -2 * 2^-52 as its least value: w0 >= -2^-52 / 3 (about
// -7.4e-17), for a site less than 9e-6 h below a knot.
inline void basis_d0(double u, BasisWeights& weights)
{
    const double u2 = u * u;
    const double u3 = u2 * u;
    weights.w[0] = (((3.0 * u2 - u3) - 3.0 * u) + 1.0) / 6.0;
    weights.w[1] = ((3.0 * u3 - 6.0 * u2) + 4.0) / 6.0;
    weights.w[2] = (((3.0 * u2 - 3.0 * u3) + 3.0 * u) + 1.0) / 6.0;
    weights.w[3] = u3 / 6.0;
}

// First derivatives with respect to u.
inline void basis_d1(double u, BasisWeights& weights)
{
    const double u2 = u * u;
    weights.w[0] = ((2.0 * u - u2) - 1.0) * 0.5;
    weights.w[1] = (3.0 * u2 - 4.0 * u) * 0.5;
    weights.w[2] = ((2.0 * u - 3.0 * u2) + 1.0) * 0.5;
    weights.w[3] = u2 * 0.5;
}

// Second derivatives with respect to u.
inline void basis_d2(double u, BasisWeights& weights)
{
    weights.w[0] = 1.0 - u;
    weights.w[1] = 3.0 * u - 2.0;
    weights.w[2] = 1.0 - 3.0 * u;
    weights.w[3] = u;
}

// Third derivatives with respect to u (constant on an interval).
inline void basis_d3(double /*u*/, BasisWeights& weights)
{
    weights.w[0] = -1.0;
    weights.w[1] = 3.0;
    weights.w[2] = -3.0;
    weights.w[3] = 1.0;
}

// The basis routine of order dt (0 to 3), or nullptr for any other order.
BasisRoutine select_basis(int32_t dt);

template <BasisRoutine Basis>
inline void basis_each(const double* u, int32_t count, BasisWeights* weights)
{
    for (int32_t j = 0; j < count; ++j) {
        Basis(u[j], weights[j]);
    }
}

// The weights of count local parameters for order dt, the same numbers as
// the order's routine gives one by one, in loops the compiler vectorizes.
// Returns false, writing nothing, for an order without a routine. Inline,
// so that each instruction-set version of a kernel vectorizes it its way.
inline bool basis_block(int32_t dt, const double* u, int32_t count, BasisWeights* weights)
{
    switch (dt) {
    case 0: basis_each<basis_d0>(u, count, weights); return true;
    case 1: basis_each<basis_d1>(u, count, weights); return true;
    case 2: basis_each<basis_d2>(u, count, weights); return true;
    case 3: basis_each<basis_d3>(u, count, weights); return true;
    default: return false;
    }
}

// 1 / h^dt by repeated squaring: turns a derivative with respect to u into
// one with respect to the site. Exactly 1.0 for dt = 0, whatever h is.
double derivative_scale(double h, int32_t dt);
