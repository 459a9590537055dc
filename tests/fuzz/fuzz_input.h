// Turning fuzz bytes into a call: the number of outputs and a list of host
// arrays of every kind a module may be handed.
//
// The grammar is read byte by byte from the front. A read past the end gives
// 0, and 0 always picks the most natural choice, so every input, even an
// empty one, is a meaningful call. The byte values below are shared with the
// seed generator, which writes inputs in the same grammar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mexhost_driver.h"

namespace quvo_fuzz {

// What an argument position of a module is meant to hold. A kind byte below
// kNaturalKindBelow builds the role's natural kind.
enum class Role { Spline, Ctrlpts, Sites, Order, Tmin, Tmax, Npts, Extra,
                  Samples, Weights, Lambda, Flag };

enum class Kind : uint8_t {
    DoubleScalar,
    DoubleArray,   // random shape, literal values
    Mapped,        // claims huge extents, holds zeros, takes no memory
    Complex,
    Sparse,
    Int32,
    Logical,
    Single,
    Char,
    Struct,        // random field names and values
    SplineStruct,  // the four fields, perturbed
    OtherNumeric,  // int8 ... uint64
    EmptyDouble,
    Sites,         // sites placed against the current domain
    Ctrlpts,       // shaped after the current valdim x npts
    Ramp,          // many evenly spaced sites
    Samples,       // valdim x n after the last sites
    Weights,       // n weights after the last sites, or none
    Lambda,        // a smoothing weight, or none
    Count
};

constexpr uint8_t kNaturalKindBelow = 128;
// Kind byte for an explicit kind.
constexpr uint8_t kind_byte(Kind k) { return static_cast<uint8_t>(kNaturalKindBelow + static_cast<uint8_t>(k)); }

// Number pools; one byte picks a number.
enum class Pool { Generic, Tmin, Tmax, Npts, Valdim, Order, Sites, Ctrlpts,
                  Lambda, Weights, Flag };

// Number byte: below kPoolBelow the role's pool, below kGenericBelow the
// generic pool, from there 8 raw bytes of an IEEE double follow.
constexpr uint8_t kPoolBelow = 200;
constexpr uint8_t kGenericBelow = 240;

// Table pools (all but Sites), for the seed generator.
const std::vector<double>& pool_table(Pool pool);

// Field order of a spline structure for its order byte (% 24).
std::vector<std::string> spline_field_order(int order_byte);

// Spline-structure tweak bytes: below kTweakDrop none; then dropping field
// (byte % 4), adding a field "extra", renaming field (byte % 4) to a near
// miss of a name, and a 1 x 2 structure array.
constexpr uint8_t kTweakDrop = 224;
constexpr uint8_t kTweakExtra = 232;
constexpr uint8_t kTweakRename = 240;
constexpr uint8_t kTweakArray = 248;
// Field-value bytes: below kFieldUnset a scalar number follows; below
// kFieldAny the field stays unset; from there any argument follows.
constexpr uint8_t kFieldUnset = 200;
constexpr uint8_t kFieldAny = 230;

// Sites kind: shape bytes below kSitesNd a 2-D literal array (byte % 3: row,
// column, matrix; a length byte follows), below kSitesEmpty an N-D one,
// below kSitesRamp one of the empty shapes, below kSitesMapped a ramp, from
// there a mapping.
constexpr uint8_t kSitesNd = 160;
constexpr uint8_t kSitesEmpty = 192;
constexpr uint8_t kSitesRamp = 208;
constexpr uint8_t kSitesMapped = 240;
// Ctrlpts kind: below kCtrlptsNearMiss exactly valdim x npts.
constexpr uint8_t kCtrlptsNearMiss = 200;

// Sites pool selectors (number byte % 8); selectors 2, 3 and 7 read one
// more byte.
enum SiteChoice : uint8_t {
    kSiteTmin, kSiteTmax, kSiteInside, kSiteKnot,
    kSiteBelowTmax, kSiteAboveTmax, kSiteBelowTmin, kSiteOutside
};

// Samples kind: below kSamplesNearMiss (1 + byte % 3) x n; from there a
// near miss of that shape (byte % 4: no rows, one column more, transposed,
// random). Samples take the control-point pool.
constexpr uint8_t kSamplesNearMiss = 216;
// Weights kind: below kWeightsNone a row of n weights (more than kMaxLiteral
// of them all alike), below kWeightsNearMiss none (0 x 0), from there a near
// miss (byte % 3: one more, a column of n, random).
constexpr uint8_t kWeightsNone = 160;
constexpr uint8_t kWeightsNearMiss = 208;
// Lambda kind: below kLambdaNone a scalar from the lambda pool, from there
// none (0 x 0).
constexpr uint8_t kLambdaNone = 192;

// Header: nlhs byte (% 5), then an argument-count byte. Below kNaturalCount
// the module's own count (or one of its two counts), else byte % the
// explicit-count modulus (7, or three more than the natural count).
constexpr uint8_t kNaturalCount = 192;

// Extent bytes of random shapes: below kSmallExtentBelow the extent is
// byte % 9, else a huge extent from a table.
constexpr uint8_t kSmallExtentBelow = 232;

// Most literal elements an array takes from the input.
constexpr size_t kMaxLiteral = 64;

struct ModuleShape {
    std::vector<Role> roles;  // the natural argument list
    int fewest_args;          // natural counts: fewest_args or roles.size()
};
int explicit_count_modulus(const ModuleShape& shape);

struct DecodedCall {
    int nlhs = 0;
    std::vector<mexhost::ArrayPtr> args;
    std::vector<const mxArray*> inputs() const;
};

DecodedCall decode_call(const uint8_t* data, size_t size, const ModuleShape& shape);

}  // namespace quvo_fuzz
