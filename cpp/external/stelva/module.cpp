// cpp/external/stelva/module.cpp — korvel.external.stelva: StelvaAnalysis, a PythonAnalysis
// whose jobs go to the "stelva" worker queue (the machines with the program installed).
#include <korvel/rt.h>

#include "scriptjob/scriptjob.h"

KORVEL_MODULE(stelva, "korvel.external.stelva", nullptr) {
    korvel::external::scriptjob::declare_python_variant(m, "StelvaAnalysis", "stelva",
                                                        "the Stelva steel-structure modelling program", 1);
}
