// cpp/external/modrin/module.cpp — korvel.external.modrin: ModrinAnalysis, a PythonAnalysis
// whose jobs go to the "modrin" worker queue (the machines with the program installed).
#include <korvel/rt.h>

#include "scriptjob/scriptjob.h"

KORVEL_MODULE(modrin, "korvel.external.modrin", nullptr) {
    korvel::external::scriptjob::declare_python_variant(m, "ModrinAnalysis", "modrin",
                                                        "the Modrin building-model program", 2);
}
