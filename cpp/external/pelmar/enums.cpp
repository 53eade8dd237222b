// cpp/external/pelmar/enums.cpp — the enumerations of the pile-foundation model and the display
// names of pile types, materials and slip layers. Plain Enum, so a member is not equal to its
// integer value; the model JSON writes `.value`, or (value, display name) for the tabled ones.
#include "pelmar.h"

namespace korvel::external::pelmar {

// Registers the enumerations first and the naming tables after them. That order is required:
// naming_table fetches its enumeration from the module by name and reads each member as an
// attribute, so a table placed above its enumeration, or a row with a misspelt member, stops the
// declaration with an error. The integers are what the model JSON carries, so renumbering a member
// changes the output even though no C++ code here breaks.
void declare_enums(rt::Module& m) {
    rt::enumeration(m, "SoilType(Enum)", {{"GRAVEL", 0}, {"SAND", 1}, {"LOAM", 2}, {"CLAY", 3}, {"PEAT", 4}}, nullptr,
                    true);
    rt::enumeration(m, "MaxConeResistType(Enum)", {{"STANDARD", 0}, {"MANUAL", 1}}, nullptr, true);
    // NEN and NEN_STRESS share the value 0, and in a Python Enum the second name for a value
    // becomes an alias of the first. CPTRule.NEN_STRESS is therefore the same object as
    // CPTRule.NEN, prints as NEN, and cannot be told apart from it after it is passed on.
    // Iterating gives four members, not five.
    rt::enumeration(m, "CPTRule(Enum)", {{"NEN", 0}, {"NEN_STRESS", 0}, {"CUR", 1}, {"TYPE_3", 2}, {"QC_ONLY", 3}},
                    nullptr, true);
    // Numbered from 1, unlike the other enumerations here, so looking up the value 0 raises
    // ValueError.
    rt::enumeration(m, "ConstructionSequence(Enum)",
                    {{"CPT_EXCAVATION_INSTALL", 1},
                     {"INSTALL_CPT_EXCAVATION", 2},
                     {"EXCAVATION_CPT_INSTALL", 3},
                     {"EXCAVATION_INSTALL_CPT", 4},
                     {"INSTALL_EXCAVATION_CPT", 5},
                     {"CPT_INSTALL_EXCAVATION", 6},
                     {"EXCAVATION_CPT_BOTH_BEFORE_AND_AFTER_INSTALL", 7}},
                    nullptr, true);
    rt::enumeration(m, "_MainCalculationType(Enum)", {{"PRELIMINARY_DESIGN", 0}, {"VERIFICATION", 1}}, nullptr, true);
    // The values 0 and 1 also occur in _MainCalculationType. As plain Enum members of different
    // classes never compare equal, a member of one cannot stand in for a member of the other.
    rt::enumeration(m, "CalculationType(Enum)",
                    {{"DESIGN_CALCULATION", 0},
                     {"COMPLETE_CALCULATION", 1},
                     {"INDICATION_BEARING_CAPACITY", 2},
                     {"BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL", 3},
                     {"PILE_TIP_LEVEL_AND_NET_BEARING_CAPACITY", 4}},
                    nullptr, true);
    // The member is not chosen by the caller: reduction_type in model.cpp derives it from the type
    // of the reduction setting, and serialize writes its value.
    rt::enumeration(m, "_ReductionConeResistance(Enum)", {{"SAFE", 0}, {"BEGEMANN", 1}, {"MANUAL", 2}}, nullptr, true);
    // Values run from 0 to 27 without a gap. A new member needs its own unused value, or it turns
    // into an alias, and a row in _TYPE_NAMING below, or it has no display name.
    rt::enumeration(m, "PileType(Enum)",
                    {{"PREFAB_CONCRETE", 0},
                     {"CLOSED_STEEL", 1},
                     {"DRIVEN_TUBE_BACK_DRIVING", 2},
                     {"DRIVEN_TUBE_BACK_VIBRATION", 3},
                     {"TAPERED_TIMBER", 4},
                     {"STRAIGHT_TIMBER", 5},
                     {"SCREW_LOST_TIP", 6},
                     {"SCREW_WITH_GROUT", 7},
                     {"PREFAB_WITH_GROUT", 8},
                     {"PREFAB_WITHOUT_GROUT", 9},
                     {"STEEL", 10},
                     {"CONTINUOUS_FLIGHT_AUGER", 11},
                     {"BORED_DRILLING", 12},
                     {"BORED_SHELLING", 13},
                     {"OPEN_STEEL", 14},
                     {"MV", 15},
                     {"MICRO_DOUBLE_EXTORTED", 16},
                     {"MICRO_DOUBLE_NOT_EXTORTED", 17},
                     {"MICRO_SINGLE_EXTORTED", 18},
                     {"MICRO_SINGLE_NOT_EXTORTED", 19},
                     {"MICRO_ANCHOR_BORED", 20},
                     {"MICRO_ANCHOR_SCREWED", 21},
                     {"MICRO_VIBRATED", 22},
                     {"GROUTED_STEEL_PROFILE", 23},
                     {"GROUTED_STEEL_PIPE", 24},
                     {"USER_DEFINED_VIBRATING", 25},
                     {"USER_DEFINED_LOW_VIBRATING", 26},
                     {"USER_DEFINED", 27}},
                    nullptr, true);
    // USER_DEFINED is 1 here but 27 in PileType, 3 in PileMaterial and 4 in PileSlipLayer, so the
    // number means nothing without its enumeration.
    rt::enumeration(m, "PileTypeClayLoamPeat(Enum)", {{"ACCORDING_TO_STANDARD", 0}, {"USER_DEFINED", 1}}, nullptr,
                    true);
    // The names count from one and the values from zero: ONE is written as 0, TWO as 1 and THREE
    // as 2.
    rt::enumeration(m, "PileLoadSettlementCurve(Enum)", {{"ONE", 0}, {"TWO", 1}, {"THREE", 2}}, nullptr, true);
    // WOOD repeats the value 2 and so is an alias of TIMBER; both names give the same member.
    rt::enumeration(m, "PileMaterial(Enum)",
                    {{"CONCRETE", 0}, {"STEEL", 1}, {"TIMBER", 2}, {"WOOD", 2}, {"USER_DEFINED", 3}}, nullptr, true);
    // NONE is a real member with value 0, not Python's None. Plain Enum members are truthy
    // whatever their value, so a truth test does not detect it; compare with the member itself.
    rt::enumeration(m, "PileSlipLayer(Enum)",
                    {{"NONE", 0}, {"SYNTHETIC", 1}, {"BENTONITE", 2}, {"BITUMEN", 3}, {"USER_DEFINED", 4}}, nullptr,
                    true);

    // One row for each of the 28 members. The texts are data that go into the JSON next to the
    // value, including the asterisk in the grouted screw pile's name.
    naming_table(m, "_TYPE_NAMING", "PileType",
                 {{"PREFAB_CONCRETE", "Prefabricated concrete pile"},
                  {"CLOSED_STEEL", "Closed-ended steel pipe pile"},
                  {"DRIVEN_TUBE_BACK_DRIVING", "Driven cast-in-place pile, tube back by driving"},
                  {"DRIVEN_TUBE_BACK_VIBRATION", "Driven cast-in-place pile, tube back by vibration"},
                  {"TAPERED_TIMBER", "Tapered timber pile"},
                  {"STRAIGHT_TIMBER", "Straight timber pile"},
                  {"SCREW_LOST_TIP", "Screw pile, cast in place, lost tip"},
                  {"SCREW_WITH_GROUT", "Screw pile, cast in place, with grout"},
                  {"PREFAB_WITH_GROUT", "Prefabricated screw pile with grout*"},
                  {"PREFAB_WITHOUT_GROUT", "Prefabricated screw pile without grout"},
                  {"STEEL", "Steel section"},
                  {"CONTINUOUS_FLIGHT_AUGER", "Continuous flight auger pile"},
                  {"BORED_DRILLING", "Bored pile (drilling mud, uncased borehole)"},
                  {"BORED_SHELLING", "Bored pile (shelling tech., permanent casting)"},
                  {"OPEN_STEEL", "Open-ended steel pipe pile"},
                  {"MV", "MV pile"},
                  {"MICRO_DOUBLE_EXTORTED", "Micro pile, double pipe, extorted"},
                  {"MICRO_DOUBLE_NOT_EXTORTED", "Micro pile, double pipe, not extorted"},
                  {"MICRO_SINGLE_EXTORTED", "Micro pile, single pipe, extorted"},
                  {"MICRO_SINGLE_NOT_EXTORTED", "Micro pile, single pipe, not extorted"},
                  {"MICRO_ANCHOR_BORED", "Micro pile, anchor, bored"},
                  {"MICRO_ANCHOR_SCREWED", "Micro pile, anchor, screwed"},
                  {"MICRO_VIBRATED", "Micro pile, vibrated"},
                  {"GROUTED_STEEL_PROFILE", "Grouted steel profile (with footplate)"},
                  {"GROUTED_STEEL_PIPE", "Grouted steel pipe pile (screwed)"},
                  {"USER_DEFINED_VIBRATING", "User defined (vibrating)"},
                  {"USER_DEFINED_LOW_VIBRATING", "User defined (low vibrating)"},
                  {"USER_DEFINED", "User defined"}});
    // Five rows give four entries: WOOD resolves to the TIMBER member, so its row overwrites the
    // one before it. The two texts must stay equal, or the later one would show for both names.
    naming_table(m, "_MATERIAL_NAMING", "PileMaterial",
                 {{"CONCRETE", "Concrete"},
                  {"STEEL", "Steel"},
                  {"TIMBER", "Timber"},
                  {"WOOD", "Timber"},
                  {"USER_DEFINED", "User defined material type"}});
    naming_table(m, "_SLIP_LAYER_NAMING", "PileSlipLayer",
                 {{"NONE", "None"},
                  {"SYNTHETIC", "Synthetic"},
                  {"BENTONITE", "Bentonite"},
                  {"BITUMEN", "Bitumen"},
                  {"USER_DEFINED", "User defined"}});
}

}  // namespace korvel::external::pelmar
