// cpp/external/pelmar/models.cpp — the two public models, `BearingPilesModel` and
// `TensionPilesModel`: thin fronts on `_Model` that turn an app's arguments into the building
// blocks (materials, CPTs and profiles, pile-type configurations, piles) and register them, plus
// each model's default soil table and the model type that heads its JSON.
#include "pelmar.h"

#include <array>
#include <string>

namespace korvel::external::pelmar {

namespace {

// ---- Default soil tables ----------------------------------------------------------------------

/// The main soil type of a default soil, in the order of `SoilType`'s members.
enum class Kind { gravel, sand, loam, clay, peat };

/// What both models' tables share for a soil: its name, soil type and Davevaro colour number.
struct DefaultSoil {
    // A string literal, so the pointer stays valid for the whole run. soil_names() interns it and
    // init_doc() lists it.
    const char* name;
    // Cast to int and used as an index in default_materials(), so the order of Kind's members must
    // match the array of member names there.
    Kind kind;
    // Handed on as it stands to Color.from_davevaro; both models use the same number for a soil,
    // so a colour changed here changes in both.
    long colour;
};

/// gam_dry, gam_wet, phi, cohesion, cu, cc, ca, e0 of one soil: the values that differ per model.
using SoilValues = std::array<double, 8>;

// One row a line, in table order.
// clang-format off
constexpr DefaultSoil default_soils[] = {
    {"BClay, clean, moderate", Kind::clay, 10871211},
    {"BClay, clean, modstiff", Kind::clay, 12837291},
    {"BClay, clean, stiff", Kind::clay, 11526571},
    {"BClay, clean, weak", Kind::clay, 12181931},
    {"BClay, sl san, moderate", Kind::clay, 11527851},
    {"BClay, sl san, modstiff", Kind::clay, 13493931},
    {"BClay, sl san, stiff", Kind::clay, 12183211},
    {"BClay, sl san, weak", Kind::clay, 12838571},
    {"BGravel, clean, moderate", Kind::gravel, 9205895},
    {"BGravel, clean, stiff", Kind::gravel, 9861255},
    {"BGravel, ve sil, moderate", Kind::gravel, 8549255},
    {"BGravel, ve sil, stiff", Kind::gravel, 9204615},
    {"BLoam, clean, moderate", Kind::loam, 10850182},
    {"BLoam, clean, modstiff", Kind::loam, 12816262},
    {"BLoam, clean, stiff", Kind::loam, 11505542},
    {"BLoam, clean, weak", Kind::loam, 12160902},
    {"BLoam, sl san, moderate", Kind::loam, 11506822},
    {"BLoam, sl san, modstiff", Kind::loam, 13472902},
    {"BLoam, sl san, stiff", Kind::loam, 12162182},
    {"BLoam, sl san, weak", Kind::loam, 12817542},
    {"BPeat, sl san, moderate", Kind::peat, 3418799},
    {"BPeat, sl san, stiff", Kind::peat, 4074159},
    {"BPeat, sl san, weak", Kind::peat, 4729519},
    {"BSand, clean, loose", Kind::sand, 1368569},
    {"BSand, clean, moderate", Kind::sand, 2023929},
    {"BSand, clean, stiff", Kind::sand, 2679289},
    {"BSand, ve sil, loose", Kind::sand, 711929},
    {"BSand, ve sil, moderate", Kind::sand, 1367289},
    {"BSand, ve sil, stiff", Kind::sand, 2022649},
    {"Clay, clean, moderate", Kind::clay, 10871201},
    {"Clay, clean, stiff", Kind::clay, 11526561},
    {"Clay, clean, weak", Kind::clay, 12181921},
    {"Clay, organ, moderate", Kind::clay, 12841121},
    {"Clay, organ, weak", Kind::clay, 14151841},
    {"Clay, sl san, moderate", Kind::clay, 11527841},
    {"Clay, sl san, stiff", Kind::clay, 12183201},
    {"Clay, sl san, weak", Kind::clay, 12838561},
    {"Clay, ve san, stiff", Kind::clay, 12839841},
    {"Gravel, sl sil, loose", Kind::gravel, 7237245},
    {"Gravel, sl sil, moderate", Kind::gravel, 7892605},
    {"Gravel, sl sil, stiff", Kind::gravel, 8547965},
    {"Gravel, ve sil, loose", Kind::gravel, 7893885},
    {"Gravel, ve sil, moderate", Kind::gravel, 8549245},
    {"Gravel, ve sil, stiff", Kind::gravel, 9204605},
    {"Loam, sl san, moderate", Kind::loam, 11506812},
    {"Loam, sl san, stiff", Kind::loam, 12162172},
    {"Loam, sl san, weak", Kind::loam, 12817532},
    {"Loam, ve san, stiff", Kind::loam, 12818812},
    {"Peat, mod pl, moderate", Kind::peat, 6045349},
    {"Peat, not pl, weak", Kind::peat, 6699429},
    {"Sand, clean, loose", Kind::sand, 1368559},
    {"Sand, clean, moderate", Kind::sand, 2023919},
    {"Sand, clean, stiff", Kind::sand, 2679279},
    {"Sand, sl sil, moderate", Kind::sand, 710639},
    {"Sand, ve sil, loose", Kind::sand, 711919},
    {"Undetermined", Kind::loam, 16777215},
};

// Row i belongs to default_soils[i]; the names at the row ends are comments only, and the compiler
// doesn't check them. Two swapped rows would still build and silently give soils each other's
// values. A new soil needs a row at the same position in all three tables. A row with fewer than
// eight numbers also builds, with the missing ones at the end set to 0.0, so count them when
// editing.
constexpr SoilValues bearing_values[] = {
    {18.0, 18.0, 20.0, 8.0, 8.0, 1.0, 1.0, 0.001001},  // BClay, clean, moderate
    {19.0, 19.0, 20.0, 15.0, 15.0, 1.0, 1.0, 0.001001},  // BClay, clean, modstiff
    {19.0, 19.0, 20.0, 15.0, 15.0, 1.0, 1.0, 0.001001},  // BClay, clean, stiff
    {17.0, 17.0, 20.0, 4.0, 4.0, 1.0, 1.0, 0.001001},  // BClay, clean, weak
    {18.0, 18.0, 22.0, 8.0, 8.0, 1.0, 1.0, 0.001001},  // BClay, sl san, moderate
    {19.0, 19.0, 22.0, 15.0, 15.0, 1.0, 1.0, 0.001001},  // BClay, sl san, modstiff
    {19.0, 19.0, 22.0, 15.0, 15.0, 1.0, 1.0, 0.001001},  // BClay, sl san, stiff
    {17.0, 17.0, 22.0, 4.0, 4.0, 1.0, 1.0, 0.001001},  // BClay, sl san, weak
    {19.0, 21.0, 40.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BGravel, clean, moderate
    {19.0, 21.0, 40.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BGravel, clean, stiff
    {20.0, 22.0, 37.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BGravel, ve sil, moderate
    {20.0, 22.0, 37.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BGravel, ve sil, stiff
    {19.0, 19.0, 22.0, 4.0, 4.0, 1.0, 1.0, 0.001001},  // BLoam, clean, moderate
    {20.0, 20.0, 22.0, 8.0, 8.0, 1.0, 1.0, 0.001001},  // BLoam, clean, modstiff
    {20.0, 20.0, 22.0, 8.0, 8.0, 1.0, 1.0, 0.001001},  // BLoam, clean, stiff
    {18.0, 18.0, 22.0, 2.0, 2.0, 1.0, 1.0, 0.001001},  // BLoam, clean, weak
    {19.0, 19.0, 25.0, 4.0, 4.0, 1.0, 1.0, 0.001001},  // BLoam, sl san, moderate
    {20.0, 20.0, 25.0, 8.0, 8.0, 1.0, 1.0, 0.001001},  // BLoam, sl san, modstiff
    {20.0, 20.0, 25.0, 8.0, 8.0, 1.0, 1.0, 0.001001},  // BLoam, sl san, stiff
    {18.0, 18.0, 25.0, 2.0, 2.0, 1.0, 1.0, 0.001001},  // BLoam, sl san, weak
    {14.0, 14.0, 15.0, 10.0, 10.0, 1.0, 1.0, 0.001001},  // BPeat, sl san, moderate
    {14.0, 14.0, 15.0, 10.0, 10.0, 1.0, 1.0, 0.001001},  // BPeat, sl san, stiff
    {12.0, 12.0, 15.0, 5.0, 5.0, 1.0, 1.0, 0.001001},  // BPeat, sl san, weak
    {17.0, 19.0, 30.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, clean, loose
    {18.0, 20.0, 35.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, clean, moderate
    {18.0, 20.0, 35.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, clean, stiff
    {17.0, 19.0, 27.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, ve sil, loose
    {18.0, 20.0, 30.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, ve sil, moderate
    {18.0, 20.0, 30.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, ve sil, stiff
    {19.0, 19.0, 17.5, 13.0, 100.0, 0.0921, 0.0037, 0.001001},  // Clay, clean, moderate
    {20.0, 20.0, 25.0, 15.0, 200.0, 0.0768, 0.0031, 0.001001},  // Clay, clean, stiff
    {17.0, 17.0, 17.5, 5.0, 50.0, 0.1535, 0.0061, 0.001001},  // Clay, clean, weak
    {16.0, 16.0, 15.0, 1.0, 30.0, 0.1535, 0.0077, 0.001001},  // Clay, organ, moderate
    {15.0, 15.0, 15.0, 1.0, 25.0, 0.2302, 0.0115, 0.001001},  // Clay, organ, weak
    {20.0, 20.0, 22.5, 13.0, 120.0, 0.0768, 0.0031, 0.001001},  // Clay, sl san, moderate
    {21.0, 21.0, 27.5, 15.0, 170.0, 0.046, 0.0018, 0.001001},  // Clay, sl san, stiff
    {18.0, 18.0, 22.5, 5.0, 80.0, 0.1151, 0.0046, 0.001001},  // Clay, sl san, weak
    {20.0, 20.0, 32.5, 1.0, 10.0, 0.0164, 0.0007, 0.001001},  // Clay, ve san, stiff
    {18.0, 20.0, 35.0, 0.0, 0.0, 0.0029, 0.0, 0.256082},  // Gravel, sl sil, loose
    {19.0, 21.0, 37.5, 0.0, 0.0, 0.0024, 0.0, 0.256082},  // Gravel, sl sil, moderate
    {20.0, 22.0, 40.0, 0.0, 0.0, 0.002, 0.0, 0.256082},  // Gravel, sl sil, stiff
    {19.0, 21.0, 32.5, 0.0, 0.0, 0.0048, 0.0, 0.256082},  // Gravel, ve sil, loose
    {20.0, 22.0, 35.0, 0.0, 0.0, 0.0029, 0.0, 0.256082},  // Gravel, ve sil, moderate
    {21.0, 22.5, 40.0, 0.0, 0.0, 0.0018, 0.0, 0.180505},  // Gravel, ve sil, stiff
    {21.0, 21.0, 32.5, 2.5, 200.0, 0.0329, 0.0013, 0.001001},  // Loam, sl san, moderate
    {22.0, 22.0, 35.0, 3.8, 300.0, 0.023, 0.0009, 0.001001},  // Loam, sl san, stiff
    {20.0, 20.0, 30.0, 1.0, 100.0, 0.0512, 0.002, 0.001001},  // Loam, sl san, weak
    {20.0, 20.0, 35.0, 1.0, 100.0, 0.0329, 0.0013, 0.001001},  // Loam, ve san, stiff
    {13.0, 13.0, 15.0, 5.0, 30.0, 0.2302, 0.0115, 0.001001},  // Peat, mod pl, moderate
    {12.0, 12.0, 15.0, 2.5, 20.0, 0.307, 0.0153, 0.001001},  // Peat, not pl, weak
    {18.0, 20.0, 32.5, 0.0, 0.0, 0.0048, 0.0, 0.256082},  // Sand, clean, loose
    {19.0, 21.0, 35.0, 0.0, 0.0, 0.0029, 0.0, 0.256082},  // Sand, clean, moderate
    {20.0, 22.0, 40.0, 0.0, 0.0, 0.0019, 0.0, 0.256082},  // Sand, clean, stiff
    {19.0, 21.0, 32.5, 0.0, 0.0, 0.0044, 0.0, 0.256082},  // Sand, sl sil, moderate
    {19.0, 21.0, 30.0, 0.0, 0.0, 0.0073, 0.0, 0.256082},  // Sand, ve sil, loose
    {0.01, 0.02, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0},  // Undetermined
};

// Same row order as bearing_values, but other numbers under the same name: "Clay, clean, moderate"
// has gam_dry 17.0, cohesion 5.0 and cu 50.0 here, against 19.0, 13.0 and 100.0 there. Rows
// therefore can't be copied between the tables by soil name. "Undetermined" is equal in both and
// has to stay last, since init_doc() leaves out the last row.
constexpr SoilValues tension_values[] = {
    {17.0, 17.0, 20.0, 4.0, 4.0, 1.0, 1.0, 0.001001},  // BClay, clean, moderate
    {18.0, 18.0, 20.0, 8.0, 8.0, 1.0, 1.0, 0.001001},  // BClay, clean, modstiff
    {19.0, 19.0, 20.0, 15.0, 15.0, 1.0, 1.0, 0.001001},  // BClay, clean, stiff
    {16.0, 16.0, 20.0, 2.0, 2.0, 1.0, 1.0, 0.001001},  // BClay, clean, weak
    {17.0, 17.0, 22.0, 4.0, 4.0, 1.0, 1.0, 0.001001},  // BClay, sl san, moderate
    {18.0, 18.0, 22.0, 8.0, 8.0, 1.0, 1.0, 0.001001},  // BClay, sl san, modstiff
    {19.0, 19.0, 22.0, 15.0, 15.0, 1.0, 1.0, 0.001001},  // BClay, sl san, stiff
    {16.0, 16.0, 22.0, 2.0, 2.0, 1.0, 1.0, 0.001001},  // BClay, sl san, weak
    {18.0, 20.0, 35.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BGravel, clean, moderate
    {19.0, 21.0, 40.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BGravel, clean, stiff
    {19.0, 21.0, 32.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BGravel, ve sil, moderate
    {20.0, 22.0, 37.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BGravel, ve sil, stiff
    {18.0, 18.0, 22.0, 2.0, 2.0, 1.0, 1.0, 0.001001},  // BLoam, clean, moderate
    {19.0, 19.0, 22.0, 4.0, 4.0, 1.0, 1.0, 0.001001},  // BLoam, clean, modstiff
    {20.0, 20.0, 22.0, 8.0, 8.0, 1.0, 1.0, 0.001001},  // BLoam, clean, stiff
    {17.0, 17.0, 22.0, 0.0, 0.0, 1.0, 1.0, 0.001001},  // BLoam, clean, weak
    {18.0, 18.0, 25.0, 2.0, 2.0, 1.0, 1.0, 0.001001},  // BLoam, sl san, moderate
    {19.0, 19.0, 25.0, 4.0, 4.0, 1.0, 1.0, 0.001001},  // BLoam, sl san, modstiff
    {20.0, 20.0, 25.0, 8.0, 8.0, 1.0, 1.0, 0.001001},  // BLoam, sl san, stiff
    {17.0, 17.0, 25.0, 0.0, 0.0, 1.0, 1.0, 0.001001},  // BLoam, sl san, weak
    {12.0, 12.0, 15.0, 5.0, 5.0, 1.0, 1.0, 0.001001},  // BPeat, sl san, moderate
    {14.0, 14.0, 15.0, 10.0, 10.0, 1.0, 1.0, 0.001001},  // BPeat, sl san, stiff
    {10.0, 10.0, 15.0, 2.0, 2.0, 1.0, 1.0, 0.001001},  // BPeat, sl san, weak
    {16.0, 18.0, 27.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, clean, loose
    {17.0, 19.0, 30.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, clean, moderate
    {18.0, 20.0, 35.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, clean, stiff
    {16.0, 18.0, 25.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, ve sil, loose
    {17.0, 19.0, 27.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, ve sil, moderate
    {18.0, 20.0, 30.0, 0.0, 0.0, 1.0, 1.0, 0.256082},  // BSand, ve sil, stiff
    {17.0, 17.0, 17.5, 5.0, 50.0, 0.1535, 0.0061, 0.001001},  // Clay, clean, moderate
    {19.0, 19.0, 17.5, 13.0, 100.0, 0.0921, 0.0037, 0.001001},  // Clay, clean, stiff
    {14.0, 14.0, 17.5, 0.0, 25.0, 0.3289, 0.0131, 0.001001},  // Clay, clean, weak
    {15.0, 15.0, 15.0, 0.0, 25.0, 0.2302, 0.0115, 0.001001},  // Clay, organ, moderate
    {13.0, 13.0, 15.0, 0.0, 10.0, 0.307, 0.0153, 0.001001},  // Clay, organ, weak
    {18.0, 18.0, 22.5, 5.0, 80.0, 0.1151, 0.0046, 0.001001},  // Clay, sl san, moderate
    {20.0, 20.0, 22.5, 13.0, 120.0, 0.0768, 0.0031, 0.001001},  // Clay, sl san, stiff
    {15.0, 15.0, 22.5, 0.0, 40.0, 0.2302, 0.0092, 0.001001},  // Clay, sl san, weak
    {18.0, 18.0, 27.5, 0.0, 0.0, 0.0921, 0.0037, 0.001001},  // Clay, ve san, stiff
    {17.0, 19.0, 32.5, 0.0, 0.0, 0.0058, 0.0, 0.256082},  // Gravel, sl sil, loose
    {18.0, 20.0, 35.0, 0.0, 0.0, 0.0029, 0.0, 0.256082},  // Gravel, sl sil, moderate
    {19.0, 21.0, 37.5, 0.0, 0.0, 0.0024, 0.0, 0.256082},  // Gravel, sl sil, stiff
    {18.0, 20.0, 30.0, 0.0, 0.0, 0.0073, 0.0, 0.256082},  // Gravel, ve sil, loose
    {19.0, 21.0, 32.5, 0.0, 0.0, 0.0048, 0.0, 0.256082},  // Gravel, ve sil, moderate
    {20.0, 22.0, 35.0, 0.0, 0.0, 0.0029, 0.0, 0.256082},  // Gravel, ve sil, stiff
    {20.0, 20.0, 27.5, 1.0, 100.0, 0.0512, 0.002, 0.001001},  // Loam, sl san, moderate
    {21.0, 21.0, 27.5, 2.5, 200.0, 0.0329, 0.0013, 0.001001},  // Loam, sl san, stiff
    {19.0, 19.0, 27.5, 0.0, 50.0, 0.0921, 0.0037, 0.001001},  // Loam, sl san, weak
    {19.0, 19.0, 27.5, 0.0, 50.0, 0.0512, 0.002, 0.001001},  // Loam, ve san, stiff
    {12.0, 12.0, 15.0, 2.5, 20.0, 0.307, 0.0153, 0.001001},  // Peat, mod pl, moderate
    {10.0, 10.0, 15.0, 1.0, 10.0, 0.4605, 0.023, 0.001001},  // Peat, not pl, weak
    {17.0, 19.0, 30.0, 0.0, 0.0, 0.0144, 0.0, 0.256082},  // Sand, clean, loose
    {18.0, 20.0, 32.5, 0.0, 0.0, 0.0048, 0.0, 0.256082},  // Sand, clean, moderate
    {19.0, 21.0, 35.0, 0.0, 0.0, 0.0029, 0.0, 0.256082},  // Sand, clean, stiff
    {18.0, 20.0, 27.0, 0.0, 0.0, 0.0064, 0.0, 0.256082},  // Sand, sl sil, moderate
    {18.0, 20.0, 25.0, 0.0, 0.0, 0.0144, 0.0, 0.256082},  // Sand, ve sil, loose
    {0.01, 0.02, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0},  // Undetermined
};
// clang-format on

constexpr std::size_t soil_count = std::size(default_soils);
// Stops the build when a soil is added to or removed from one table but not the others. It
// compares only the number of rows, 56 in each, and not their order.
static_assert(std::size(bearing_values) == soil_count && std::size(tension_values) == soil_count);

/// The soil names as interned strings, made once: every read of a table hands out the same names.
using SoilNames = std::array<py::object, soil_count>;
// Returns a reference to one shared array, index for index in step with default_soils, so callers
// read it in place and must not expect a copy of their own.
const SoilNames& soil_names() {
    // constinit makes it a build error for this static to need initialising at run time, so the
    // once-only work lies wholly in rt::Once.
    static constinit rt::Once<const SoilNames*> names;
    // The lambda builds the array for the first caller; what is kept is the pointer, and each call
    // dereferences it.
    return *names.get([] {
        // The unique_ptr owns the array while it is being filled: if an exception leaves the loop,
        // the array and the names already stored in it are released.
        auto out = std::make_unique<SoilNames>();
        for (std::size_t i = 0; i < soil_count; ++i) {
            // The length passed on is the number of bytes before the closing zero.
            // reinterpret_steal takes over the reference that intern_text returns without adding
            // one; borrowing instead would leave one count too many on each name.
            const char* name = default_soils[i].name;
            (*out)[i] = py::reinterpret_steal<py::object>(rt::intern_text(name, std::char_traits<char>::length(name)));
        }
        // Ownership ends here and only a bare pointer is kept. The names therefore last as long as
        // the process, and no py::object destructor runs for them at exit, when the interpreter
        // may already be gone.
        return out.release();
    });
}

/// A `_default_materials` getter: a new list of new rows (name, soil type, the eight values,
/// `Color.from_davevaro(number)`), SoilType and Color looked up at each read.
py::object default_materials(const Args& a, const SoilValues (&values)[soil_count]) {
    // This lookup and that of from_davevaro are made once per read, ahead of the loop, so the 56
    // rows of one list share the same enum class and the same colour function even if a global is
    // replaced meanwhile.
    py::object soil_type = a.global("SoilType"_py);
    // Indexed by Kind, so the two orders must stay equal: Kind::clay has the value 3 and picks
    // "CLAY". A member added to Kind needs its name here at the same position, or the index would
    // run past the end or pick the wrong type.
    const py::handle member_names[] = {"GRAVEL"_py, "SAND"_py, "LOAM"_py, "CLAY"_py, "PEAT"_py};
    py::object from_davevaro = rt::getattr(a.global("Color"_py), "from_davevaro"_py);
    const auto& names = soil_names();
    // Rows and the list are made whole once the lookups and calls that may run Python code are
    // done: that code must never meet a container with empty slots (gc.get_objects()).
    py::list rows;
    // Each pass makes one tuple of eleven items. With the bearing table, i = 29 gives "Clay,
    // clean, moderate", SoilType.CLAY, then 19.0, 19.0, 17.5, 13.0, 100.0, 0.0921, 0.0037,
    // 0.001001, and last the colour made from 10871201.
    for (std::size_t i = 0; i < soil_count; ++i) {
        const DefaultSoil& soil = default_soils[i];
        // An attribute lookup on a Python class can run Python code, so it is done while no part
        // of this row exists as a Python container.
        py::object kind = rt::getattr(soil_type, member_names[static_cast<int>(soil.kind)]);
        // A call into Python for each row, so each tuple gets the result of its own call. It too
        // comes before the row is begun.
        py::object colour = from_davevaro(py::int_(soil.colour));
        // The row grows in a C++ vector, which Python's garbage collector doesn't know about, so a
        // half-filled row can't be seen from Python.
        std::vector<py::object> row{names[i], kind};
        // Keeps the column order of SoilValues: gam_dry lands at tuple index 2 and e0 at index 9.
        // Whoever unpacks the tuple depends on these positions, so a reordered column must be
        // followed there.
        for (double value : values[i]) row.push_back(py::float_(value));
        row.push_back(colour);
        // The tuple is made in one go from the finished vector, whose references are moved into
        // the call. The list starts empty and grows by append instead of being sized beforehand,
        // so it holds complete tuples at every moment.
        rt::append(rows, rt::tuple_of(std::move(row)));
    }
    // The list and its tuples belong to the caller: changing the list has no effect on the next
    // read. Only the name strings are shared between reads.
    return rows;
}

/// The constructor docstring of either model: its list of default materials names every soil of
/// the table but the last, "Undetermined".
std::string init_doc(const char* summary) {
    // The leading space matches the other docstrings below, which also begin with one. The
    // indentation inside the raw string is part of the text, so reformatting it changes what
    // help() and the documentation show.
    std::string doc = std::string(" ") + summary + R"(

        :param construction_sequence:
        :param calculation_options:
        :param excavation_level: excavation level [m]
        :param reduction_cone_resistance: Distance edge pile to excavation boundary [m] to implement 'Begemann'.
            'None' to implement 'Safe (NEN)'.
        :param create_default_materials: whether to start with the default Pelmar materials.

        The default materials are:

)";
    // Writing i + 1 < soil_count stops one short of the end: with 56 soils the last index used is
    // 54, "Sand, ve sil, loose", and 55 soils are listed. The list follows the table by itself
    // when a soil is added before "Undetermined".
    for (std::size_t i = 0; i + 1 < soil_count; ++i)
        doc += std::string("            - ") + default_soils[i].name + "\n";
    // The raw string opens with a line break. After the break that ends the last bullet this gives
    // a blank line, which reStructuredText needs between a list and the directives that follow.
    doc += R"(
        .. autoattribute:: materials
        .. autoattribute:: profiles
        .. autoattribute:: pile_types
        .. autoattribute:: piles
        .. automethod:: generate_input_file
        )";
    // The text is returned by value, so the caller has to keep the string alive for as long as it
    // uses its c_str().
    return doc;
}

// ---- What both models do alike ----------------------------------------------------------------

/// __init__: everything is `_Model`'s; the default materials are registered there.
py::object init_model(const Args& a) {
    // Six slots, self included, in the order of the __init__ signature texts in declare_models().
    // The compiler checks that six names match unpack<6>, but not that the signature text still
    // has that order.
    auto [self, construction_sequence, calculation_options, excavation_level, reduction_cone_resistance,
          create_default_materials] = a.unpack<6>();
    // The first four values go by position and create_default_materials by keyword, as it is
    // keyword-only in both models' own signatures. Going through super is needed because __init__
    // on self would find this function again.
    rt::call(rt::super(a).attr("__init__"_py))(construction_sequence, calculation_options, excavation_level,
                                               reduction_cone_resistance,
                                               rt::kw<"create_default_materials">(create_default_materials));
    // An empty object is the result of a method with no value; the methods below that are declared
    // with -> None end the same way.
    return {};
}

/// The CPT of a hand-entered profile: the level of the first row is the ground level (an empty
/// list fails here, before anything is built), and each row is copied into a list.
py::object manual_cpt(const Args& a, py::handle measurements, py::handle cpt_rule, py::handle min_layer_thickness) {
    // Takes item 0 of row 0 as it stands, with no sorting and no search for the highest level:
    // [(1.5, 0.0), (1.0, 2.3)] gives a ground level of 1.5. The rows must therefore start at the
    // top. Because of the indexing, measurements has to be a sequence; a generator fails here.
    py::object ground_level = rt::getitem(rt::getitem(measurements, py::int_(0)), py::int_(0));
    py::list rows;
    // The copies are separate from the caller's rows, so changing a measurement list after the
    // call doesn't reach the CPT. Any iterable row is taken, and the number of items in it isn't
    // checked here.
    for (py::handle row : measurements) rows.append(rt::list(row));
    // Tells _CPT that the data was entered by hand; passed on below as a keyword argument.
    py::dict options = rt::record({{"imported"_py, py::bool_(false)}});
    // The first four arguments go by position, so their order has to follow _CPT's parameters. The
    // cone rule and minimum layer thickness are handed on unread.
    return a.global("_CPT"_py)(rows, ground_level, cpt_rule, min_layer_thickness, **options);
}

/// `_Profile(cpt, layers, x, y, phreatic_level, **levels)`, registered under `name`.
void add_profile(const Args& a, py::handle name, py::handle cpt, py::handle layers, py::handle x, py::handle y,
                 py::handle phreatic_level, const py::dict& levels) {
    // The keys of levels become keyword arguments, which lets one function serve both models: a
    // bearing model sends five levels and a tension model two. A key must be spelled exactly as a
    // keyword that _Profile accepts.
    py::object profile = a.global("_Profile"_py)(cpt, layers, x, y, phreatic_level, **levels);
    // The profile is built before it is registered, so an error in the constructor leaves the
    // model without a half-made entry. The call goes through self, so an override in a subclass is
    // used.
    rt::call_method(a.self(), "_create_profile"_py)(name, profile);
}

/// `(name or cpt_name, cpt)` of import_profile: the CPT read from parsed GEF data.
std::pair<py::object, py::object> imported_cpt(const Args& a, py::handle gef_data, py::handle name,
                                               py::handle manual_ground_level, py::handle cpt_rule,
                                               py::handle min_layer_thickness) {
    // Both settings travel as keywords, so only the data and the manual ground level depend on the
    // order of _cpt_from_gef_data's parameters.
    py::dict options = rt::record({{"cpt_rule"_py, cpt_rule}, {"min_layer_thickness"_py, min_layer_thickness}});
    // Called on self, and the result must hold exactly two items, the name first and the CPT
    // second.
    auto [cpt_name, cpt] = rt::unpack<2>(a.attr("_cpt_from_gef_data"_py)(gef_data, manual_ground_level, **options));
    // This is a truth test and not a test for None, so an empty string also falls back to the name
    // of the CPT. The handle is only on loan from the arguments, hence the borrow, which takes a
    // reference of its own for the returned pair.
    return {rt::truthy(name) ? py::reinterpret_borrow<py::object>(name) : cpt_name, cpt};
}

/// `_PileType(shape, config)` (which checks the pair), registered under `name`.
void add_pile_type(const Args& a, py::handle name, py::handle shape, py::handle config) {
    // An invalid shape and configuration raise here, before anything is registered, so the model's
    // pile types stay as they were.
    py::object pile_type = a.global("_PileType"_py)(shape, config);
    // Goes through self on purpose: in a bearing model this lands in the override
    // create_pile_type_, which holds the limit for verification calculations. A tension model
    // defines no override of its own, so there the call reaches _Model.
    rt::call_method(a.self(), "_create_pile_type"_py)(name, pile_type);
}

/// `_Pile(x, y, **loads)`, registered under `name`.
void add_pile(const Args& a, py::handle name, py::handle x, py::handle y, const py::dict& loads) {
    // As with the profile levels, loads carries the keywords that differ between the models: four
    // for a bearing pile, two for a tension pile.
    py::object pile = a.global("_Pile"_py)(x, y, **loads);
    // Reached only when the pile could be built; the name is handed on unchecked, so errors about
    // duplicates or length come from the registration.
    rt::call_method(a.self(), "_create_pile"_py)(name, pile);
}

/// _serialize: the model type first, then `_Model`'s JSON.
template <int ModelType>
py::object serialize(const Args& a) {
    // The number is a template argument, so each model gets its own plain function to register:
    // serialize<0> for bearing piles and serialize<1> for tension piles. The record comes first in
    // the merge, which puts model_type at the head of the dictionary. super is needed here, since
    // _serialize on self would call this function again.
    return rt::merged(rt::record({{"model_type"_py, py::int_(ModelType)}}), rt::super(a).attr("_serialize"_py)());
}

}  // namespace

namespace bearing_piles_model {

/// create_material: a `_Material` with the soil's weights, friction angle, d50 and colour.
py::object create_material(const Args& a) {
    // Eight slots in the order of the signature text in declare_models(). All of them are handles,
    // so two swapped names would build without a warning and mix up the values.
    auto [self, name, soil_type, gamma_unsat, gamma_sat, friction_angle, diameter_d50, color] = a.unpack<8>();
    // The public name friction_angle becomes the keyword phi; diameter_d50 keeps its name.
    py::dict options = rt::record({{"phi"_py, friction_angle}, {"diameter_d50"_py, diameter_d50}});
    // The colour comes last in the public signature but is the fourth positional argument here.
    // Soil type and both weights stay in front of it, dry before wet.
    py::object material = a.global("_Material"_py)(soil_type, gamma_unsat, gamma_sat, color, **options);
    // Registered last, so a material that fails to build leaves nothing behind in the model.
    rt::call_method(a.self(), "_create_material"_py)(name, material);
    return {};
}

/// The profile levels of a bearing model.
py::dict levels(py::handle pile_tip_level, py::handle overconsolidation_ratio, py::handle top_positive_skin_friction,
                py::handle bottom_negative_skin_friction, py::handle expected_ground_level_settlement) {
    // Shared by create_profile and import_profile, so the keys are written once and both ways of
    // making a profile give _Profile the same set. The parameters are all handles, so a swapped
    // pair, such as the top of positive and the bottom of negative skin friction, would go
    // unnoticed by the compiler.
    return rt::record({{"pile_tip_level"_py, pile_tip_level},
                       {"overconsolidation_ratio"_py, overconsolidation_ratio},
                       {"top_positive_skin_friction"_py, top_positive_skin_friction},
                       {"bottom_negative_skin_friction"_py, bottom_negative_skin_friction},
                       {"expected_ground_level_settlement"_py, expected_ground_level_settlement}});
}

// Turns hand-entered rows into a CPT through manual_cpt(), then joins it with the layers, the
// position and the bearing levels in add_profile(). The registered name is the one given; unlike
// import_profile there is no fallback.
py::object create_profile(const Args& a) {
    auto [self, name, layers, x, y, measurements, phreatic_level, pile_tip_level, overconsolidation_ratio,
          top_positive_skin_friction, bottom_negative_skin_friction, expected_ground_level_settlement, cpt_rule,
          min_layer_thickness] = a.unpack<14>();
    // Comes first, so empty or malformed measurements raise before a profile exists.
    py::object cpt = manual_cpt(a, measurements, cpt_rule, min_layer_thickness);
    // The phreatic level goes by position, since both models have it; only the levels specific to
    // bearing piles go through the dictionary.
    add_profile(a, name, cpt, layers, x, y, phreatic_level,
                levels(pile_tip_level, overconsolidation_ratio, top_positive_skin_friction,
                       bottom_negative_skin_friction, expected_ground_level_settlement));
    return {};
}

// Differs from create_profile in where the CPT and the name come from: imported_cpt() supplies
// both, and the rest of the path through levels() and add_profile() is the same.
py::object import_profile(const Args& a) {
    // The second slot is called cpt in the public signature, so callers using keywords write cpt=
    // although the value is named gef_data here. The optional name comes after the levels, unlike
    // in create_profile.
    auto [self, gef_data, layers, x, y, phreatic_level, pile_tip_level, overconsolidation_ratio,
          top_positive_skin_friction, bottom_negative_skin_friction, expected_ground_level_settlement, name,
          manual_ground_level, cpt_rule, min_layer_thickness] = a.unpack<15>();
    // profile_name is the given name or, if that is None or empty, the one read with the CPT. Use
    // it and not name from here on.
    auto [profile_name, cpt] = imported_cpt(a, gef_data, name, manual_ground_level, cpt_rule, min_layer_thickness);
    add_profile(a, profile_name, cpt, layers, x, y, phreatic_level,
                levels(pile_tip_level, overconsolidation_ratio, top_positive_skin_friction,
                       bottom_negative_skin_friction, expected_ground_level_settlement));
    return {};
}

/// _create_pile_type: a verification calculation takes one pile type (checked before the name).
py::object create_pile_type_(const Args& a) {
    // The registration hook that add_pile_type() reaches through self, so it receives a finished
    // _PileType and not the app's separate arguments.
    auto [self, name, pile_type] = a.unpack<3>();
    // Read from the model's options at each call, so the check follows the calculation type the
    // options hold at that moment.
    py::object main_type = rt::getattr(a.attr("_calculation_options"_py), "_main_calculation_type"_py);
    py::object verification = rt::getattr(a.global("_MainCalculationType"_py), "VERIFICATION"_py);
    // The count is taken before the new pile type is added: with none registered the first one
    // passes, and with one registered the second is refused. For other calculation types the left
    // side is false and the pile types aren't looked at.
    if (rt::eq(main_type, verification) && py::len(a.attr("_pile_types"_py)) > 0) {
        model_error(a, "Cannot create more than 1 pile type in combination with calculation of type 'Verification'"_py);
    }
    // Must go through super: _create_pile_type on self would come straight back to this function
    // and never end.
    rt::super(a).attr("_create_pile_type"_py)(name, pile_type);
    return {};
}

/// create_pile_type: every argument after the shape goes to the configuration, in order.
py::object create_pile_type(const Args& a) {
    // Slots 0 to 2 are self, name and shape, so the slice begins at pile_type and carries
    // seventeen values, up to overrule_tip_shape_factor. They go by position, including those that
    // are keyword-only for the app. A parameter added, removed or moved in the signature text
    // therefore needs the same change in _BearingPileTypeConfig.
    py::object config = a.global("_BearingPileTypeConfig"_py)(*a.slice(3));
    // The configuration is complete by now, so an error in it is raised before the shape is looked
    // at or anything is registered.
    add_pile_type(a, a[1], a[2], config);
    return {};
}

// Gathers the head level, surcharge and two limit-state loads into the keywords for add_pile(),
// which builds and registers the pile. No value is checked or converted on the way.
py::object create_pile(const Args& a) {
    auto [self, name, x, y, pile_head_level, surcharge, limit_state_str_geo, serviceability_limit_state] =
        a.unpack<8>();
    // The keys here equal the public parameter names, but they are _Pile's keywords: renaming a
    // parameter for the app must not rename the key along with it.
    add_pile(a, name, x, y,
             rt::record({{"pile_head_level"_py, pile_head_level},
                         {"surcharge"_py, surcharge},
                         {"limit_state_str_geo"_py, limit_state_str_geo},
                         {"serviceability_limit_state"_py, serviceability_limit_state}}));
    return {};
}

}  // namespace bearing_piles_model

namespace tension_piles_model {

/// create_material: a `_Material` that also takes the cone-resistance limit, the tension switch
/// and the void ratios.
py::object create_material(const Args& a) {
    // Thirteen slots, five more than the bearing version. The extra ones sit between diameter_d50
    // and color, so the two unpackings can't be shared.
    auto [self, name, soil_type, gamma_unsat, gamma_sat, friction_angle, diameter_d50, max_cone_resist_type,
          max_cone_resist, apply_tension, min_void_ratio, max_void_ratio, color] = a.unpack<13>();
    // Two public names change on the way: friction_angle becomes phi and apply_tension becomes
    // use_tension. The other five keep theirs, and as they are keywords their order here has no
    // effect on which parameter gets which value.
    py::dict options = rt::record({{"phi"_py, friction_angle},
                                   {"diameter_d50"_py, diameter_d50},
                                   {"max_cone_resist_type"_py, max_cone_resist_type},
                                   {"max_cone_resist"_py, max_cone_resist},
                                   {"min_void_ratio"_py, min_void_ratio},
                                   {"max_void_ratio"_py, max_void_ratio},
                                   {"use_tension"_py, apply_tension}});
    // The same four positional arguments as for a bearing material; the tension settings reach the
    // same _Material class purely as extra keywords.
    py::object material = a.global("_Material"_py)(soil_type, gamma_unsat, gamma_sat, color, **options);
    rt::call_method(a.self(), "_create_material"_py)(name, material);
    return {};
}

/// The profile levels of a tension model.
py::dict levels(py::handle pile_tip_level, py::handle top_tension_zone) {
    // Only two levels: the top of the tension zone takes the place of the skin friction,
    // overconsolidation and settlement values of a bearing profile. Both profile methods below use
    // this, so they stay in step.
    return rt::record({{"pile_tip_level"_py, pile_tip_level}, {"top_tension_zone"_py, top_tension_zone}});
}

// The same path as in a bearing model, manual_cpt() and then add_profile(), with the shorter set
// of levels.
py::object create_profile(const Args& a) {
    auto [self, name, layers, x, y, measurements, phreatic_level, pile_tip_level, top_tension_zone, cpt_rule,
          min_layer_thickness] = a.unpack<11>();
    // The minimum layer thickness and cone rule are used for the CPT alone and aren't passed to
    // the profile.
    py::object cpt = manual_cpt(a, measurements, cpt_rule, min_layer_thickness);
    add_profile(a, name, cpt, layers, x, y, phreatic_level, levels(pile_tip_level, top_tension_zone));
    return {};
}

// Takes the CPT and the fallback name from imported_cpt(), as the bearing version does, then
// registers with the two tension levels.
py::object import_profile(const Args& a) {
    auto [self, gef_data, layers, x, y, phreatic_level, pile_tip_level, top_tension_zone, name, manual_ground_level,
          cpt_rule, min_layer_thickness] = a.unpack<12>();
    // Done before the profile is built, so data that can't be read raises with the model
    // unchanged.
    auto [profile_name, cpt] = imported_cpt(a, gef_data, name, manual_ground_level, cpt_rule, min_layer_thickness);
    add_profile(a, profile_name, cpt, layers, x, y, phreatic_level, levels(pile_tip_level, top_tension_zone));
    return {};
}

/// create_pile_type: the types, material, factors and unit weight go to the configuration.
py::object create_pile_type(const Args& a) {
    // Nine slots, self included; name and shape are set apart for add_pile_type(), and the other
    // six make up the configuration.
    auto [self, name, shape, type_sand_gravel, type_clay_loam_peat, material, factor_sand_gravel, factor_clay_loam_peat,
          unit_weight_material] = a.unpack<9>();
    // The six values go by position in the order of the signature text. They are spelled out here
    // instead of sliced, so a new parameter has to be added to the unpacking and to this call, or
    // it never reaches the configuration.
    py::object config =
        a.global("_TensionPileTypeConfig"_py)(type_sand_gravel, type_clay_loam_peat, material, factor_sand_gravel,
                                              factor_clay_loam_peat, unit_weight_material);
    // Registers through self. There is no tension override with a limit for verification
    // calculations, so a second pile type isn't refused by code of this model.
    add_pile_type(a, name, shape, config);
    return {};
}

// Hands load_max_min on as one value, the (max, min) pair or None, without splitting it or
// checking which number is larger; _Pile receives it as given.
py::object create_pile(const Args& a) {
    auto [self, name, x, y, pile_head_level, load_max_min] = a.unpack<6>();
    add_pile(a, name, x, y, rt::record({{"pile_head_level"_py, pile_head_level}, {"load_max_min"_py, load_max_min}}));
    return {};
}

}  // namespace tension_piles_model

namespace {

// The limits listed in this text aren't tested in create_material itself; its errors come up from
// _Material and from the registration. The text holds characters outside ASCII, such as the ³ in
// kN/m³, and Python reads docstrings as UTF-8, so the source has to stay saved in that encoding.
constexpr const char* create_material_doc = R"( Create a material with the given name and properties.

        :param name: name of the material to create (max. 25 characters)
        :param soil_type: soil type [-]
        :param gamma_unsat: gamma-unsaturated, dry [kN/m³]
        :param gamma_sat: gamma-saturated, wet [kN/m³]
        :param friction_angle: phi [degree]
        :param diameter_d50: median [mm]
        :param color: color for visualization in davevaro software (None for default color 'white')
        :raise ModelError:
            - if material with given name already exists
            - if name exceeds maximum number of characters (25)
        )";

// The list of parameters is in no fixed order; for calls by position the signature text in
// declare_models() decides, and there color comes last.
constexpr const char* tension_create_material_doc = R"( Create a material with the given name and properties.

        :param name: name of the material to create (max. 25 characters)
        :param color: color for visualization in davevaro software (None for default color 'white')
        :param soil_type: soil type [-]
        :param gamma_unsat: gamma-unsaturated, dry [kN/m³]
        :param gamma_sat: gamma-saturated, wet [kN/m³]
        :param friction_angle: phi [degree]
        :param diameter_d50: median [mm]
        :param max_cone_resist_type: maximum cone resistance type [-]
        :param max_cone_resist: maximum cone resistance [MPa]
        :param apply_tension: True (default) or False
        :param min_void_ratio: minimum void ratio [-]
        :param max_void_ratio: maximum void ratio [-]
        :raise ModelError:
            - if material with given name already exists
            - if name exceeds maximum number of characters (25)
        )";

// The order inside a measurement, level first and qc second, is one the code relies on:
// manual_cpt() takes item 0 of the first one as the ground level.
constexpr const char* create_profile_doc = R"( Create a profile manually.

        :param name: name of the profile (must be unique).
        :param layers: list of layers.
        :param x: [m]
        :param y: [m]
        :param measurements: list of measurement data (level [m], qc-value [MPa]).
        :param phreatic_level: [m]
        :param pile_tip_level: [m]
        :param overconsolidation_ratio: overconsolidation ratio of bearing zone [-]
        :param top_positive_skin_friction: top of positive skin friction [m]
        :param bottom_negative_skin_friction: bottom of negative skin friction [m]
        :param expected_ground_level_settlement: [m]
        :param cpt_rule:
        :param min_layer_thickness: [m]
        :raise ModelError:
            - if maximum number of profiles (350) is reached
            - if profile with given name already exists
            - if a layer's material name does not exist in the model
            - if measurements exceed the maximum number of rows (5000)
            - if layers exceed the maximum number of layers for a single profile (100)
        )";

// Kept apart from the bearing text because the levels differ: top_tension_zone stands where that
// one has four parameters. A change to the shared lines has to be made in both.
constexpr const char* tension_create_profile_doc = R"( Create a profile manually.

        :param name: name of the profile (must be unique).
        :param layers: list of layers.
        :param x: [m]
        :param y: [m]
        :param measurements: list of measurement data (level [m], qc-value [MPa]).
        :param phreatic_level: [m]
        :param pile_tip_level: [m]
        :param top_tension_zone: top of tension zone [m]
        :param cpt_rule:
        :param min_layer_thickness: [m]
        :raise ModelError:
            - if maximum number of profiles (350) is reached
            - if profile with given name already exists
            - if a layer's material name does not exist in the model
            - if measurements exceed the maximum number of rows (5000)
            - if layers exceed the maximum number of layers for a single profile (100)
        )";

// Describes the parameter as cpt, the name in the signature text, and not as gef_data, the name
// inside import_profile. The default for name also applies to an empty string.
constexpr const char* import_profile_doc = R"( Create a profile by importing a CPT-file.

        :param cpt: CPT file to import.
        :param layers: list of layers.
        :param x: [m]
        :param y: [m]
        :param phreatic_level: [m]
        :param pile_tip_level: [m]
        :param overconsolidation_ratio: overconsolidation ratio of bearing zone [-]
        :param top_positive_skin_friction: top of positive skin friction [m]
        :param bottom_negative_skin_friction: bottom of negative skin friction [m]
        :param expected_ground_level_settlement: [m]
        :param name: name of the profile (must be unique). None for default (name of the cpt).
        :param manual_ground_level: set to override the ground level [m] from the cpt.
        :param cpt_rule:
        :param min_layer_thickness: [m]
        :raise ModelError:
            - if maximum number of profiles (350) is reached
            - if profile with given name already exists
            - if a layer's material name does not exist in the model
            - if measurements exceed the maximum number of rows (5000)
            - if layers exceed the maximum number of layers for a single profile (100)
            - if ground level could not be read from the CPT-file
        )";

// The levels are the only difference from the bearing text. Here too the name cpt is the one
// callers use as a keyword.
constexpr const char* tension_import_profile_doc = R"( Create a profile by importing a CPT-file.

        :param cpt: CPT file to import.
        :param layers: list of layers.
        :param x: [m]
        :param y: [m]
        :param phreatic_level: [m]
        :param pile_tip_level: [m]
        :param top_tension_zone: top of tension zone [m]
        :param name: name of the profile (must be unique). None for default (name of the cpt).
        :param manual_ground_level: set to override the ground level [m] from the cpt.
        :param cpt_rule:
        :param min_layer_thickness: [m]
        :raise ModelError:
            - if maximum number of profiles (350) is reached
            - if profile with given name already exists
            - if a layer's material name does not exist in the model
            - if measurements exceed the maximum number of rows (5000)
            - if layers exceed the maximum number of layers for a single profile (100)
            - if ground level could not be read from the CPT-file
        )";

// create_pile_type tests none of these conditions itself: they concern the configuration, the pair
// made with the shape, and the registration, in the order those steps run. The limit of one pile
// type for a verification calculation is held in _create_pile_type.
constexpr const char* create_pile_type_doc = R"( Create a pile type with the given properties.

        :param name: name of the pile type. Must be unique. Max. 10 characters.
        :param shape: pile type shape class instance. See below for possible shapes.
        :param pile_type: predefined pile type or user-defined. Only certain pile types are valid in combination
            with the given shape (see Pelmar software for valid combinations).
        :param slip_layer:
        :param type_sand_gravel: pile type for α_s sand/gravel
        :param type_clay_loam_peat: pile type for α_s clay/loam/peat
        :param type_p: pile type for α_p
        :param load_settlement_curve:
        :param material:
        :param factor_sand_gravel: α_s [-]. Only required if 'type_sand_gravel' is of type user-defined.
        :param factor_clay_loam_peat: α_s [-]. Only required if 'type_clay_loam_peat' is of type user-defined.
        :param factor_pile_class: α_p [-]. Only required if 'type_p' is of type user-defined.
        :param e_modulus: Young's modulus [kN/m2]. Only required if 'material' is of type user-defined.
        :param slip_layer_adhesion: representative cohesion [kN/m2]. Only required if 'slip_layer' is of type
            user-defined.
        :param use_pre_2016:
        :param as_prefab:
        :param qciii_reduction: [%]
        :param overrule_tip_section_factor: Pile top cross section factor (s) [-]
        :param overrule_tip_shape_factor: Pile tip shape factor (β) [-]
        :raise ModelError:
            - if 'pile_type' is user-defined and 'type_sand_gravel' is not set
            - if 'pile_type' is user-defined and 'type_clay_loam_peat' is not set
            - if 'pile_type' is user-defined and 'material' is not set
            - if 'pile_type' is user-defined and 'type_p' is not set
            - if 'pile_type' is user-defined and 'load_settlement_curve' is not set
            - if 'type_sand_gravel' is user-defined and 'factor_sand_gravel' is not set
            - if 'type_clay_loam_peat' is user-defined and 'factor_clay_loam_peat' is not set
            - if 'material' is user-defined and 'e_modulus' is not set
            - if 'type_p' is user-defined and 'factor_pile_class' is not set
            - if 'slip_layer' is user-defined and 'slip_layer_adhesion' is not set
            - if an invalid shape is provided
            - if 'pile_type' is invalid in combination with the given shape
            - if PileType.USER_DEFINED_VIBRATING or PileType.USER_DEFINED_LOW_VIBRATING is selected for
              'type_sand_gravel' or 'type_p' (no valid options)
            - if pile type with given name already exists
            - if 'factor_sand_gravel', 'factor_clay_loam_peat' or 'factor_pile_class' is outside the valid range
              (0-9)
            - if 'overrule_tip_section_factor' or 'overrule_tip_shape_factor' is outside the valid range (0-10)

        Possible shapes are:

            - RectPile
            - RectEnlPile
            - SectionPile
            - RoundPile
            - TaperPile
            - HollowPile
            - HollowOpenPile
            - RoundEnlPile
            - LostTipPile
            - DrivenBasePile
            - HShapedPile
        )";

// The factors here are α_t, where the bearing text has α_s and α_p, and the shapes include
// UserPile where that list has SectionPile. The two lists are separate text, so a shape added for
// both models has to be added twice.
constexpr const char* tension_create_pile_type_doc = R"( Create a pile type with the given properties.

        :param name: name of the pile type. Must be unique. Max. 10 characters.
        :param shape: pile type shape class instance. See below for possible shapes.
        :param type_sand_gravel: predefined pile type for α_t sand/gravel or user-defined. Only certain pile types
            are valid in combination with the given shape (see Pelmar software for valid combinations).
        :param type_clay_loam_peat: pile type for α_t clay/loam/peat
        :param material:
        :param factor_sand_gravel: α_t [-]. Only required if 'type_sand_gravel' is of type user-defined.
        :param factor_clay_loam_peat: α_t [-]. Only required if 'type_clay_loam_peat' is
            PileTypeClayLoamPeat.USER_DEFINED.
        :param unit_weight_material: [kN/m3]. Only required if 'material' is PileMaterial.USER_DEFINED.
        :raise ModelError:
            - if 'type_sand_gravel' is user-defined and 'factor_sand_gravel' is not set
            - if 'type_clay_loam_peat' is user-defined and 'factor_clay_loam_peat' is not set
            - if 'material' is user-defined and 'unit_weight_material' is not set
            - if an invalid shape is provided
            - if 'type_sand_gravel' is invalid in combination with the given shape
            - if pile type with given name already exists
            - if 'factor_sand_gravel' or 'factor_clay_loam_peat' is outside the valid range (0-9)

        Possible shapes are:

            - RectPile
            - RectEnlPile
            - UserPile
            - RoundPile
            - TaperPile
            - HollowPile
            - HollowOpenPile
            - RoundEnlPile
            - LostTipPile
            - DrivenBasePile
            - HShapedPile
        )";

// The loads named here are the ones create_pile passes to _Pile as keywords under the same names.
constexpr const char* create_pile_doc = R"( Create a pile with given properties.

        :param name: name of the pile. Must be unique. Max. 10 characters.
        :param x: [m]
        :param y: [m]
        :param pile_head_level: [m R.L.]
        :param surcharge: [kN/m2]
        :param limit_state_str_geo: Limit state STR/GEO [kN]
        :param serviceability_limit_state: [kN]
        :raise ModelError:
            - if pile with given name already exists
            - if name exceeds maximum number of characters (10)
        )";

// In load_max_min the maximum comes first and the minimum second; create_pile doesn't reorder
// them.
constexpr const char* tension_create_pile_doc = R"( Create a pile with given properties.

        :param name: name of the pile. Must be unique. Max. 10 characters.
        :param x: [m]
        :param y: [m]
        :param pile_head_level: [m R.L.]
        :param load_max_min: alternating load (max. load [kN], min. load [kN]). None for 'No' alternating loads.
        :raise ModelError:
            - if pile with given name already exists
            - if name exceeds maximum number of characters (10)
        )";

}  // namespace

// Adds both classes to the module. In each signature text the parameters, self included and the
// bare * not counted, must agree in number and order with the unpack<N>() of the function
// registered beside it. That link is plain text to the compiler, so a change on one side has to be
// made by hand on the other. The base _Model is named in the class text and has to be known when
// the class is made.
void declare_models(rt::Module& m) {
    // Held in a local variable because def() gets only the pointer from c_str(): the string has to
    // outlive b.create(). The other docstrings are literals and need no such care.
    const std::string bearing_init_doc = init_doc("Create a Bearing Piles (EC7-NL) model.");
    auto b = m.class_("BearingPilesModel(_Model)");
    // reduction_cone_resistance is the fifth slot with self counted, and create_default_materials
    // after the * is the sixth; init_model reads them in that order.
    b.def("__init__",
          "self, construction_sequence: ConstructionSequence, calculation_options: BearingPilesCalculationOptions, "
          "excavation_level: float, reduction_cone_resistance: float = None, *, create_default_materials: bool = True",
          init_model, bearing_init_doc.c_str());
    // Eight slots. A diameter_d50 left out arrives as 0.2 and a color left out as None, so
    // create_material doesn't have to tell whether they were given.
    b.def("create_material",
          "self, name: str, soil_type: SoilType, gamma_unsat: float, gamma_sat: float, friction_angle: float, "
          "diameter_d50: float = 0.2, color: Color = None -> None",
          bearing_piles_model::create_material, create_material_doc);
    // Fourteen slots. The two after the * can be given by keyword only, yet unpack still finds
    // them at the end.
    b.def("create_profile",
          "self, name: str, layers: List[ProfileLayer], x: float, y: float, "
          "measurements: List[Tuple[float, float]], phreatic_level: float, pile_tip_level: float, "
          "overconsolidation_ratio: float, top_positive_skin_friction: float, "
          "bottom_negative_skin_friction: float, expected_ground_level_settlement: float, *, "
          "cpt_rule: CPTRule = CPTRule.NEN, min_layer_thickness: float = 0.1 -> None",
          bearing_piles_model::create_profile, create_profile_doc);
    // The parameter name cpt is part of the interface, so renaming it would break calls that use
    // the keyword. GEFData is in quotes, the Python way to annotate with a name that need not
    // exist when the class is made.
    b.def("import_profile",
          "self, cpt: 'GEFData', layers: List[ProfileLayer], x: float, y: float, phreatic_level: float, "
          "pile_tip_level: float, overconsolidation_ratio: float, top_positive_skin_friction: float, "
          "bottom_negative_skin_friction: float, expected_ground_level_settlement: float, name: str = None, "
          "manual_ground_level: float = None, *, cpt_rule: CPTRule = CPTRule.NEN, "
          "min_layer_thickness: float = 0.1 -> None",
          bearing_piles_model::import_profile, import_profile_doc);
    // Has the same name as the method of _Model and so overrides it; this is how the call in
    // add_pile_type() reaches the check for verification calculations.
    b.def("_create_pile_type", "self, name: str, pile_type: _PileType -> None", bearing_piles_model::create_pile_type_);
    // The order after shape is also the order of _BearingPileTypeConfig's positional arguments,
    // because create_pile_type passes them on as a slice. Moving a parameter here moves the value
    // into another field there.
    b.def("create_pile_type",
          "self, name: str, shape: _PileShape, pile_type: PileType, slip_layer: PileSlipLayer, "
          "type_sand_gravel: PileType = None, type_clay_loam_peat: PileTypeClayLoamPeat = None, "
          "type_p: PileType = None, load_settlement_curve: PileLoadSettlementCurve = None, "
          "material: PileMaterial = None, factor_sand_gravel: float = None, factor_clay_loam_peat: float = None, "
          "factor_pile_class: float = None, e_modulus: float = None, slip_layer_adhesion: float = None, *, "
          "use_pre_2016: bool = False, as_prefab: bool = False, qciii_reduction: float = None, "
          "overrule_tip_section_factor: float = None, overrule_tip_shape_factor: float = None -> None",
          bearing_piles_model::create_pile_type, create_pile_type_doc);
    // No parameter has a default, so an app must give both limit-state loads for each bearing
    // pile.
    b.def("create_pile",
          "self, name: str, x: float, y: float, pile_head_level: float, surcharge: float, "
          "limit_state_str_geo: float, serviceability_limit_state: float -> None",
          bearing_piles_model::create_pile, create_pile_doc);
    // The lambda ties the shared getter to the table of this model. default_materials() takes a
    // reference to an array of exactly soil_count rows, so a table of another length wouldn't
    // build.
    b.property("_default_materials", [](const Args& a) { return default_materials(a, bearing_values); }, nullptr,
               {.returns = "List[tuple]"});
    // The 0 ends up in the JSON as model_type and is what sets this model apart from the tension
    // model, so it must not change or be reused for another model.
    b.def("_serialize", "self -> Dict[str, Any]", serialize<0>);
    // Comes after the definitions above and while bearing_init_doc is still alive.
    b.create();

    // A second text with the same soil names, since both models share default_soils; only the
    // summary differs. It has to live until t.create() below.
    const std::string tension_init_doc = init_doc("Create a Tension Piles (EC7-NL) model.");
    auto t = m.class_("TensionPilesModel(_Model)");
    // Uses the same init_model as the bearing class; only the annotated type of
    // calculation_options and the docstring differ, so both signatures must keep the same six
    // slots.
    t.def("__init__",
          "self, construction_sequence: ConstructionSequence, calculation_options: TensionPilesCalculationOptions, "
          "excavation_level: float, reduction_cone_resistance: float = None, *, create_default_materials: bool = True",
          init_model, tension_init_doc.c_str());
    // The defaults fill the five tension settings, for example void ratios of 0.4 and 0.8, so a
    // call written for the bearing version works here as long as color is given by keyword: by
    // position its eighth slot would be max_cone_resist_type.
    t.def("create_material",
          "self, name: str, soil_type: SoilType, gamma_unsat: float, gamma_sat: float, friction_angle: float, "
          "diameter_d50: float = 0.2, max_cone_resist_type: MaxConeResistType = MaxConeResistType.STANDARD, "
          "max_cone_resist: float = 0.0, apply_tension: bool = True, min_void_ratio: float = 0.4, "
          "max_void_ratio: float = 0.8, color: Color = None -> None",
          tension_piles_model::create_material, tension_create_material_doc);
    // Eleven slots, three fewer than the bearing version, as one level replaces four.
    t.def("create_profile",
          "self, name: str, layers: List[ProfileLayer], x: float, y: float, "
          "measurements: List[Tuple[float, float]], phreatic_level: float, pile_tip_level: float, "
          "top_tension_zone: float, *, cpt_rule: CPTRule = CPTRule.NEN, min_layer_thickness: float = 0.1 -> None",
          tension_piles_model::create_profile, tension_create_profile_doc);
    // Twelve slots; name and manual_ground_level follow the levels, so by position they come three
    // places earlier than in the bearing version.
    t.def("import_profile",
          "self, cpt: 'GEFData', layers: List[ProfileLayer], x: float, y: float, phreatic_level: float, "
          "pile_tip_level: float, top_tension_zone: float, name: str = None, manual_ground_level: float = None, *, "
          "cpt_rule: CPTRule = CPTRule.NEN, min_layer_thickness: float = 0.1 -> None",
          tension_piles_model::import_profile, tension_import_profile_doc);
    // type_sand_gravel follows shape directly, where the bearing signature has pile_type and
    // slip_layer first, so calls by position can't be carried over from one model to the other.
    t.def("create_pile_type",
          "self, name: str, shape: _PileShape, type_sand_gravel: PileType, type_clay_loam_peat: PileTypeClayLoamPeat, "
          "material: PileMaterial, factor_sand_gravel: float = None, factor_clay_loam_peat: float = None, "
          "unit_weight_material: float = None -> None",
          tension_piles_model::create_pile_type, tension_create_pile_type_doc);
    // Without load_max_min the pile gets None, which means no alternating load.
    t.def("create_pile",
          "self, name: str, x: float, y: float, pile_head_level: float, load_max_min: Tuple[float, float] = None "
          "-> None",
          tension_piles_model::create_pile, tension_create_pile_doc);
    // The same getter as in the bearing class, with the tension table: names, soil types and
    // colours agree, and the eight values between them come from tension_values.
    t.property("_default_materials", [](const Args& a) { return default_materials(a, tension_values); }, nullptr,
               {.returns = "List[tuple]"});
    // Writes 1 as the model_type, against 0 for the bearing model.
    t.def("_serialize", "self -> Dict[str, Any]", serialize<1>);
    t.create();
}

}  // namespace korvel::external::pelmar
