// cpp/external/terrox/module.cpp — korvel.external.terrox: TerroxAnalysis, a PythonAnalysis
// whose jobs go to the "terrox" worker queue (the machines with the program installed).
#include <korvel/rt.h>

#include "scriptjob/scriptjob.h"

KORVEL_MODULE(terrox, "korvel.external.terrox", nullptr) {
    korvel::external::scriptjob::declare_python_variant(m, "TerroxAnalysis", "terrox",
                                                        "the Terrox geotechnical finite-element program", 1);
}
