// cpp/lib/xmlread/value.cpp — a value read() returned (Value), and the markup followed before
// expat 2.6 (Markup).
#include "value.h"

#include "following.h"

#include <cstring>

namespace korvel::xml::detail {

Value::Value(py::handle value) {
    if (PyUnicode_Check(value.ptr())) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
        if (!data) throw py::error_already_set();
        bytes = std::string_view(data, static_cast<std::size_t>(size));
        text = true;
        keep = py::reinterpret_borrow<py::object>(value);
        return;
    }
    view_.emplace(value);
    bytes = view_->bytes();
    PyObject* base = value.ptr();
    if (PyMemoryView_Check(base)) base = PyMemoryView_GET_BUFFER(base)->obj;
    if (base && PyBytes_Check(base)) {
        keep = py::reinterpret_borrow<py::object>(base);
        return;
    }
    owner = std::make_shared<const std::string>(bytes);
    bytes = *owner;
}

void Markup::follow(std::string_view data) {
    // UTF-16 without a mark opens with a NUL beside the '<'.
    if (fed_ < 2 && data.size() > 1 - fed_ && data[1 - fed_] == '\0') state_ = off;
    const std::size_t end = data.size();
    // Inside a token begun before: followed to its end.
    std::size_t at = through_token(data, 0);
    std::size_t bang = 0, ask = 0;
    while (at < end && state_ == text) {
        // Text and tags hold no '<' but where markup begins (else expat has failed already), and
        // only markup opened by "<!" or "<?" may hold one: each is followed through, what lies
        // between passed over; the state at the end is that of the last markup, followed from
        // its '<'.
        const std::size_t opener = next_opener(data, at, bang, ask);
        if (opener == std::string_view::npos) {
            if (const void* lt = memrchr(data.data() + at, '<', end - at)) {
                for (at = static_cast<std::size_t>(static_cast<const char*>(lt) - data.data());
                     at < end && state_ != off;) {
                    at = step(data, at);
                }
            }
            break;
        }
        at = through_token(data, step(data, opener));
    }
    fed_ += data.size();
    // A character of several bytes may be unfinished: what follows it may break it.
    if (!data.empty()) high_ = static_cast<unsigned char>(data.back()) >= 0x80;
}

bool Markup::inert(std::string_view data, std::size_t unreported) const {
    if (data.empty() || unreported == 0 || token_ + unreported > fed_ || high_) return false;
    // A table per token: a value from a file's last read may be long.
    using Table = std::array<bool, 256>;
    auto table = [](auto allowed) {
        Table t{};
        for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = allowed(static_cast<char>(c));
        return t;
    };
    static constexpr Table in_comment = table(plain);
    static constexpr Table in_apostrophes = table([](char c) { return plain(c) && c != '<' && c != '&' && c != '\''; });
    static constexpr Table in_quotes = table([](char c) { return plain(c) && c != '<' && c != '&' && c != '"'; });
    static constexpr Table in_name = table(name_char);
    auto all = [&](const Table& allowed) {
        return std::all_of(data.begin(), data.end(), [&](char c) { return allowed[static_cast<unsigned char>(c)]; });
    };
    switch (state_) {
        case comment:
            // A lone '-' is text; two in a row end the comment or break it, also across values.
            return count_ + (data.front() == '-' ? 1 : 0) < 2 && all(in_comment) &&
                   data.find("--") == std::string_view::npos;
        case quoted:
            return !reference_ && all(quote_ == '"' ? in_quotes : in_apostrophes);
        case tag:
            return name_char(last_) && all(in_name);
        default:
            return false;
    }
}

std::size_t Markup::through_token(std::string_view data, std::size_t at) {
    while (at < data.size() && state_ != off && state_ != text) at = step(data, at);
    return at;
}

std::size_t Markup::next_opener(std::string_view data, std::size_t at, std::size_t& bang, std::size_t& ask) {
    const char* const base = data.data();
    const std::size_t end = data.size();
    auto find = [&](char mark, std::size_t from) {
        const void* found = from < end ? std::memchr(base + from, mark, end - from) : nullptr;
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - base) : end;
    };
    // Each mark's next place, looked for again only once passed.
    if (bang <= at) bang = find('!', at + 1);
    if (ask <= at) ask = find('?', at + 1);
    for (;;) {
        const std::size_t mark = std::min(bang, ask);
        if (mark == end) return std::string_view::npos;
        if (base[mark - 1] == '<') return mark - 1;
        if (mark == bang) {
            bang = find('!', mark + 1);
        } else {
            ask = find('?', mark + 1);
        }
    }
}

