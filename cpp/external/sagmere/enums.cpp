// cpp/external/sagmere/enums.cpp — the enumerations of the settlement model: calculation and
// consolidation model, and the type and grid of vertical drains. Plain Enum, so a member is not
// equal to its integer value; the model JSON writes `.value`.
#include "sagmere.h"

namespace korvel::external::sagmere {

void declare_enums(rt::Module& m) {
    declare_enum(m, "CalculationModel", {{"NEN_KOPPEJAN", 0}, {"NEN_BJERRUM", 1}, {"ISOTACHE", 2}});
    declare_enum(m, "ConsolidationModel", {{"DARCY", 0}, {"TERZAGHI", 1}});
    declare_enum(m, "DrainType", {{"STRIP", 0}, {"COLUMN", 1}, {"SAND_WALL", 2}});
    declare_enum(m, "DrainGrid", {{"TRIANGULAR", 0}, {"RECTANGULAR", 1}, {"UNDETERMINED", 2}});
}

}  // namespace korvel::external::sagmere
