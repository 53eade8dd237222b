// cpp/external/word/module.cpp — initialisation of korvel.external.word: imports, the public
// names, then the components, the result, the template and the rendering functions, in that order.
#include "word.h"

namespace word = korvel::external::word;

KORVEL_MODULE(word, "korvel.external.word", nullptr) {
    m.import("base64");
    m.import("json");
    m.import("os");
    m.from_import("abc", {"ABC", "abstractmethod"});
    m.from_import("io", {"BytesIO"});
    m.from_import("typing", {"List", "Optional", "Union", "BinaryIO"});
    m.from_import("..ostel", {"API"});
    m.from_import("..core", {"_post_on_addon_endpoint", "File"});
    m.from_import("..errors", {"WordFileError"});
    m.from_import("..utils", {"_validate_jinja_identifier"});
    m.set_all({"render_word_file", "WordFileComponent", "WordFileImage", "WordFileResult", "WordFileTag",
               "WordFileTemplate"});

    word::declare_components(m);
    word::declare_template(m);
}
