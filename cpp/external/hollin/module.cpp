// cpp/external/hollin/module.cpp — korvel.external.hollin: HollinAnalysis, a PythonAnalysis
// whose jobs go to the "hollin" worker queue (the machines with the program installed).
#include <korvel/rt.h>

#include "scriptjob/scriptjob.h"

KORVEL_MODULE(hollin, "korvel.external.hollin", nullptr) {
    korvel::external::scriptjob::declare_python_variant(m, "HollinAnalysis", "hollin",
                                                        "the Hollin building-structure program", 1);
}
