// Turning fuzz bytes into a call of a grid module: the number of outputs
// and up to 6 host arrays, the natural ones shaped after the decoded grid
// spline structure (rows of d bounds and control-point counts): control
// points valdim x npts(1) x ... x npts(d), d x m points and cells of d axes
// placed against each axis' domain, orders, residuals after the points.
//
// As in fuzz_input.h, bytes are read from the front, a read past the end
// gives 0, and 0 always picks the most natural choice, so that every input
// is a meaningful call. The byte values are shared with the seed writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "mexhost_driver.h"

namespace quvo_fuzz {

enum class GridRole { Spline, Ctrlpts, Points, Orders, Residuals, Extra, Weights };

enum class GridKind : uint8_t {
    Struct,      // the grid spline structure, perturbed
    Ctrlpts,     // shaped after the structure, or a near miss
    Points,      // d x m against the domain
    Axes,        // a cell of d axes against the domain
    Orders,      // d orders
    Residuals,   // valdim x m after the last points
    Scalar,
    Single,      // a small single array
    Int32,
    Complex,
    Sparse,
    Char,
    Logical,
    Empty,
    Cell,        // a cell of odd contents, some elements unset
    Mapped,      // huge extents, zeros, no memory
    Weights,     // m weights after the last points, or none
    Count
};

// Kind byte: below kGridNaturalBelow the role's own kind.
constexpr uint8_t kGridNaturalBelow = 160;
constexpr uint8_t grid_kind_byte(GridKind k)
{
    return static_cast<uint8_t>(kGridNaturalBelow + static_cast<uint8_t>(k));
}

// Structure: a dims byte (d = 1 + byte % 4; from kGridBadDims d = 0 or 5),
// a tweak byte (fuzz_input.h's kTweak* values), an order byte (% 24, see
// spline_field_order), then per field a value byte: below kGridFieldOdd its
// natural value (rows of d numbers from the field's pool, one number byte
// each; valdim a scalar), below kGridFieldUnset an odd value (byte % 6: a
// column, one number short, empty, complex, int32, sparse), else unset.
constexpr uint8_t kGridBadDims = 240;
constexpr uint8_t kGridFieldOdd = 200;
constexpr uint8_t kGridFieldUnset = 230;

// Control points: a byte whose bit 0 picks single and bit 1 the form
// without the leading 1 (valdim 1); from kGridNearMiss a near miss of the
// shape (byte % 4). Values: up to 64 from the control-point pool, then a
// pattern, beyond 2^16 elements a mapping of zeros.
constexpr uint8_t kGridNearMiss = 224;

// Points: a class byte (bit 0 single, from kGridNearMiss a row more or
// less), a count byte (below kGridRampBelow count % 17, one coordinate
// choice byte each (fuzz_input.h's SiteChoice, % 8, some with a byte
// more); below kGridMappedBelow a ramp of 5000 points; else a mapping of
// 2^31 points).
constexpr uint8_t kGridRampBelow = 200;
constexpr uint8_t kGridMappedBelow = 240;

// Axes: a count byte (from kGridNearMiss one axis more or less), then per
// axis a byte: below kGridRampBelow a vector of byte % 9 coordinates (a
// column for odd bytes), below kGridAxisUnset a ramp of 300, below
// kGridAxisOdd an unset element, else an odd element (2 x 2, char,
// complex).
constexpr uint8_t kGridAxisUnset = 220;
constexpr uint8_t kGridAxisOdd = 240;

// Weights: a byte, below kGridWeightsNone none ([]), else a row of the
// last points' count (from kGridNearMiss one more) from the weights pool.
constexpr uint8_t kGridWeightsNone = 96;

struct GridModuleShape {
    std::vector<GridRole> roles;  // the natural argument list
    int fewest_args;              // natural counts: fewest_args or roles.size()
};

DecodedCall decode_grid_call(const uint8_t* data, size_t size, const GridModuleShape& shape);

}  // namespace quvo_fuzz
