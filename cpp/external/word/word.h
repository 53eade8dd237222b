// cpp/external/word/word.h — declarations shared by the files of korvel.external.word.
#pragma once

#include <korvel/rt.h>

namespace korvel::external::word {

namespace py = pybind11;
namespace rt = korvel::rt;

/// `WordFileComponent`, `WordFileTag`, `WordFileImage` and `WordFileResult`.
void declare_components(rt::Module& m);
/// `WordFileTemplate`, `render_word_file` and the two private steps of the rendering service.
void declare_template(rt::Module& m);

}  // namespace korvel::external::word
