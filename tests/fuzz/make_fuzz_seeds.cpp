// Writes the seed corpus: make_fuzz_seeds <corpus folder> fills
// <folder>/<module>/<case> with inputs in the harnesses' grammar
// (fuzz_input.h), one per case below. Each seed is a call worth starting
// from: the main valid forms, each refusal, and the edges of sizes and
// numbers.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fuzz_grid_input.h"
#include "fuzz_input.h"

using namespace quvo_fuzz;

namespace {

// Builds the seeds as byte strings and writes each to a file of its own. Seed and GridSeed append
// bytes in the order in which a harness reads them: output count and argument count first, then
// one argument after another, so the order of the chained calls is the grammar itself. The
// functions ending in _cases collect named seeds for one module or a family of modules, and main
// writes them to the folder of that module. Nothing here checks a seed against the grammar; a byte
// too many or too few shifts the meaning of what follows it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool same_bits(double a, double b)
{
    // Comparing bits lets a NaN match the same NaN and keeps 0.0 apart from -0.0; the == operator
    // would do neither.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A growing byte string whose methods return the object itself, so that a call can be written as
// one chain. Many methods append only the head of an argument, such as its shape, and leave the
// values to the caller, who has to append as many as the shape asks for.
class Seed {
public:
    Seed& byte(int b)
    {
        // The conversion keeps the low eight bits: 270 is stored as 14. GridSeed::points relies on
        // this for its growing parameters.
        bytes.push_back(static_cast<uint8_t>(b));
        return *this;
    }
    // nlhs and the module's natural argument count (choice 0 = the fewest).
    Seed& natural(int nlhs, int choice = 0) { return byte(nlhs).byte(choice); }
    // nlhs and an explicit argument count, 0 ... modulus - 1 (the
    // module's explicit_count_modulus).
    Seed& explicit_count(int nlhs, int nargs, int modulus = 7)
    {
        // Gives the smallest byte from kNaturalCount on that leaves the remainder nargs when
        // divided by modulus. If kNaturalCount % 7 were 4, nargs 2 would add (2 - 4 + 7) % 7 = 5,
        // and 4 + 5 = 9 leaves 2. Adding modulus first keeps the dividend from going negative,
        // where % would give a negative remainder. nargs has to be below modulus.
        return byte(nlhs).byte(kNaturalCount + (nargs - kNaturalCount % modulus + modulus) % modulus);
    }
    Seed& kind(Kind k) { return byte(kind_byte(k)); }
    Seed& natural_kind() { return byte(0); }

    // A number as an entry of the position's pool, a generic entry, or its
    // raw bits. Pool::Generic asks for the generic entry whatever the
    // position's pool is.
    Seed& num(Pool pool, double v)
    {
        // The position's own pool is tried first because its entries take the lowest byte values.
        // Sites have no such table here: their low bytes are the choices that site() writes.
        if (pool != Pool::Sites && pool != Pool::Generic) {
            const std::vector<double>& table = pool_table(pool);
            // The search stops at kPoolBelow because bytes from there on mean generic entries; a
            // later entry of a long table has to be found elsewhere or written as raw bits.
            for (size_t i = 0; i < table.size() && i < kPoolBelow; ++i) {
                if (same_bits(table[i], v)) {
                    return byte(static_cast<int>(i));
                }
            }
        }
        const std::vector<double>& generic = pool_table(Pool::Generic);
        for (size_t i = 0; i < generic.size(); ++i) {
            if (same_bits(generic[i], v)) {
                return byte(kPoolBelow + static_cast<int>(i));
            }
        }
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // A value in neither table takes nine bytes: this marker, then its bits with the low byte
        // first. The bits of 1.0, 0x3FF0000000000000, would give six zero bytes, then 0xF0 and
        // 0x3F.
        byte(kGenericBelow);
        for (int i = 0; i < 8; ++i) {
            byte(static_cast<int>(bits >> (8 * i) & 0xff));
        }
        return *this;
    }
    Seed& site(SiteChoice choice, int param = 0)
    {
        byte(choice);
        // Only these three choices are followed by a parameter byte. Writing one after kSiteTmin,
        // for instance, would make it the next site's choice and shift the rest of the seed.
        if (choice == kSiteInside || choice == kSiteKnot || choice == kSiteOutside) {
            byte(param);
        }
        return *this;
    }

    // A spline structure with the four fields in field order `order`.
    Seed& spline(double tmin, double tmax, double npts, double valdim, int order = 0,
                 int tweak = 0, bool natural = true)
    {
        natural ? natural_kind() : kind(Kind::SplineStruct);
        byte(order).byte(tweak);
        // The list of names mirrors what the tweak does to the structure, so that one value is
        // written per field: five with an extra field, three with a dropped one. A renamed field
        // keeps its place and its value, so that range needs no branch here.
        std::vector<std::string> names = spline_field_order(order);
        if (tweak >= kTweakExtra && tweak < kTweakRename) {
            names.push_back("extra");
        } else if (tweak >= kTweakDrop && tweak < kTweakExtra) {
            // The index comes from tweak itself, not from its distance to kTweakDrop, and counts
            // in the field order chosen by order. Which field goes therefore also depends on
            // kTweakDrop % 4.
            names.erase(names.begin() + tweak % 4);
        }
        // A structure array holds two elements, and the values of the whole field list are written
        // once for each.
        const int elements = tweak >= kTweakArray ? 2 : 1;
        for (int e = 0; e < elements; ++e) {
            for (const std::string& name : names) {
                byte(0);  // a scalar follows
                // The value is picked by field name, so it stays with its field wherever order has
                // put it. The added field falls through to the last branch and gets 1.0.
                if (name == "tmin") num(Pool::Tmin, tmin);
                else if (name == "tmax") num(Pool::Tmax, tmax);
                else if (name == "npts") num(Pool::Npts, npts);
                else if (name == "valdim") num(Pool::Valdim, valdim);
                else num(Pool::Generic, 1.0);
            }
        }
        return *this;
    }
    // Only the first field (in canonical order) left unset.
    Seed& spline_unset_tmin()
    {
        natural_kind().byte(0).byte(0);
        // The marker stands where the byte announcing a scalar would be, and no number follows it.
        // The other three fields come in the same form as in spline().
        byte(kFieldUnset);
        byte(0).num(Pool::Tmax, 1.0);
        byte(0).num(Pool::Npts, 7.0);
        byte(0).num(Pool::Valdim, 1.0);
        return *this;
    }

    // Natural sites: a row of the given length; the values follow.
    Seed& sites_row(int len) { return natural_kind().byte(0).byte(len); }
    // As with the row, only the shape is written: six sites have to follow sites_matrix(6), and
    // twelve have to follow sites_nd(2, 3, 2).
    Seed& sites_matrix(int len) { return natural_kind().byte(2).byte(len); }
    Seed& sites_nd(int e0, int e1, int e2) { return natural_kind().byte(kSitesNd).byte(e0).byte(e1).byte(e2); }
    // An empty argument needs no sites after it, so the next argument can follow at once.
    Seed& sites_empty(int which) { return natural_kind().byte(kSitesEmpty + which); }
    // The argument picks an entry of a list of counts and is not the count. The cases append two
    // sites, the ends of the ramp, instead of one per element.
    Seed& sites_ramp(int count_index) { return natural_kind().byte(kSitesRamp).byte(count_index); }
    // Like the ramp, this takes an index into a list of counts, but the cases append no site after
    // it: the seed stays a few bytes long however many sites the call has.
    Seed& sites_mapped(int count_index, int layout = 0)
    {
        return natural_kind().byte(kSitesMapped).byte(count_index).byte(layout).byte(0);
    }
    // The usual sites of [0, 1] with 4 intervals: both ends, inside, knots,
    // just below tmax.
    Seed& domain_sites()
    {
        // The eight choices below have to match this length. Except for the literal 0.5 they are
        // relative to the domain, so the same bytes also serve [-1, 2] or a domain without width.
        sites_row(8);
        site(kSiteTmin).site(kSiteTmax).site(kSiteInside, 64).site(kSiteKnot, 2);
        site(kSiteBelowTmax).num(Pool::Generic, 0.5).site(kSiteInside, 200).site(kSiteKnot, 1);
        return *this;
    }
    Seed& outside_sites()
    {
        // Six sites: four choices around the domain, then NaN and infinity as literals. The
        // fitting case that uses them appends six samples, so a change of this length has to be
        // made there too.
        sites_row(6);
        site(kSiteOutside, 4).site(kSiteOutside, 9).site(kSiteAboveTmax).site(kSiteBelowTmin);
        num(Pool::Generic, kNaN).num(Pool::Generic, kInf);
        return *this;
    }
    // Natural control points of `count` literal elements.
    Seed& ctrlpts(int count, int shape = 0)
    {
        // count itself is not written; it only decides how many values follow. Up to 64 elements
        // get one value each, cycling through 0 to 6, up to 4096 share a single value, and larger
        // matrices get none. It should be valdim times npts, as in 20 for 2 x 10, since a wrong
        // count would leave the next argument out of step.
        natural_kind().byte(shape);
        if (count <= 64) {
            for (int i = 0; i < count; ++i) {
                num(Pool::Ctrlpts, static_cast<double>(i % 7));
            }
        } else if (count <= 4096) {
            num(Pool::Ctrlpts, 1.0);
        }
        return *this;
    }
    Seed& scalar(Pool pool, double v) { return natural_kind().num(pool, v); }
    // Fitting arguments: samples rows x (the last sites' count), whose
    // values follow; weights, whose values follow; none; a lambda.
    Seed& samples(int rows) { return natural_kind().byte(rows - 1); }
    // The same remainder arithmetic as in explicit_count, with four variants: the byte is the
    // smallest from kSamplesNearMiss on that leaves which when divided by 4.
    Seed& samples_near_miss(int which)
    {
        return natural_kind().byte(kSamplesNearMiss + (which - kSamplesNearMiss % 4 + 4) % 4);
    }
    // The weights themselves are left to the caller, one number per site in the usual call.
    // no_weights() is complete as it stands.
    Seed& weights() { return natural_kind().byte(0); }
    Seed& no_weights() { return natural_kind().byte(kWeightsNone); }
    Seed& weights_near_miss(int which)
    {
        return natural_kind().byte(kWeightsNearMiss + (which - kWeightsNearMiss % 3 + 3) % 3);
    }
    // A 0 byte comes before the number here, unlike in scalar(), because the same position can
    // also hold kLambdaNone.
    Seed& lambda(double v) { return natural_kind().byte(0).num(Pool::Lambda, v); }
    Seed& no_lambda() { return natural_kind().byte(kLambdaNone); }
    // Names the kind outright, which is how a scalar gets into a position whose natural kind is
    // something else, such as the structure's.
    Seed& explicit_scalar(Pool pool, double v) { return kind(Kind::DoubleScalar).num(pool, v); }

    std::vector<uint8_t> bytes;
};

// A seed with its file name. The name is not copied, so it has to point to a string that outlives
// the list, as the literals do. It also has to be unique within a module: files are opened for
// writing from scratch, so a second seed of the same name would replace the first.
struct Case {
    const char* name;
    Seed seed;
};

bool write_case(const std::string& folder, const Case& c)
{
    const std::string path = folder + "/" + c.name;
    // Does not create the folder: without it the open fails, the reason is printed and main stops.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(c.seed.bytes.data(), 1, c.seed.bytes.size(), f) == c.seed.bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts as well, because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// Arguments in order: structure, control points, sites and, where the second byte is 1, the
// derivative order. The count given to ctrlpts follows valdim and npts of the structure in each
// case, apart from those about a wrong size or a huge npts.
std::vector<Case> sample_cases()
{
    // With choice 0 the call is complete with three arguments. With choice 1 it has four, and the
    // caller still has to append the order.
    const auto std_call = [](int nlhs, int choice) {
        Seed s;
        s.natural(nlhs, choice).spline(0, 1, 7, 1).ctrlpts(7).domain_sites();
        return s;
    };
    std::vector<Case> c;
    c.push_back({"values", std_call(1, 0)});
    // The first entry spells out std::pair because the element type of the list is deduced from
    // it; the braces after it only convert. By truncation 1.9 stands for order 1 and -0.5 for
    // order 0, while 4 and -1 lie outside 0 to 3.
    for (const auto& [dt, name] : {std::pair{1.0, "order-1"}, {2.0, "order-2"}, {3.0, "order-3"},
                                   {1.9, "order-1.9"}, {-0.5, "order-minus-half"}, {4.0, "order-4"},
                                   {-1.0, "order-minus-1"}}) {
        Seed s = std_call(1, 1);
        s.scalar(Pool::Order, dt);
        c.push_back({name, s});
    }
    {
        Seed s = std_call(1, 1);
        s.scalar(Pool::Generic, kNaN);
        c.push_back({"order-nan", s});
    }
    {
        Seed s = std_call(1, 1);
        // An array is written as its number of dimensions, the extents, then one number per
        // element: 2, 1, 2 means 1 x 2 with two numbers.
        s.kind(Kind::DoubleArray).byte(2).byte(1).byte(2).num(Pool::Order, 1).num(Pool::Order, 2);
        c.push_back({"order-1x2", s});
    }
    {
        Seed s;
        // Two outputs for valdim 2 ask for one array per component, each shaped like the sites.
        // The 20 points are 2 x 10.
        s.natural(2).spline(0, 1, 10, 2).ctrlpts(20).domain_sites();
        c.push_back({"valdim-2-two-outputs", s});
    }
    {
        Seed s;
        // One output for valdim 3 asks for a single matrix, here 3 x 8 for the eight sites. The
        // fields come in another order than in the other seeds.
        s.natural(1).spline(-1, 2, 7, 3, 5).ctrlpts(21).domain_sites();
        c.push_back({"valdim-3-matrix", s});
    }
    {
        Seed s;
        s.natural(3).spline(0, 1, 7, 3).ctrlpts(21).sites_matrix(6);
        s.site(kSiteTmin).site(kSiteInside, 10).site(kSiteInside, 90).site(kSiteKnot, 3);
        s.site(kSiteTmax).site(kSiteBelowTmax);
        c.push_back({"valdim-3-three-outputs", s});
    }
    {
        Seed s;
        // Two outputs fit neither accepted form for valdim 3, which are one matrix or three
        // components.
        s.natural(2).spline(0, 1, 7, 3).ctrlpts(21).domain_sites();
        c.push_back({"valdim-3-two-outputs", s});
    }
    {
        Seed s;
        // With valdim 0 there are no control points, so ctrlpts writes its shape byte and no
        // values. Eight sites are far below the limit in unbounded_scratch, so the harness does
        // run this call.
        s.natural(1).spline(0, 1, 7, 0).ctrlpts(0).domain_sites();
        c.push_back({"valdim-0", s});
    }
    c.push_back({"no-output", std_call(0, 0)});
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).ctrlpts(7).outside_sites();
        c.push_back({"outside-sites", s});
    }
    {
        Seed s;
        s.natural(2).spline(0, 1, 7, 2).ctrlpts(14).sites_empty(0);
        c.push_back({"empty-sites", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 2).ctrlpts(14).sites_empty(4);
        c.push_back({"empty-sites-huge-extent", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).ctrlpts(7).sites_nd(2, 3, 2);
        // 2 x 3 x 2 makes twelve sites. The parameters run from 0 to 220 and so fit into a byte.
        for (int i = 0; i < 12; ++i) {
            s.site(kSiteInside, i * 20);
        }
        c.push_back({"nd-sites", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).ctrlpts(7).sites_ramp(2).site(kSiteTmin).site(kSiteTmax);
        c.push_back({"ramp-sites", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).ctrlpts(7).sites_mapped(1);
        c.push_back({"sites-2-pow-31", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).ctrlpts(7).sites_mapped(4, 2);
        c.push_back({"sites-2-pow-32-plus-3", s});
    }
    {
        Seed s;
        s.natural(2).spline(0, 1, 7, 2).ctrlpts(14).sites_mapped(9);
        c.push_back({"too-many-values", s});
    }
    {
        Seed s;
        // 1 << 30 is not the true size; any count above 4096 makes ctrlpts append no values, and
        // the matrix takes its size from the structure.
        s.natural(1).spline(0, 1, 2147483647.0, 1).ctrlpts(1 << 30).domain_sites();
        c.push_back({"npts-int32-max-mapped-ctrlpts", s});
    }
    {
        Seed s;
        // Below four control points, where the harness expects NaN at each site if the call
        // succeeds.
        s.natural(1).spline(0, 1, 3, 1).ctrlpts(3).domain_sites();
        c.push_back({"npts-3", s});
    }
    {
        Seed s;
        s.natural(1).spline(1, 0, 7, 1).ctrlpts(7).domain_sites();
        c.push_back({"tmin-above-tmax", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, kInf, 7, 1).ctrlpts(7).domain_sites();
        c.push_back({"tmax-inf", s});
    }
    {
        Seed s;
        // Both ends are finite, but their distance, 2e308, is beyond the largest double and
        // becomes infinite.
        s.natural(1).spline(-1e308, 1e308, 7, 1).ctrlpts(7).domain_sites();
        c.push_back({"width-overflows", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1e-300, 7, 1).ctrlpts(7).domain_sites().scalar(Pool::Order, 3);
        c.push_back({"tiny-spacing-order-3", s});
    }
    {
        // Zero control points (a mapping) and a second-derivative scale that
        // overflows: 0 times infinity, NaN inside the domain.
        Seed s;
        // 5 x 1000 points exceed 4096, so no value is written for them. The spacing is about
        // 1e-303, and its square, near 1e-606, underflows to zero. The 1 in natural() is needed
        // for the order to be read as a fourth argument.
        s.natural(1, 1).spline(0, 1e-300, 1000, 5).ctrlpts(5000).domain_sites().scalar(Pool::Order, 2);
        c.push_back({"zero-points-infinite-scale", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, kNaN, 1).ctrlpts(7).domain_sites();
        c.push_back({"npts-nan", s});
    }
    {
        Seed s;
        // One more than the largest 32-bit signed integer, the neighbour of the value in the case
        // above that still fits.
        s.natural(1).spline(0, 1, 2147483648.0, 1).ctrlpts(1 << 30).domain_sites();
        c.push_back({"npts-2-pow-31", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, -1).ctrlpts(7).domain_sites();
        c.push_back({"valdim-minus-1", s});
    }
    {
        Seed s;
        // Eight values instead of seven, because this shape has one column more than the structure
        // asks for and takes its literals from the same bytes.
        s.natural(1).spline(0, 1, 7, 1).ctrlpts(8, kCtrlptsNearMiss + 3).domain_sites();
        c.push_back({"ctrlpts-one-column-more", s});
    }
    {
        Seed s;
        // A sparse matrix is written as rows, columns and then one byte per column, with a value
        // after each byte that is 1. Here it is 1 x 6 with 1.0 in each column.
        s.natural(1).spline(0, 1, 7, 1).kind(Kind::Sparse).byte(1).byte(6);
        for (int col = 0; col < 6; ++col) {
            s.byte(1).num(Pool::Generic, 1.0);
        }
        s.domain_sites();
        c.push_back({"ctrlpts-sparse", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).kind(Kind::Int32).byte(2).byte(1).byte(7);
        for (int i = 0; i < 7; ++i) {
            s.num(Pool::Ctrlpts, i);
        }
        s.domain_sites();
        c.push_back({"ctrlpts-int32", s});
    }
    {
        Seed s;
        // A complex array takes two numbers per element, so the 1 x 2 array here is followed by
        // four.
        s.natural(1).spline(0, 1, 7, 1).ctrlpts(7).kind(Kind::Complex).byte(2).byte(1).byte(2);
        s.num(Pool::Generic, 0.5).num(Pool::Generic, 0.1).num(Pool::Generic, 1.0).num(Pool::Generic, 0.0);
        c.push_back({"sites-complex", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).ctrlpts(7).kind(Kind::Sparse).byte(1).byte(2).byte(1);
        s.num(Pool::Generic, 0.5).byte(0);
        c.push_back({"sites-sparse", s});
    }
    {
        Seed s;
        // Only the first argument is wrong. The other two stay well formed, so a refusal can come
        // from nothing but the structure.
        s.natural(1).explicit_scalar(Pool::Generic, 1.0).ctrlpts(7).domain_sites();
        c.push_back({"not-a-structure", s});
    }
    {
        Seed s;
        // spline() writes the four values twice for this tweak, once per element. Without the
        // second set the control points' bytes would be read as field values.
        s.natural(1).spline(0, 1, 7, 1, 0, kTweakArray).ctrlpts(7).domain_sites();
        c.push_back({"structure-array", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1, 3, kTweakExtra).ctrlpts(7).domain_sites();
        c.push_back({"five-fields", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1, 0, kTweakDrop + 2).ctrlpts(7).domain_sites();
        c.push_back({"three-fields", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1, 0, kTweakRename + 1).ctrlpts(7).domain_sites();
        c.push_back({"near-miss-name", s});
    }
    {
        Seed s;
        s.natural(1).spline_unset_tmin().ctrlpts(7).domain_sites();
        c.push_back({"unset-field", s});
    }
    {
        Seed s;
        // The explicit count replaces the natural one, so the call ends after the control points.
        s.explicit_count(1, 2).spline(0, 1, 7, 1).ctrlpts(7);
        c.push_back({"two-inputs", s});
    }
    {
        Seed s;
        // The usual four arguments and one scalar more, with the count byte raised to match.
        s.explicit_count(1, 5).spline(0, 1, 7, 1).ctrlpts(7).domain_sites().scalar(Pool::Order, 0).scalar(Pool::Generic, 0);
        c.push_back({"five-inputs", s});
    }
    return c;
}

// One list for two modules that differ by the order argument. Here the structure is followed
// directly by the sites, without control points. Cases that only make sense with an order are
// added when with_order is set.
std::vector<Case> collocation_cases(bool with_order)
{
    const int nargs = with_order ? 3 : 2;
    // Has to be called last, since the order follows the sites. Without an order argument it drops
    // dt, so a case that names order 1 or 2 still gives a valid seed for the other module.
    const auto finish = [&](Seed& s, double dt) {
        if (with_order) {
            s.scalar(Pool::Order, dt);
        }
    };
    std::vector<Case> c;
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).domain_sites();
        finish(s, 0);
        c.push_back({"matrix", s});
    }
    if (with_order) {
        for (const auto& [dt, name] : {std::pair{1.0, "order-1"}, {2.0, "order-2"}, {3.0, "order-3"},
                                       {2.9, "order-2.9"}, {-0.5, "order-minus-half"}, {4.0, "order-4"}}) {
            Seed s;
            s.natural(1).spline(0, 1, 7, 1).domain_sites();
            finish(s, dt);
            c.push_back({name, s});
        }
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).domain_sites().scalar(Pool::Generic, kNaN);
        c.push_back({"order-nan", s});
        Seed s2;
        // The 0 after the kind is a number of dimensions of zero: a scalar, so exactly one number
        // follows.
        s2.natural(1).spline(0, 1, 7, 1).domain_sites().kind(Kind::Int32).byte(0);
        s2.num(Pool::Order, 1);
        c.push_back({"order-int32", s2});
    }
    {
        Seed s;
        // Four control points leave a single interval, going by the four intervals that seven
        // give.
        s.natural(1).spline(0, 1, 4, 1).domain_sites();
        finish(s, 1);
        c.push_back({"npts-4", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 3, 1).domain_sites();
        finish(s, 0);
        c.push_back({"npts-3", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, -1, 1).domain_sites();
        finish(s, 0);
        c.push_back({"npts-negative", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 1e7, 1).domain_sites();
        finish(s, 0);
        c.push_back({"npts-1e7", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 2147483647.0, 1).domain_sites();
        finish(s, 0);
        c.push_back({"npts-int32-max", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).outside_sites();
        finish(s, 0);
        c.push_back({"outside-sites", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 6, 1).sites_row(2).site(kSiteBelowTmax).site(kSiteTmin);
        finish(s, 0);
        c.push_back({"just-below-tmax", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).sites_empty(3);
        finish(s, 0);
        c.push_back({"empty-sites", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).sites_nd(3, 2, 2);
        for (int i = 0; i < 12; ++i) {
            // Runs downwards from 255 to 24, so the twelve sites come in descending order, unlike
            // those of the sample seeds.
            s.site(kSiteInside, 255 - i * 21);
        }
        finish(s, 1);
        c.push_back({"nd-sites", s});
    }
    {
        Seed s;
        // The ramp's ends are given as tmax, then tmin, which makes the sites fall from 2 to -1.
        s.natural(1).spline(-1, 2, 10, 1).sites_ramp(3).site(kSiteTmax).site(kSiteTmin);
        finish(s, 2);
        c.push_back({"ramp-sites-descending", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).sites_mapped(6);
        finish(s, 0);
        c.push_back({"sites-past-limit", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).sites_mapped(5);
        finish(s, 0);
        c.push_back({"sites-at-limit", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1).sites_mapped(4, 1);
        finish(s, 0);
        c.push_back({"sites-2-pow-32-plus-3", s});
    }
    {
        Seed s;
        s.natural(2).spline(0, 1, 7, 1).domain_sites();
        finish(s, 0);
        c.push_back({"two-outputs", s});
    }
    {
        Seed s;
        s.natural(0).spline(0, 1, 7, 1).kind(Kind::Char).byte(70).byte(65).byte(66).byte(67);
        finish(s, 0);
        c.push_back({"char-sites-no-output", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1, 7).kind(Kind::Sparse).byte(1).byte(2).byte(1).num(Pool::Generic, 0.5).byte(0);
        finish(s, 0);
        c.push_back({"sites-sparse", s});
    }
    {
        Seed s;
        s.natural(1).spline(1, 0, 7, 1).domain_sites();
        finish(s, 0);
        c.push_back({"tmin-above-tmax", s});
    }
    {
        Seed s;
        // Both ends are 0, so the domain has no width and its only candidate site is the end
        // itself.
        s.natural(1).spline(0, 0, 7, 1).sites_row(1).site(kSiteTmax);
        finish(s, 1);
        c.push_back({"tmin-equals-tmax", s});
    }
    {
        Seed s;
        // The bad end comes together with an empty list of sites, so no site value can reveal it.
        s.natural(1).spline(kNaN, 1, 7, 1).sites_empty(0);
        finish(s, 2);
        c.push_back({"tmin-nan-no-sites", s});
    }
    {
        Seed s;
        s.natural(1).spline(-1e308, 1e308, 7, 1).domain_sites();
        finish(s, 0);
        c.push_back({"width-overflows", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1e-300, 7, 1).domain_sites();
        finish(s, 2);
        c.push_back({"tiny-spacing", s});
    }
    {
        Seed s;
        // Two oddities at once: a valdim that is not a whole number, and an array of two
        // structures, each with its own set of four values.
        s.natural(1).spline(0, 1, 7, 2.5, 11, kTweakArray).domain_sites();
        finish(s, 0);
        c.push_back({"structure-array", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1, 0, kTweakDrop + 3).domain_sites();
        finish(s, 0);
        c.push_back({"missing-valdim", s});
    }
    {
        Seed s;
        s.natural(1).spline(0, 1, 7, 1, 0, kTweakRename + 2).domain_sites();
        finish(s, 0);
        c.push_back({"near-miss-name", s});
    }
    {
        Seed s;
        // Spelled out byte by byte because spline() can write only scalar fields: the kind, four
        // fields with their indices, then the values. kFieldAny announces a complete value with
        // its own kind byte, here a 1 x 2 array in the place of valdim.
        s.natural(1).kind(Kind::Struct).byte(0).byte(4).byte(0).byte(1).byte(2).byte(3);
        s.byte(0).num(Pool::Tmin, 0).byte(0).num(Pool::Tmax, 1).byte(0).num(Pool::Npts, 7);
        s.byte(kFieldAny).kind(Kind::DoubleArray).byte(2).byte(1).byte(2).num(Pool::Generic, 1).num(Pool::Generic, 2);
        s.domain_sites();
        finish(s, 0);
        c.push_back({"valdim-1x2", s});
    }
    {
        Seed s;
        // Both scalars are appended in either form. With the order argument the call has four
        // inputs and uses both; without it the call has three, and the second scalar is left over
        // at the end.
        s.explicit_count(1, nargs + 1).spline(0, 1, 7, 1).domain_sites().scalar(Pool::Order, 0).scalar(Pool::Generic, 0);
        c.push_back({"too-many-inputs", s});
    }
    {
        Seed s;
        s.explicit_count(1, nargs - 1).spline(0, 1, 7, 1);
        c.push_back({"too-few-inputs", s});
    }
    return c;
}

// This module takes the domain as three separate scalars instead of a structure, followed by the
// sites.
std::vector<Case> localize_cases()
{
    // Writes the output count and the first three arguments. The caller still has to append the
    // sites.
    const auto domain = [](int nlhs, double tmin, double tmax, double npts) {
        Seed s;
        s.natural(nlhs).scalar(Pool::Tmin, tmin).scalar(Pool::Tmax, tmax).scalar(Pool::Npts, npts);
        return s;
    };
    std::vector<Case> c;
    {
        Seed s = domain(2, 0, 1, 5);
        s.domain_sites();
        c.push_back({"two-outputs", s});
    }
    {
        Seed s = domain(1, 0, 1, 5);
        s.domain_sites();
        c.push_back({"one-output", s});
    }
    {
        Seed s = domain(2, 0, 1, 5);
        s.outside_sites();
        c.push_back({"outside-sites", s});
    }
    {
        Seed s = domain(2, 0, 1, 6);
        s.sites_row(1).site(kSiteBelowTmax);
        c.push_back({"just-below-tmax", s});
    }
    {
        // npts is not a whole number here. Knots and inside sites take turns, with parameters from
        // 0 to 209.
        Seed s = domain(2, 0, 1, 5.9);
        s.sites_nd(2, 3, 2);
        for (int i = 0; i < 12; ++i) {
            s.site(i % 2 ? kSiteKnot : kSiteInside, i * 19);
        }
        c.push_back({"nd-sites-npts-5.9", s});
    }
    // kNames is indexed by which, so it needs a slot for 2 although that value is left out of the
    // list.
    for (int which : {0, 1, 3, 4}) {
        Seed s = domain(2, 0, 1, 5);
        s.sites_empty(which);
        static const char* const kNames[] = {"empty-0x0", "empty-1x0", "", "empty-0x3", "empty-0-by-huge"};
        c.push_back({kNames[which], s});
    }
    {
        Seed s = domain(2, 0, 1, 4);
        s.domain_sites();
        c.push_back({"npts-4", s});
    }
    {
        Seed s = domain(2, 0, 1, 3);
        s.domain_sites();
        c.push_back({"npts-3", s});
    }
    {
        Seed s = domain(2, 0, 0, 7);
        // The domain is the single point 0, and the sites lie below it, on it and above it.
        s.sites_row(3).num(Pool::Generic, -1).num(Pool::Generic, 0).num(Pool::Generic, 1);
        c.push_back({"tmin-equals-tmax", s});
    }
    {
        Seed s = domain(2, 1, 0, 7);
        s.domain_sites();
        c.push_back({"tmin-above-tmax", s});
    }
    {
        Seed s = domain(2, kNaN, 1, 7);
        s.domain_sites();
        c.push_back({"tmin-nan", s});
    }
    {
        Seed s = domain(2, 0, kInf, 7);
        s.domain_sites();
        c.push_back({"tmax-inf", s});
    }
    {
        Seed s = domain(2, 0, 1e-300, 2147483647.0);
        s.domain_sites();
        c.push_back({"spacing-rounds-to-zero", s});
    }
    {
        Seed s = domain(2, 0, 1, -2147483644.0);
        s.domain_sites();
        c.push_back({"npts-lowest", s});
    }
    {
        Seed s = domain(1, 0, 1, -2147483645.0);
        s.domain_sites();
        c.push_back({"npts-below-lowest", s});
    }
    {
        Seed s = domain(1, 0, 1, kNaN);
        s.domain_sites();
        c.push_back({"npts-nan", s});
    }
    {
        Seed s = domain(2, 0, 1, 5);
        s.sites_ramp(3).site(kSiteOutside, 30).site(kSiteOutside, 31);
        c.push_back({"ramp-across-domain", s});
    }
    {
        Seed s = domain(2, 0, 1, 5);
        s.sites_mapped(0);
        c.push_back({"sites-int32-max", s});
    }
    {
        Seed s = domain(1, 0, 1, 5);
        s.sites_mapped(1, 3);
        c.push_back({"sites-2-pow-31", s});
    }
    {
        Seed s = domain(2, 0, 1, 5);
        s.sites_mapped(10);
        c.push_back({"sites-65536-zeros", s});
    }
    {
        Seed s = domain(0, 0, 1, 5);
        s.domain_sites();
        c.push_back({"no-output", s});
    }
    {
        Seed s = domain(3, 0, 1, 5);
        s.domain_sites();
        c.push_back({"three-outputs", s});
    }
    {
        // Two things are off at once, no output and no sites argument, so the answer shows which
        // check comes first.
        Seed s;
        s.explicit_count(0, 3).scalar(Pool::Tmin, 0).scalar(Pool::Tmax, 1).scalar(Pool::Npts, 5);
        c.push_back({"three-inputs-no-output", s});
    }
    {
        Seed s;
        s.natural(2).kind(Kind::DoubleArray).byte(2).byte(1).byte(2).num(Pool::Tmin, 0).num(Pool::Tmin, 1);
        s.scalar(Pool::Tmax, 1).scalar(Pool::Npts, 5).domain_sites();
        c.push_back({"tmin-1x2", s});
    }
    {
        Seed s;
        // The 0 marks a scalar, and a complex scalar takes two numbers. The tmin before it and the
        // npts after it are well formed.
        s.natural(2).scalar(Pool::Tmin, 0).kind(Kind::Complex).byte(0).num(Pool::Tmax, 1).num(Pool::Generic, 1);
        s.scalar(Pool::Npts, 5).domain_sites();
        c.push_back({"tmax-complex", s});
    }
    {
        Seed s;
        s.natural(2).scalar(Pool::Tmin, 0).scalar(Pool::Tmax, 1).kind(Kind::Int32).byte(0).num(Pool::Npts, 5);
        s.domain_sites();
        c.push_back({"npts-int32", s});
    }
    {
        Seed s = domain(2, 0, 1, 5);
        s.kind(Kind::Single).byte(2).byte(1).byte(2).num(Pool::Generic, 0.5).num(Pool::Generic, 1);
        c.push_back({"sites-single", s});
    }
    {
        Seed s = domain(2, 0, 1, 5);
        s.kind(Kind::Sparse).byte(1).byte(2).byte(1).num(Pool::Generic, 0.5).byte(0);
        c.push_back({"sites-sparse", s});
    }
    {
        Seed s = domain(1, 0, 1, 5);
        // One field with name index 0, holding a scalar: the same layout as a hand-written spline
        // structure, put where the sites belong.
        s.kind(Kind::Struct).byte(0).byte(1).byte(0).byte(0).num(Pool::Tmin, 0);
        c.push_back({"sites-structure", s});
    }
    return c;
}

// Eight arguments in a full call: tmin, tmax, npts, sites, samples, weights, lambda and the
// periodic flag. The helpers each write a part of that list and have to be called in this order,
// with the sample values directly after samples() and the weights directly after weights().
std::vector<Case> fit_cases()
{
    // tmin, tmax, npts, then `count` sites spread over [0, 1] (both ends
    // among them) or a domain of the caller's.
    const auto head = [](int nlhs, double tmin, double tmax, double npts) {
        Seed s;
        s.natural(nlhs).scalar(Pool::Tmin, tmin).scalar(Pool::Tmax, tmax).scalar(Pool::Npts, npts);
        return s;
    };
    const auto spread = [](Seed& s, int count) {
        s.sites_row(count);
        for (int i = 0; i < count; ++i) {
            // Needs at least two sites, as it divides by count - 1. With 12 sites the inner
            // parameters run from 23 to 231. The first and the last site take the ends of the
            // domain, whose choices carry no parameter, so site() drops the one passed here.
            s.site(i == 0 ? kSiteTmin : i == count - 1 ? kSiteTmax : kSiteInside, (i * 255) / (count - 1));
        }
    };
    const auto values = [](Seed& s, int count) {
        // count has to be rows times sites, for example 2 x 12 = 24 in the usual call.
        for (int i = 0; i < count; ++i) {
            s.num(Pool::Ctrlpts, static_cast<double>(i % 7));
        }
    };
    // The usual call: 12 sites on [0, 1], 7 control points, valdim 2.
    const auto std_call = [&](int nlhs) {
        // Stops after the sample values: weights, lambda and the flag are left to each case, which
        // is what most of them vary.
        Seed s = head(nlhs, 0, 1, 7);
        spread(s, 12);
        s.samples(2);
        values(s, 24);
        return s;
    };
    const auto finish = [](Seed& s, double lambda, double periodic) {
        s.lambda(lambda).scalar(Pool::Flag, periodic);
    };
    std::vector<Case> c;
    // From no smoothing to the largest double, with the smallest positive double, 5e-324, among
    // them. The sites, samples and weights stay the same, so the seeds differ only in lambda.
    for (const auto& [lambda, name] : {std::pair{0.0, "lambda-0"}, {1e-3, "lambda-1e-3"},
                                       {1e-28, "lambda-1e-28"}, {1e24, "lambda-1e24"},
                                       {DBL_MAX, "lambda-realmax"}, {5e-324, "lambda-denormal"}}) {
        Seed s = std_call(2);
        s.no_weights();
        finish(s, lambda, 0);
        c.push_back({name, s});
    }
    {
        Seed s = std_call(1);
        s.no_weights();
        finish(s, 1e-3, 0);
        c.push_back({"one-output", s});
    }
    {
        Seed s = std_call(2);
        // Leaves lambda out but still writes the flag after it. finish() cannot be used here
        // because it writes a number for lambda.
        s.no_weights().no_lambda().scalar(Pool::Flag, 0);
        c.push_back({"gcv", s});
    }
    {
        Seed s = std_call(2);
        s.weights();
        // Twelve weights for twelve sites. Two of them are zero, which leaves ten sites with a
        // positive weight for seven control points.
        for (double w : {1.0, 0.0, 0.5, 2.0, 3.0, 1e-8, 1.0, 0.0, 2.0, 0.5, 1.0, 1.0}) {
            s.num(Pool::Weights, w);
        }
        finish(s, 0, 0);
        c.push_back({"weights-with-zeros", s});
    }
    {
        Seed s = std_call(2);
        s.weights();
        for (int i = 0; i < 12; ++i) {
            // A single negative weight, the sixth, among ones: the rest of the call is the usual
            // one.
            s.num(Pool::Weights, i == 5 ? -1.0 : 1.0);
        }
        finish(s, 0, 0);
        c.push_back({"negative-weight", s});
    }
    {
        // Sites over three periods of [0, 1].
        Seed s = head(2, 0, 1, 7);
        s.sites_row(12);
        for (int i = 0; i < 12; ++i) {
            // The periodic flag set in finish() below is what gives these sites a meaning; the
            // next case with sites outside leaves it at 0.
            s.site(kSiteOutside, i * 21);
        }
        s.samples(1);
        values(s, 12);
        s.no_weights();
        finish(s, 1e-3, 1);
        c.push_back({"periodic-sites-outside", s});
    }
    {
        Seed s = std_call(2);
        s.no_weights().no_lambda().scalar(Pool::Flag, 1);
        c.push_back({"periodic-gcv", s});
    }
    {
        Seed s = head(2, 0, 1, 7);
        s.outside_sites();
        s.samples(1);
        // Six values for the six sites that outside_sites() writes, NaN and infinity among them.
        values(s, 6);
        s.no_weights();
        finish(s, 0, 0);
        c.push_back({"sites-outside", s});
    }
    {
        Seed s = head(2, 0, 1, 7);
        spread(s, 12);
        s.samples(1);
        for (int i = 0; i < 12; ++i) {
            // The fourth of twelve samples is NaN; the sites and the other samples are finite.
            s.num(Pool::Generic, i == 3 ? kNaN : 1.0);
        }
        s.no_weights();
        finish(s, 0, 0);
        c.push_back({"nan-sample", s});
    }
    {
        Seed s = head(2, 0, 1, 10);
        // Six sites for ten control points and a lambda of 0, so the data alone cannot fix each
        // control point.
        spread(s, 6);
        s.samples(1);
        values(s, 6);
        s.no_weights();
        finish(s, 0, 0);
        c.push_back({"too-few-sites", s});
    }
    {
        // Seven sites, four of them within a rounding step of each other.
        Seed s = head(2, 0, 1, 7);
        s.sites_row(7).site(kSiteTmin).num(Pool::Generic, 5e-324).num(Pool::Generic, DBL_MIN);
        s.num(Pool::Generic, 1e-16).site(kSiteInside, 100).site(kSiteInside, 180).site(kSiteTmax);
        s.samples(1);
        values(s, 7);
        s.no_weights();
        finish(s, 0, 0);
        c.push_back({"near-duplicate-sites", s});
    }
    {
        Seed s = head(2, 0, 1, 7);
        // The same parameter three times gives the same site three times. Lambda is 1, so
        // smoothing has to settle what one distinct site leaves open.
        s.sites_row(3).site(kSiteInside, 128).site(kSiteInside, 128).site(kSiteInside, 128);
        s.samples(1);
        values(s, 3);
        s.no_weights();
        finish(s, 1, 0);
        c.push_back({"one-distinct-site-smoothing", s});
    }
    {
        Seed s = head(2, 0, 1, 4);
        spread(s, 4);
        // Three rows by four sites make the twelve values below, and four sites are just as many
        // as the control points.
        s.samples(3);
        values(s, 12);
        s.no_weights();
        finish(s, 0, 0);
        c.push_back({"npts-4", s});
    }
    {
        Seed s = head(2, 0, 1, 1e6);
        spread(s, 10);
        s.samples(1);
        values(s, 10);
        s.no_weights();
        finish(s, 0, 0);
        c.push_back({"npts-1e6-few-sites", s});
    }
    {
        Seed s = head(2, 0, 1, 50000);
        spread(s, 10);
        s.samples(1);
        values(s, 10);
        s.no_weights();
        finish(s, 1e-3, 0);
        c.push_back({"npts-5e4-smoothing", s});
    }
    {
        Seed s = head(2, 0, 1, 7);
        s.sites_ramp(2).site(kSiteTmin).site(kSiteTmax);
        // One number each for the samples and the weights, not one per site, as the ramp is too
        // long to list its values.
        s.samples(2).num(Pool::Ctrlpts, 1.0);
        s.weights().num(Pool::Weights, 2.0);
        finish(s, 1e-3, 0);
        c.push_back({"ramp-weighted", s});
    }
    {
        Seed s = head(2, 0, 1, 7);
        s.sites_mapped(1);
        // Neither samples nor weights get values; the seed goes straight on to the weights' form
        // and lambda.
        s.samples(1).no_weights();
        finish(s, 0, 0);
        c.push_back({"sites-2-pow-31", s});
    }
    {
        Seed s = head(2, 0, 1, 7);
        s.sites_empty(0).samples(1).no_weights();
        finish(s, 0, 0);
        c.push_back({"no-sites", s});
    }
    // The sites are written as positions relative to the domain, so one loop serves them all.
    // -DBL_MAX to DBL_MAX has an infinite width, and DBL_MIN split into four intervals gives a
    // spacing below the smallest normal double.
    for (const auto& [tmin, tmax, npts, name] :
         {std::tuple{-DBL_MAX, DBL_MAX, 7.0, "width-overflows"}, {0.0, DBL_MIN, 7.0, "spacing-subnormal"},
          {1.0, 0.0, 7.0, "tmin-above-tmax"}, {0.0, 1.0, 3.0, "npts-3"}, {0.0, 1.0, 7.9, "npts-7.9"},
          {1e6, 1e6 + 1.0, 7.0, "offset-domain"}}) {
        Seed s = head(2, tmin, tmax, npts);
        spread(s, 12);
        s.samples(1);
        values(s, 12);
        s.no_weights();
        finish(s, 1e-3, 0);
        c.push_back({name, s});
    }
    for (const auto& [lambda, name] : {std::pair{-1.0, "lambda-negative"}, {kNaN, "lambda-nan"},
                                       {kInf, "lambda-inf"}}) {
        Seed s = std_call(2);
        s.no_weights();
        finish(s, lambda, 0);
        c.push_back({name, s});
    }
    {
        Seed s = std_call(2);
        s.no_weights().kind(Kind::DoubleArray).byte(2).byte(1).byte(2);
        // Two numbers for the 1 x 2 lambda, then the flag by itself, since finish() would write a
        // second lambda.
        s.num(Pool::Lambda, 0).num(Pool::Lambda, 1).scalar(Pool::Flag, 0);
        c.push_back({"lambda-1x2", s});
    }
    {
        Seed s = std_call(2);
        s.no_weights();
        // The flag is neither 0 nor 1, in an otherwise usual call with lambda 0.
        finish(s, 0, 0.5);
        c.push_back({"periodic-half", s});
    }
    {
        Seed s = std_call(2);
        s.weights_near_miss(0);
        finish(s, 0, 0);
        c.push_back({"one-weight-too-many", s});
    }
    {
        Seed s = head(2, 0, 1, 7);
        spread(s, 12);
        s.samples_near_miss(0).no_weights();
        finish(s, 0, 0);
        c.push_back({"samples-no-rows", s});
    }
    {
        Seed s = head(2, 0, 1, 7);
        spread(s, 12);
        s.kind(Kind::Sparse).byte(1).byte(2).byte(1).num(Pool::Generic, 0.5).byte(0);
        s.no_weights();
        finish(s, 0, 0);
        c.push_back({"samples-sparse", s});
    }
    {
        Seed s = head(2, 0, 1, 7);
        s.kind(Kind::Int32).byte(2).byte(1).byte(3).num(Pool::Generic, 0).num(Pool::Generic, 0.5).num(Pool::Generic, 1);
        s.samples(1);
        values(s, 3);
        s.no_weights();
        finish(s, 0, 0);
        c.push_back({"sites-int32", s});
    }
    {
        Seed s = std_call(0);
        s.no_weights();
        finish(s, 0, 0);
        c.push_back({"no-output", s});
    }
    {
        Seed s = std_call(3);
        s.no_weights();
        finish(s, 0, 0);
        c.push_back({"three-outputs", s});
    }
    {
        Seed s;
        // The modulus is 11 here, as this module takes more arguments: with the default of 7 a
        // count of seven could not be told from zero. The call ends after lambda, one argument
        // short of the full eight.
        s.explicit_count(2, 7, 11).scalar(Pool::Tmin, 0).scalar(Pool::Tmax, 1).scalar(Pool::Npts, 7);
        spread(s, 12);
        s.samples(1);
        values(s, 12);
        s.no_weights().lambda(0);
        c.push_back({"seven-inputs", s});
    }
    {
        Seed s;
        s.explicit_count(2, 9, 11).scalar(Pool::Tmin, 0).scalar(Pool::Tmax, 1).scalar(Pool::Npts, 7);
        spread(s, 12);
        s.samples(1);
        values(s, 12);
        // The eight usual arguments and one scalar more.
        s.no_weights().lambda(0).scalar(Pool::Flag, 0).scalar(Pool::Generic, 0);
        c.push_back({"nine-inputs", s});
    }
    {
        // No inputs: the engine's facts.
        Seed s;
        s.explicit_count(2, 0, 11);
        c.push_back({"facts", s});
    }
    return c;
}

// quvo_interp_engine has a grammar of its own (fuzz_interp.cpp): bytes in
// the order outputs, argument count, axes, valdim, per axis (samples, ends,
// domain), sample mode (and its bytes), periodic seam, slopes (and their
// pool bytes), then one mutation byte per argument.
std::vector<Case> interp_cases()
{
    // Copies the bytes as given, without the pools and markers of the shared grammar, so each list
    // below has to be read against the order stated above.
    const auto seed = [](std::initializer_list<int> bytes) {
        Seed s;
        for (int b : bytes) {
            s.byte(b);
        }
        return s;
    };
    std::vector<Case> c;
    // A single byte is a whole seed. Several lists below also stop early, after the last byte that
    // matters to the case.
    c.push_back({"not-a-knot-5", seed({0})});
    c.push_back({"natural-2", seed({0, 0, 0, 0, 1, 1, 0})});
    c.push_back({"periodic-17", seed({0, 0, 0, 0, 7, 2, 0})});
    // After the three bytes of the axis come sample mode 0 and the seam byte 205. The case before
    // it is the same call without them.
    c.push_back({"periodic-seam-moved", seed({0, 0, 0, 0, 7, 2, 0, 0, 205})});
    // Reads as valdim byte 1, an axis of 3, 3, 0, sample mode 0, seam 0 and slopes 160. Four pool
    // bytes follow: two ends times two components.
    c.push_back({"clamped-slopes", seed({0, 0, 0, 1, 3, 3, 0, 0, 0, 160, 3, 1, 2, 6})});
    // Valdim byte 3 stands for nine components, so the slopes need 2 x 9 = 18 pool bytes.
    c.push_back({"clamped-valdim-9", seed({1, 0, 0, 3, 9, 3, 0, 0, 0, 170, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                           12, 13, 0, 1, 2, 3, 4})});
    c.push_back({"parabola-status", seed({1, 0, 0, 2, 2, 0, 5})});
    // The axes byte is the number of axes less one, and each axis adds three bytes: here 4, 0, 0
    // and 6, 1, 1. Four axes take twelve.
    c.push_back({"grid-2d-mixed", seed({0, 0, 1, 0, 4, 0, 0, 6, 1, 1})});
    c.push_back({"grid-3d-valdim-2", seed({1, 0, 2, 1, 1, 2, 0, 2, 3, 5, 3, 0, 2})});
    c.push_back({"grid-4d", seed({0, 0, 3, 0, 2, 0, 0, 3, 1, 0, 1, 2, 0, 0, 3, 0})});
    c.push_back({"long-line-not-a-knot", seed({0, 0, 0, 0, 200, 0, 0})});
    c.push_back({"long-line-periodic", seed({0, 0, 0, 0, 201, 2, 0})});
    c.push_back({"long-line-clamped-valdim-3", seed({0, 0, 0, 2, 203, 3, 0, 0, 0, 170, 1, 2, 3, 4, 5, 6})});
    c.push_back({"long-second-axis", seed({0, 0, 1, 0, 2, 1, 0, 204, 2, 0})});
    c.push_back({"pool-samples", seed({0, 0, 0, 0, 0, 0, 0, 128, 1, 2, 3, 4, 5})});
    c.push_back({"nan-sample", seed({1, 0, 0, 0, 7, 0, 0, 201, 3})});
    c.push_back({"infinite-sample", seed({0, 0, 0, 0, 7, 1, 0, 202, 9})});
    c.push_back({"overflow", seed({1, 0, 0, 0, 7, 0, 0, 233})});
    c.push_back({"tiny-samples", seed({0, 0, 0, 0, 7, 1, 0, 1})});
    c.push_back({"bad-ends", seed({0, 0, 0, 0, 0, 241, 0})});
    c.push_back({"wild-domain", seed({0, 0, 0, 0, 0, 0, 201})});
    c.push_back({"spacing-too-small", seed({0, 0, 0, 0, 0, 0, 200})});
    c.push_back({"slopes-near-miss", seed({0, 0, 0, 0, 0, 3, 0, 0, 0, 224, 1, 1, 1})});
    c.push_back({"slopes-without-clamped", seed({0, 0, 0, 0, 0, 1, 0, 0, 0, 161, 1, 1})});
    // Ten bytes describe the call, with no extra ones for samples or slopes, so the mutation bytes
    // start at the eleventh. 232 stands in the place of the third argument, 238 in the next case
    // in that of the fourth, and 235 after it in that of the first.
    c.push_back({"single-samples", seed({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 232})});
    c.push_back({"shape-column", seed({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 238})});
    c.push_back({"sparse-tmin", seed({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 235})});
    c.push_back({"five-inputs", seed({0, 229})});
    c.push_back({"no-output", seed({3})});
    c.push_back({"three-outputs", seed({2})});
    return c;
}

// quvo_fit_stage_engine has a grammar of its own (fuzz_fit_stages.cpp):
// bytes in the order npts, valdim, domain, periodic, site count,
// placement (and its index), samples (and their bytes), weights (and
// their index), lambda, chunks and their cuts, merge order, solve
// outputs, mutation.
std::vector<Case> stage_cases()
{
    const auto seed = [](std::initializer_list<int> bytes) {
        Seed s;
        for (int b : bytes) {
            s.byte(b);
        }
        return s;
    };
    std::vector<Case> c;
    c.push_back({"one-chunk", seed({0})});
    // Reads as npts 4, valdim 1, domain 0, periodic 0, sites 0, placement 1, samples 0, weights 1,
    // lambda 1, chunks 1 with the cut 128, merge order 1 and solve outputs 1. The chunks byte is
    // the number of cuts, one less than the number of chunks.
    c.push_back({"two-sorted-chunks-weights", seed({4, 1, 0, 0, 0, 1, 0, 1, 1, 1, 128, 1, 1})});
    // Chunks byte 3 is followed by the three cuts 50, 100 and 200, which part the sites into four
    // chunks. The merge order comes only after them.
    c.push_back({"gcv-closed-four-chunks", seed({5, 0, 1, 3, 6, 0, 0, 2, 4, 3, 50, 100, 200, 3, 1})});
    c.push_back({"weak-penalty-knots", seed({9, 0, 0, 0, 4, 2, 0, 0, 2, 1, 100, 2, 1})});
    c.push_back({"shares-samples-near-realmax", seed({5, 2, 2, 0, 7, 0, 2, 3, 7, 5, 2, 10, 200, 0, 1})});
    c.push_back({"samples-near-realmin", seed({4, 1, 0, 0, 5, 0, 3, 0, 0, 1, 90, 0, 1})});
    c.push_back({"intervals-split", seed({8, 0, 0, 0, 7, 1, 0, 1, 1, 1, 30, 0, 1})});
    // Placement 4 takes an index, here 17, so the bytes after it stand one place later than in the
    // seeds without one.
    c.push_back({"site-outside", seed({0, 0, 0, 0, 5, 4, 17, 0, 0, 0, 1, 128})});
    c.push_back({"nan-site", seed({0, 0, 0, 0, 5, 5, 3, 0, 0, 0})});
    c.push_back({"nan-sample", seed({0, 1, 0, 0, 5, 0, 4, 9, 0, 0})});
    c.push_back({"negative-weight", seed({0, 0, 0, 0, 5, 0, 0, 4, 11, 0})});
    c.push_back({"no-sites", seed({0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 128, 3, 1})});
    c.push_back({"one-site-gcv", seed({0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 1})});
    c.push_back({"tiny-domain", seed({3, 0, 3, 0, 5, 0, 0, 0, 3, 1, 128, 0, 1})});
    c.push_back({"pool-samples", seed({1, 0, 0, 0, 3, 0, 1, 1, 2, 3, 4, 5, 0, 0, 0, 1})});
    // The position in this list is the number of the mutation, so a name inserted in the middle
    // would label the seeds after it wrongly.
    const char* const mutations[] = {"broken-negative-count", "broken-nan-triangle", "broken-rhs-row-short",
                                     "broken-field-removed", "broken-wmax-zero", "broken-shift-fractional",
                                     "broken-count-column", "another-npts"};
    for (int k = 0; k < 8; ++k) {
        // The last byte runs from 160 to 167. The call before it is the same in the eight seeds:
        // two chunks cut at 128.
        c.push_back({mutations[k], seed({4, 1, 0, 0, 0, 0, 0, 0, 0, 1, 128, 0, 1, 160 + k})});
    }
    return c;
}

// Seeds of the grid modules, in fuzz_grid_input.h's grammar. A grid
// structure of d axes on [0, 1] (tmin and tmax entries 0 of their pools)
// with small npts (npts pool entries, then a byte below 192 that keeps
// them 4 ... 12) and valdim from its pool.
struct GridSeed {
    Seed s;
    GridSeed(int nlhs, int count_byte) { s.byte(nlhs).byte(count_byte); }
    GridSeed& spline(int d, int valdim_index, int tweak = 0)
    {
        // Each field after this head opens with a 0 byte, then has one entry per axis, apart from
        // valdim, which has one in total. The tweak changes only its own byte; the number of
        // values written stays the same.
        s.byte(0).byte(d - 1).byte(tweak).byte(0);  // natural kind, dims, tweak, order
        s.byte(0);
        for (int j = 0; j < d; ++j) s.byte(0);      // tmin: 0
        s.byte(0);
        for (int j = 0; j < d; ++j) s.byte(0);      // tmax: 1
        s.byte(0);
        for (int j = 0; j < d; ++j) s.byte(1 + j).byte(0);  // npts 5, 6, 7, 8 -> 9, 10, 11, 12
        s.byte(0).byte(valdim_index);               // valdim pool: 0 -> 1, 2 -> 2, 3 -> 3
        return *this;
    }
    GridSeed& ctrlpts(int form = 0)
    {
        s.byte(0).byte(form).byte(5);               // scale 3, then pool values
        // Writes 64 values whatever the matrix holds; the remainder keeps each byte in 0 to 14.
        for (int i = 0; i < 64; ++i) s.byte(i % 15);
        return *this;
    }
    // m points of d coordinates, each a choice and its parameter byte.
    GridSeed& points(int d, int m, int cls = 0, int choice = kSiteInside)
    {
        s.byte(0).byte(cls).byte(m);
        for (int i = 0; i < m * d; ++i) {
            // Every fifth inside site becomes a knot, starting with the fifth coordinate, so the
            // points also touch the interval borders. Other choices are kept throughout.
            const int c = (choice == kSiteInside && i % 5 == 4) ? kSiteKnot : choice;
            s.byte(c);
            // The parameter wraps at 256: the coordinate with i = 7 gives 37 * 7 + 11 = 270,
            // stored as 14.
            if (c == kSiteInside || c == kSiteKnot || c == kSiteOutside) s.byte(37 * i + 11);
        }
        return *this;
    }
    // kGridRampBelow stands in the byte where points() writes m, so a listed number of points has
    // to stay below it.
    GridSeed& ramp(int cls = 0) { s.byte(0).byte(cls).byte(kGridRampBelow); return *this; }
    GridSeed& axes(int d, int n, int choice = kSiteInside)
    {
        s.byte(grid_kind_byte(GridKind::Axes)).byte(0);
        for (int j = 0; j < d; ++j) {
            // The count byte grows by 9 from axis to axis while n sites are written for each: with
            // n = 5 two axes get 5 and 14, with n = 3 three axes get 3, 12 and 21.
            s.byte(n + 9 * j);
            for (int i = 0; i < n; ++i) {
                s.byte(choice);
                if (choice == kSiteInside || choice == kSiteOutside) s.byte(53 * i + 7 * j);
            }
        }
        return *this;
    }
    GridSeed& residuals(int form = 0)
    {
        // The same layout as the control points with another byte after the form. The grid fit
        // seeds use it for their samples as well.
        s.byte(0).byte(form).byte(2);
        for (int i = 0; i < 64; ++i) s.byte(i % 15);
        return *this;
    }
};

// module is the number main passes: 0 for sampling, 1 for the gradient, 2 for the basis and 3 for
// the adjoint. The first two take control points after the structure, the last takes residuals
// after the points, and the basis takes only the structure and the points.
std::vector<Case> grid_cases(int module)
{
    const bool evaluates = module <= 1;
    const int args = module == 0 ? 4 : module == 2 ? 2 : 3;
    std::vector<Case> c;
    // nlhs: sample one matrix (valdim 2) or two components; gradient J and
    // det; basis and adjoint one.
    const auto full = [&](int d, int valdim_index, int nlhs) {
        GridSeed g(nlhs, 0);
        g.spline(d, valdim_index);
        if (module == 2 || module == 3) {
            g.points(d, 6);
            if (module == 3) g.residuals();
        } else {
            g.ctrlpts().points(d, 6);
        }
        return g.s;
    };
    for (int d = 1; d <= 4; ++d) {
        // valdim == d for the determinant: valdim pool entries 0, 2, 3, 5.
        static const int kSquare[] = {0, 2, 3, 5};
        // Modules other than the gradient use entry 2, valdim 2, for each number of axes.
        const int valdim_index = module == 1 ? kSquare[d - 1] : 2;
        c.push_back({d == 1 ? "one-axis" : d == 2 ? "two-axes" : d == 3 ? "three-axes" : "four-axes",
                     full(d, valdim_index, module == 1 ? 2 : 1)});
    }
    {
        GridSeed g(1, 0);
        g.spline(2, 2);
        if (evaluates) g.ctrlpts();
        g.ramp();
        if (module == 3) g.residuals();
        c.push_back({"many-points", g.s});
    }
    {
        GridSeed g(1, 0);
        g.spline(3, 3);
        if (evaluates) g.ctrlpts(1);  // single
        // The 1 passed to points() and to the matrices selects the single-precision form, and each
        // coordinate is the site just below the upper end, where rounding to single matters most.
        g.points(3, 9, 1, kSiteBelowTmax);
        if (module == 3) g.residuals(1);
        c.push_back({"single-below-tmax", g.s});
    }
    {
        GridSeed g(1, 0);
        g.spline(2, 2);
        if (evaluates) g.ctrlpts();
        g.points(2, 4, 0, kSiteOutside);
        if (module == 3) g.residuals();
        c.push_back({"outside", g.s});
    }
    if (evaluates) {
        GridSeed g(module == 1 ? 2 : 2, 0);
        // For the modules that evaluate, the points can also be given as one list of sites per
        // axis; axes() then takes the place of points().
        g.spline(2, 2).ctrlpts().axes(2, 5);
        c.push_back({"grid-axes", g.s});
        GridSeed u(1, 0);
        u.spline(3, 3).ctrlpts().axes(3, 3);
        c.push_back({"grid-three-axes", u.s});
        GridSeed e(1, 0);
        e.spline(2, 2).ctrlpts();
        e.s.byte(grid_kind_byte(GridKind::Axes)).byte(0).byte(3).byte(0).byte(1).byte(kGridAxisUnset);
        c.push_back({"grid-axis-unset", e.s});
        GridSeed n(1, 0);
        n.spline(2, 2).ctrlpts(kGridNearMiss);
        c.push_back({"ctrlpts-near-miss", n.s});
    }
    if (module == 0) {
        // Count byte 1 asks for the fourth argument. Two outputs match valdim 2, one per
        // component.
        GridSeed o(2, 1);  // four inputs: orders
        o.spline(2, 2).ctrlpts().points(2, 5);
        o.s.byte(0).byte(0).byte(1).byte(3);       // orders 1, 3 (order pool)
        c.push_back({"orders", o.s});
    }
    if (module == 3) {
        GridSeed r(1, 0);
        // The near miss is the last argument, so the structure and the points before it are well
        // formed.
        r.spline(2, 2).points(2, 5).residuals(kGridNearMiss);
        c.push_back({"residuals-near-miss", r.s});
    }
    {
        GridSeed g(1, 0);
        g.s.byte(0).byte(kGridBadDims + 1).byte(0).byte(0);  // five axes
        c.push_back({"five-axes", g.s});
        GridSeed t(1, 0);
        t.spline(2, 2, kTweakExtra);
        c.push_back({"extra-field", t.s});
        GridSeed w(3, 0);
        w.spline(2, 2);
        if (evaluates) w.ctrlpts();
        w.points(2, 2);
        c.push_back({"three-outputs", w.s});
        // The seed is these two count bytes alone, without any argument after them.
        GridSeed a(1, kNaturalCount + args + 1);  // one input too many
        c.push_back({"too-many-inputs", a.s});
    }
    return c;
}

// Seeds of quvo_grid_fit_engine: the grid grammar with samples after the
// points (the residuals' kind) and weights.
std::vector<Case> grid_fit_cases()
{
    std::vector<Case> c;
    // Writes the weight form, then 64 values from 0 to 10 even where the form stands for no
    // weights. They end the seed, so surplus bytes shift nothing.
    const auto weights = [](GridSeed& g, int kind) {
        g.s.byte(0).byte(kind);
        for (int i = 0; i < 64; ++i) g.s.byte(i % 11);
    };
    // Four axes of the seeds' npts hold too many entries to check.
    for (int d = 1; d <= 3; ++d) {
        // The order of the arguments is structure, points, samples, weights; each helper call
        // below has to keep to it.
        GridSeed g(2, 0);
        g.spline(d, 2).points(d, 8).residuals();
        weights(g, 0);  // none
        c.push_back({d == 1 ? "one-axis" : d == 2 ? "two-axes" : "three-axes", g.s});
    }
    {
        GridSeed g(3, 0);
        // Three outputs ask for the status as well. Valdim entry 0 gives one component, with
        // twelve points.
        g.spline(2, 0).points(2, 12).residuals();
        weights(g, kGridWeightsNone);
        c.push_back({"weights-and-status", g.s});
        GridSeed r(3, 0);
        r.spline(2, 2).ramp();
        for (int i = 0; i < 16; ++i) r.s.byte(0);  // the first 8 points' coordinates
        r.residuals();
        weights(r, kGridWeightsNone + 1);
        c.push_back({"many-points-weighted", r.s});
        GridSeed o(3, 0);
        // The points lie outside the domain, and the third output is requested so that the status
        // is returned for them.
        o.spline(2, 2).points(2, 4, 0, kSiteOutside).residuals();
        weights(o, 0);
        c.push_back({"outside-status", o.s});
        GridSeed b(2, 0);
        b.spline(3, 3).points(3, 9, 1, kSiteBelowTmax).residuals();
        weights(b, 0);
        c.push_back({"single-below-tmax", b.s});
        GridSeed n(2, 0);
        n.spline(2, 2).points(2, 5).residuals();
        weights(n, kGridNearMiss);
        c.push_back({"weights-near-miss", n.s});
        GridSeed a(1, 0);
        a.spline(2, 2).points(2, 5).residuals();
        weights(a, 0);
        c.push_back({"one-output", a.s});
    }
    // The solve's steps (a first byte of at least 240, fuzz_grid_fit.cpp):
    // head (even: a solve), n, then per column a row mask, a form byte and
    // the entries' values, then the right-hand sides or lambda.
    const auto steps = [](int head, int n, int form, int tail) {
        Seed s;
        s.byte(240).byte(head).byte(n);
        for (int j = 0; j < n; ++j) {
            // The row mask changes from column to column: 0x55 is 85, the next two are 102 and
            // 119. The twelfth would be 272 and is stored as 16.
            s.byte(0x55 + 17 * j).byte(form);
            // Eight values per column whatever the mask selects, with the remainder keeping them
            // below 200.
            for (int e = 0; e < 8; ++e) s.byte((37 * j + 11 * e) % 200);
        }
        s.byte(tail);
        for (int i = 0; i < 64; ++i) s.byte((29 * i) % 240);
        return s;
    };
    c.push_back({"steps-solve", steps(0, 9, 0, 5)});
    c.push_back({"steps-solve-one-column", steps(0, 12, 0, 1)});
    // Only the form byte differs from a plain solve here and in the next case: 230 in this one,
    // 245 in the other.
    c.push_back({"steps-solve-not-upper", steps(0, 6, 230, 3)});
    c.push_back({"steps-solve-no-diagonal", steps(0, 6, 245, 3)});
    c.push_back({"steps-solve-rows-short", steps(0, 7, 0, 243)});
    // An odd head byte selects the sum instead of the solve, and the last argument then no longer
    // stands for right-hand sides.
    c.push_back({"steps-sum", steps(1, 8, 0, 0)});
    c.push_back({"steps-sum-other-pattern", steps(1, 8, 0, 250)});
    c.push_back({"steps-two-outputs", steps(0, 5, 0, 4)});
    return c;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        // 2 means a wrong command line, 1 a file that could not be written.
        return 2;
    }
    const std::string root = argv[1];
    // The lists are built completely before the first file is opened. Each name is also the folder
    // below the root, and the numbers given to grid_cases have to match the meaning they have
    // there.
    const std::vector<std::pair<const char*, std::vector<Case>>> modules = {
        {"quvo_sample", sample_cases()},
        {"quvo_basis", collocation_cases(false)},
        {"quvo_basis_ord", collocation_cases(true)},
        {"quvo_localize", localize_cases()},
        {"quvo_fit_engine", fit_cases()},
        {"quvo_interp_engine", interp_cases()},
        {"quvo_fit_stage_engine", stage_cases()},
        {"quvo_grid_sample", grid_cases(0)},
        {"quvo_grid_gradient", grid_cases(1)},
        {"quvo_grid_basis", grid_cases(2)},
        {"quvo_grid_adjoint", grid_cases(3)},
        {"quvo_grid_fit_engine", grid_fit_cases()},
    };
    for (const auto& [module, cases] : modules) {
        for (const Case& c : cases) {
            if (!write_case(root + "/" + module, c)) {
                // Stops at the first failure; the files written up to then stay in place.
                return 1;
            }
        }
        std::printf("%s: %zu seeds\n", module, cases.size());
    }
    return 0;
}
