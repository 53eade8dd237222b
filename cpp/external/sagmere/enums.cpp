// cpp/external/sagmere/enums.cpp — the enumerations of the settlement model: calculation and
// consolidation model, and the type and grid of vertical drains. Plain Enum, so a member is not
// equal to its integer value; the model JSON writes `.value`.
#include "sagmere.h"

namespace korvel::external::sagmere {

void declare_enums(rt::Module& m) {
    rt::enumeration(m, "CalculationModel(Enum)", {{"NEN_KOPPEJAN", 0}, {"NEN_BJERRUM", 1}, {"ISOTACHE", 2}}, nullptr,
                    true);
    rt::enumeration(m, "ConsolidationModel(Enum)", {{"DARCY", 0}, {"TERZAGHI", 1}}, nullptr, true);
    rt::enumeration(m, "DrainType(Enum)", {{"STRIP", 0}, {"COLUMN", 1}, {"SAND_WALL", 2}}, nullptr, true);
    rt::enumeration(m, "DrainGrid(Enum)", {{"TRIANGULAR", 0}, {"RECTANGULAR", 1}, {"UNDETERMINED", 2}}, nullptr, true);
}

}  // namespace korvel::external::sagmere
