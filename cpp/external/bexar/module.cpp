// cpp/external/bexar/module.cpp — korvel.external.bexar: BexarAnalysis, a PythonAnalysis
// whose jobs go to the "bexar" worker queue (the machines with the program installed).
#include <korvel/rt.h>

#include "scriptjob/scriptjob.h"

KORVEL_MODULE(bexar, "korvel.external.bexar", nullptr) {
    korvel::external::scriptjob::declare_python_variant(m, "BexarAnalysis", "bexar", "the Bexar structural program", 1);
}
