// cpp/external/stelva/module.cpp — korvel.external.stelva: StelvaAnalysis, a PythonAnalysis
// whose jobs go to the "stelva" worker queue (the machines with the program installed).
#include <korvel/rt.h>

#include "../scriptjob/scriptjob.h"

namespace korvel::external::stelva {

constexpr const char* doc = R"(::version(14.17.0)

StelvaAnalysis can be used to evaluate a Python script that drives the Stelva steel-structure
modelling program on third-party infrastructure. The script is expected to be blocking, i.e. when
it is invoked from a command prompt it only returns once it has finished.

By default the script is defined within the app and sent to the worker along with the job. For
security purposes a worker can be configured to run only local scripts: these are defined in the
configuration file of the worker and are selected by means of `script_key`.

Example usage:

.. code-block:: python

    script = kor.File.from_path(Path(__file__).parent / "run_stelva.py")
    files = [
        ("input1.txt", input_file1),
    ]
    analysis = StelvaAnalysis(script=script, files=files, output_filenames=["output.txt"])
    analysis.execute(timeout=60)
    output_file = analysis.get_output_file("output.txt")

Exceptions which can be raised during calculation:

    - korvel.errors.LicenseError: no license available
    - korvel.errors.ExecutionError: generic error. Error message provides more information
)";

KORVEL_MODULE(stelva, "korvel.external.stelva", nullptr) {
    korvel::external::scriptjob::declare_python_variant(m, "StelvaAnalysis", "stelva", doc);
}

}  // namespace korvel::external::stelva