std::size_t Markup::step(std::string_view data, std::size_t at) {
    const char* const base = data.data();
    const std::size_t end = data.size();
    switch (state_) {
        case start:
            // A byte order mark: UTF-8's is passed over, UTF-16 is not followed.
            if (static_cast<unsigned char>(data[at]) >= 0x80 || data[at] == '\0') {
                if (!(fed_ + at == 0 && data.substr(at).starts_with("\xEF\xBB\xBF"))) {
                    state_ = off;
                    return end;
                }
                state_ = text;
                return at + 3;
            }
            state_ = text;
            return at;
        case text: {
            const void* lt = std::memchr(base + at, '<', end - at);
            if (!lt) return end;
            at = static_cast<std::size_t>(static_cast<const char*>(lt) - base);
            token_ = fed_ + at;
            opener_.clear();
            state_ = open;
            return at + 1;
        }
        case open: {
            const char c = data[at];
            if (c == '!') {
                state_ = bang;
            } else if (c == '?') {
                state_ = instruction;
                // The XML declaration, when the document opens with one: read to know the encoding.
                declaration_ = token_ <= 3;
                count_ = 0;
            } else {
                state_ = tag;
                last_ = c;
            }
            return at + 1;
        }
        case bang:
            opener_ += data[at];
            if (opener_ == "--") {
                state_ = comment;
                count_ = 0;
            } else if (opener_ == "[CDATA[") {
                state_ = cdata;
                count_ = 0;
            } else if (!std::string_view("--").starts_with(opener_) &&
                       !std::string_view("[CDATA[").starts_with(opener_)) {
                state_ = off;  // a DOCTYPE, which ends the read
            }
            return at + 1;
        case tag: {
            // Most of a document is tags: a tight loop to the next '>' or quote, the last byte
            // before it kept once.
            std::size_t stop = at;
            while (stop < end && !ends_tag_run(data[stop])) ++stop;
            if (stop > at) last_ = data[stop - 1];
            if (stop == end) return end;
            const char c = data[stop];
            if (c == '>') {
                state_ = text;
            } else {
                state_ = quoted;
                quote_ = c;
                reference_ = false;
            }
            return stop + 1;
        }
        case quoted: {
            const void* q = std::memchr(base + at, quote_, end - at);
            const std::size_t stop = q ? static_cast<std::size_t>(static_cast<const char*>(q) - base) : end;
            const std::string_view value = data.substr(at, stop - at);
            const void* amp = memrchr(value.data(), '&', value.size());
            if (amp) {
                const auto from = static_cast<std::size_t>(static_cast<const char*>(amp) - value.data());
                reference_ = value.find(';', from) == std::string_view::npos;
            } else if (reference_ && std::memchr(value.data(), ';', value.size())) {
                reference_ = false;
            }
            if (!q) return end;
            state_ = tag;
            last_ = quote_;
            return stop + 1;
        }
        case comment:
        case cdata: {
            // A comment ends at "-->", a CDATA section at "]]>": from one '>' to the next, the marks
            // just before each counted (with those before `at`, when all are).
            const char mark = state_ == comment ? '-' : ']';
            auto marks_before = [&](std::size_t stop) {
                std::size_t k = stop;
                while (k > at && data[k - 1] == mark) --k;
                return k == at ? std::min<std::size_t>(count_ + (stop - at), 2) : std::min<std::size_t>(stop - k, 2);
            };
            while (at < end) {
                const void* gt = std::memchr(base + at, '>', end - at);
                if (!gt) break;
                const auto stop = static_cast<std::size_t>(static_cast<const char*>(gt) - base);
                if (marks_before(stop) >= 2) {
                    state_ = text;
                    return stop + 1;
                }
                count_ = 0;
                at = stop + 1;
            }
            count_ = static_cast<unsigned>(marks_before(end));
            return end;
        }
        case instruction:
            // Past the declaration, from one '>' to the next: it ends at "?>".
            while (!declaration_ && at < end) {
                const void* gt = std::memchr(base + at, '>', end - at);
                if (!gt) {
                    count_ = data[end - 1] == '?' ? 1 : 0;
                    return end;
                }
                const auto stop = static_cast<std::size_t>(static_cast<const char*>(gt) - base);
                if (stop > at ? data[stop - 1] == '?' : count_ == 1) {
                    state_ = text;
                    return stop + 1;
                }
                count_ = 0;
                at = stop + 1;
            }
            for (; at < end; ++at) {
                const char c = data[at];
                if (declaration_) {
                    if (opener_.size() > 1024) {
                        state_ = off;
                        return end;
                    }
                    opener_ += c;
                }
                if (c == '>' && count_ == 1) {
                    state_ = declaration_ && !ascii_compatible(opener_) ? off : text;
                    return at + 1;
                }
                count_ = c == '?' ? 1 : 0;
            }
            return end;
        case off:
            return end;
    }
    return end;
}

bool Markup::ascii_compatible(std::string_view text) {
    const std::optional<std::string> name = declared_encoding(text);
    if (!name) return true;
    for (std::string_view known :
         {"utf-8", "utf8", "us-ascii", "ascii", "iso-8859-", "latin-1", "latin1", "windows-125", "cp125"}) {
        if (name->starts_with(known)) return true;
    }
    return false;
}

}  // namespace korvel::xml::detail
