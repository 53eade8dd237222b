// cpp/external/dynamo/geometry.cpp — `convert_geometry_to_glb`: a Dynamo geometry file (JSON whose
// values are base64 packed arrays of float32 and uint32) becomes a trimesh scene, exported as
// binary glTF. The packed arrays are unpacked in C++ straight into the numpy arrays trimesh is
// given; Python objects are made only for what trimesh receives.
#include "dynamo.h"

#include "base64/base64.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvel::external::dynamo {

namespace convert_geometry_to_glb {

/// One colour as the file packs it: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
using Packed = std::uint32_t;

/// A decoded packed array: its bytes, decoded here or held by the bytes object base64 gave.
struct PackedArray {
    std::string decoded;
    py::object bytes;  ///< when set, the bytes in place of `decoded`

    std::string_view view() const {
        if (!bytes) return decoded;
        return std::string_view(PyBytes_AS_STRING(bytes.ptr()),
                                static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    }
    std::size_t elements() const { return view().size() / 4; }
    float f(std::size_t i) const {
        float v;
        std::memcpy(&v, view().data() + 4 * i, 4);
        return v;
    }
    std::uint32_t u(std::size_t i) const {
        std::uint32_t v;
        std::memcpy(&v, view().data() + 4 * i, 4);
        return v;
    }
};

/// Decodes ASCII base64 text as base64.b64decode does at its defaults, replacing `out`. False
/// for text the decoder refuses: the caller lets the standard decoder raise its own error.
/// A large text is decoded without the GIL: the caller holds the object the text belongs to.
bool decode_base64(std::string_view text, std::string& out) {
    out.clear();
    std::size_t data_characters = 0;
    return rt::without_gil(text.size(), [&] {
        return codec::Base64Decoder::decode(text, out, data_characters) == codec::Base64Decoder::Status::ok;
    });
}

/// What a call shares with its steps: the module names it uses and the scene.
struct Conversion {
    const rt::Args& a;
    py::object np, trimesh, scene, add_geometry;
};

/// One member of a geometry entry scanned in place: its key and the text of its string value.
struct Member {
    std::string_view key;
    std::string_view value;
};

/// One geometry entry: a dict of the parsed document, or the members of one scanned in place.
struct Entry {
    py::handle dict;
    const std::vector<Member>* members = nullptr;
};

/// A node record scanned in place.
struct Record {
    std::optional<std::string_view> id;
    std::optional<std::vector<std::vector<Member>>> entries;
};

/// Reads a geometry document in place when it is plainly written: ASCII, no escape in any
/// string, every value of a geometry entry and every `Id` a string, numbers as JSON writes them.
/// Anything else is left to the interpreter's JSON reader (scan() is false), which then gives
/// the same document or its own error; so this reader never has to report one.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    /// Cursor at the start; on success the records in document order and the cursor at the end.
    bool scan(std::vector<Record>& records) {
        ws();
        if (!take('[')) return false;
        ws();
        if (take(']')) return finish();
        for (;;) {
            Record& record = records.emplace_back();
            if (!scan_record(record)) return false;
            ws();
            if (take(']')) return finish();
            if (!take(',')) return false;
            ws();
        }
    }

private:
    bool finish() {
        ws();
        return i_ == s_.size();
    }
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool take(char ch) {
        if (i_ < s_.size() && s_[i_] == ch) {
            ++i_;
            return true;
        }
        return false;
    }
    /// Cursor on the opening quote; after the closing one. `out`: the characters between.
    bool string(std::string_view& out) {
        if (!take('"')) return false;
        const std::size_t start = i_;
        for (; i_ < s_.size(); ++i_) {
            const auto ch = static_cast<unsigned char>(s_[i_]);
            if (ch == '"') {
                out = s_.substr(start, i_ - start);
                ++i_;
                return true;
            }
            if (ch == '\\' || ch < 0x20 || ch >= 0x80) return false;
        }
        return false;
    }
    /// `key: ` of an object member; cursor after the colon and blanks.
    bool key(std::string_view& out) {
        if (!string(out)) return false;
        ws();
        if (!take(':')) return false;
        ws();
        return true;
    }
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    bool digits() {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }
    bool number() {
        take('-');
        if (take('0')) {
            if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return false;
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }
    /// Any value, not kept; nesting deeper than the interpreter would take goes to it.
    bool skip(int depth) {
        if (depth > 64 || i_ >= s_.size()) return false;
        std::string_view ignored;
        switch (s_[i_]) {
            case '"':
                return string(ignored);
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            case '[':
            case '{': {
                const bool object = s_[i_] == '{';
                const char close = object ? '}' : ']';
                ++i_;
                ws();
                if (take(close)) return true;
                for (;;) {
                    if (object && !key(ignored)) return false;
                    if (!skip(depth + 1)) return false;
                    ws();
                    if (take(close)) return true;
                    if (!take(',')) return false;
                    ws();
                }
            }
            default:
                return number();
        }
    }
    bool scan_entry(std::vector<Member>& members) {
        if (!take('{')) return false;
        ws();
        if (take('}')) return true;
        for (;;) {
            Member& member = members.emplace_back();
            if (!key(member.key) || !string(member.value)) return false;
            ws();
            if (take('}')) return true;
            if (!take(',')) return false;
            ws();
        }
    }
    bool scan_entries(std::vector<std::vector<Member>>& entries) {
        if (!take('[')) return false;
        ws();
        if (take(']')) return true;
        for (;;) {
            if (!scan_entry(entries.emplace_back())) return false;
            ws();
            if (take(']')) return true;
            if (!take(',')) return false;
            ws();
        }
    }
    bool scan_record(Record& record) {
        if (!take('{')) return false;
        ws();
        if (take('}')) return true;
        for (;;) {
            std::string_view name;
            if (!key(name)) return false;
            // A repeated key keeps its last value, as the interpreter's reader does.
            if (name == "Id") {
                if (!string(record.id.emplace())) return false;
            } else if (name == "GeometryEntries") {
                if (!scan_entries(record.entries.emplace())) return false;
            } else if (!skip(1)) {
                return false;
            }
            ws();
            if (take('}')) return true;
            if (!take(',')) return false;
            ws();
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

/// struct.unpack's error for an element cut short.
[[noreturn]] void raise_partial_element(const Conversion& c) {
    rt::raise(rt::getattr(c.a.global("struct"_py), "error"_py), "unpack requires a buffer of 4 bytes"_py);
}

/// The packed array under `key` of `entry`: base64 as the standard decoder reads it, then a
/// whole number of 4-byte elements (struct's own error otherwise).
PackedArray unpack(const Conversion& c, const Entry& entry, py::handle key) {
    PackedArray out;
    py::object value;
    if (entry.members) {
        const std::string_view name(PyUnicode_AsUTF8(key.ptr()));
        const Member* found = nullptr;
        for (const Member& m : *entry.members) {
            if (m.key == name) found = &m;  // the last of a repeated key
        }
        if (!found) {
            PyErr_SetObject(PyExc_KeyError, key.ptr());
            throw py::error_already_set();
        }
        if (decode_base64(found->value, out.decoded)) {
            if (out.view().size() % 4 != 0) raise_partial_element(c);
            return out;
        }
        value = py::str(found->value.data(), found->value.size());
    } else {
        value = rt::getitem(entry.dict, key);
    }
    // The text of a JSON string: decoded here. Anything else, or text the decoder refuses, goes
    // to the standard decoder, which gives its result or raises its own error.
    bool decoded = false;
    if (PyUnicode_CheckExact(value.ptr()) && PyUnicode_IS_ASCII(value.ptr())) {
        const std::string_view text(static_cast<const char*>(PyUnicode_DATA(value.ptr())),
                                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(value.ptr())));
        decoded = decode_base64(text, out.decoded);
    }
    if (!decoded) {
        py::object bytes = rt::getattr(c.a.global("base64"_py), "b64decode"_py)(value);
        if (!PyBytes_Check(bytes.ptr())) rt::raise(PyExc_TypeError, "base64 decoding gave no bytes"_py);
        out.bytes = std::move(bytes);
    }
    if (out.view().size() % 4 != 0) raise_partial_element(c);
    return out;
}

/// A new numpy array of `rows` x `columns` of `dtype`, filled by `fill(T*, check)` row by row
/// (`check()` after each), without the GIL when large: the array is new, and no one else has it yet.
template <class T, class Fill>
py::object new_array(const Conversion& c, std::size_t rows, std::size_t columns, py::handle dtype, Fill fill) {
    py::object array = rt::call(rt::getattr(c.np, "empty"_py))(py::make_tuple(rows, columns), rt::kw<"dtype">(dtype));
    {
        const rt::Buffer view(array, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS);
        auto* out = static_cast<T*>(view.data());
        rt::without_gil_checking(rows * columns * sizeof(T), [&](rt::Checkpoint& check) { fill(out, check); });
    }
    return array;
}

/// The vertices [x, y, z] of the elements `index[0..n)` of `floats` (a float32 triple each), as
/// float64: a float dropped at the end of a partial triple is never indexed.
template <class Index>
py::object vertex_array(const Conversion& c, const PackedArray& floats, std::size_t n, Index index) {
    return new_array<double>(c, n, 3, "float64"_py, [&](double* out, rt::Checkpoint& check) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t v = index(i);
            out[3 * i] = floats.f(3 * v);
            out[3 * i + 1] = floats.f(3 * v + 1);
            out[3 * i + 2] = floats.f(3 * v + 2);
            check();
        }
    });
}

py::object color_tuple(Packed color) {
    return py::make_tuple(color & 0xff, (color >> 8) & 0xff, (color >> 16) & 0xff, color >> 24);
}

/// The decoded colours as a list of (red, green, blue, alpha) tuples.
py::list color_list(const PackedArray& colors) {
    std::vector<py::object> out;
    out.reserve(colors.elements());
    for (std::size_t i = 0; i < colors.elements(); ++i) {
        if ((i & 1023) == 1023) rt::check_signals();
        out.push_back(color_tuple(colors.u(i)));
    }
    return rt::list_of(std::move(out));
}

/// The triangles of an entry: one sub-mesh per distinct face colour, each with a double-sided
/// material of that colour.
void add_mesh(const Conversion& c, const Entry& entry) {
    PackedArray vertices = unpack(c, entry, "TriangleVertices"_py);
    const std::size_t vertex_count = vertices.elements() / 3;
    if (vertex_count == 0) return;
    PackedArray normals = unpack(c, entry, "TriangleNormals"_py);
    PackedArray colors = unpack(c, entry, "TriangleVertexColors"_py);
    const std::size_t face_count = vertex_count / 3;
    // One or two leftover vertices form no triangle; an entry without a triangle adds nothing.
    if (face_count == 0) return;
    py::object visual_module = rt::getattr(c.trimesh, "visual"_py);
    if (colors.elements() < 3 * face_count) {
        // Too few colours: trimesh's own face colouring reports it.
        std::vector<py::object> faces;
        faces.reserve(face_count);
        for (std::size_t k = 0; k < face_count; ++k) {
            if ((k & 1023) == 1023) rt::check_signals();
            faces.push_back(py::make_tuple(3 * k, 3 * k + 1, 3 * k + 2));
        }
        py::object to_faces = rt::getattr(rt::getattr(visual_module, "color"_py), "vertex_to_face_color"_py);
        py::list vertex_colors = color_list(colors);
        py::object face_array = rt::getattr(c.np, "array"_py)(rt::list_of(std::move(faces)));
        to_faces(vertex_colors, face_array);
        rt::raise(PyExc_IndexError, "too few vertex colors for the triangles"_py);
    }
    // A face takes the mean of its corners' colours, truncated: trimesh's vertex_to_face_color.
    // The faces of each colour, ascending; the colours in order of first appearance. Plain data:
    // without the GIL when large.
    std::unordered_map<Packed, std::vector<std::size_t>> groups;
    std::vector<Packed> first_seen;
    rt::without_gil_checking(12 * face_count, [&](rt::Checkpoint& check) {
        for (std::size_t k = 0; k < face_count; ++k) {
            Packed packed = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const std::uint32_t sum = ((colors.u(3 * k) >> shift) & 0xff) +
                                          ((colors.u(3 * k + 1) >> shift) & 0xff) +
                                          ((colors.u(3 * k + 2) >> shift) & 0xff);
                packed |= (sum / 3) << shift;
            }
            auto [it, added] = groups.try_emplace(packed);
            it->second.push_back(k);
            if (added) first_seen.push_back(packed);
            check();
        }
    });
    // A set filled with the distinct colours in first-seen order is the set of all faces'
    // colours, table layout included: its iteration order is the interpreter's.
    py::object distinct = py::reinterpret_steal<py::object>(PySet_New(nullptr));
    if (!distinct) throw py::error_already_set();
    for (std::size_t k = 0; k < first_seen.size(); ++k) {
        if ((k & 1023) == 1023) rt::check_signals();
        if (PySet_Add(distinct.ptr(), color_tuple(first_seen[k]).ptr()) < 0) throw py::error_already_set();
    }
    if (normals.elements() / 3 < 3 * face_count) {
        rt::raise(PyExc_IndexError, "list index out of range"_py);
    }
    py::object pbr = rt::getattr(rt::getattr(visual_module, "material"_py), "PBRMaterial"_py);
    py::object texture_visuals = rt::getattr(visual_module, "TextureVisuals"_py);
    py::object mesh_type = rt::getattr(c.trimesh, "Trimesh"_py);
    py::object zeros = rt::getattr(c.np, "zeros"_py);
    for (py::handle color : py::iter(distinct)) {
        auto channels = rt::unpack<4>(color);
        Packed packed = 0;
        for (int i = 0; i < 4; ++i) packed |= static_cast<Packed>(rt::index(channels[i])) << (8 * i);
        const std::vector<std::size_t>& faces = groups.at(packed);
        const std::size_t n = 3 * faces.size();
        auto corner = [&](std::size_t i) { return 3 * faces[i / 3] + i % 3; };
        py::object mesh_vertices = vertex_array(c, vertices, n, corner);
        py::object mesh_normals = vertex_array(c, normals, n, corner);
        py::object mesh_faces =
            new_array<std::int64_t>(c, faces.size(), 3, "int64"_py, [&](std::int64_t* out, rt::Checkpoint& check) {
                for (std::size_t i = 0; i < n; ++i) {
                    out[i] = static_cast<std::int64_t>(i);
                    if (i % 3 == 2) check();
                }
            });
        const unsigned alpha = packed >> 24;
        std::vector<py::object> fractions;
        for (int i = 0; i < 4; ++i) fractions.push_back(py::float_(((packed >> (8 * i)) & 0xff) / 255.0));
        py::list factor = rt::list_of(std::move(fractions));
        py::object material = rt::call(pbr)(rt::kw<"alphaMode">(alpha < 255 ? "BLEND"_py : "OPAQUE"_py),
                                            rt::kw<"doubleSided">(py::bool_(true)), rt::kw<"baseColorFactor">(factor));
        py::object visual = rt::call(texture_visuals)(rt::kw<"material">(material));
        rt::setattr(visual, "uv"_py, zeros(py::make_tuple(n, 2)));
        c.add_geometry(rt::call(mesh_type)(rt::kw<"vertices">(mesh_vertices), rt::kw<"faces">(mesh_faces),
                                           rt::kw<"vertex_normals">(mesh_normals), rt::kw<"visual">(visual)));
    }
}

/// The line strips of an entry: one path over all its vertices, one line per non-empty strip,
/// coloured by the strip's first vertex; no path when no strip has a vertex.
void add_path(const Conversion& c, const Entry& entry) {
    PackedArray vertices = unpack(c, entry, "LineStripVertices"_py);
    const std::size_t vertex_count = vertices.elements() / 3;
    if (vertex_count == 0) return;
    PackedArray colors = unpack(c, entry, "LineStripColors"_py);
    PackedArray counts = unpack(c, entry, "LineStripCounts"_py);
    py::object path_module = rt::getattr(c.trimesh, "path"_py);
    py::object line = rt::getattr(rt::getattr(path_module, "entities"_py), "Line"_py);
    py::object arange = rt::getattr(c.np, "arange"_py);
    py::list entities, line_colors;
    std::uint64_t vertex_index = 0;
    for (std::size_t i = 0; i < counts.elements(); ++i) {
        rt::check_signals();
        const std::uint32_t count = counts.u(i);
        if (count == 0) continue;
        entities.append(rt::call(line)(rt::kw<"points">(arange(vertex_index, vertex_index + count))));
        if (vertex_index >= colors.elements()) rt::raise(PyExc_IndexError, "list index out of range"_py);
        line_colors.append(color_tuple(colors.u(vertex_index)));
        vertex_index += count;
    }
    // trimesh cannot hold a path without lines (its bounds need one): strips without vertices
    // add nothing to the view.
    if (entities.empty()) return;
    py::object points = vertex_array(c, vertices, vertex_count, [](std::size_t i) { return i; });
    c.add_geometry(rt::call(rt::getattr(path_module, "Path3D"_py))(
        rt::kw<"entities">(entities), rt::kw<"vertices">(points), rt::kw<"colors">(line_colors)));
}

/// The points of an entry: one point cloud, coloured per point.
void add_points(const Conversion& c, const Entry& entry) {
    PackedArray vertices = unpack(c, entry, "PointVertices"_py);
    const std::size_t vertex_count = vertices.elements() / 3;
    if (vertex_count == 0) return;
    PackedArray colors = unpack(c, entry, "PointVertexColors"_py);
    py::object points = vertex_array(c, vertices, vertex_count, [](std::size_t i) { return i; });
    py::object point_colors;
    if (colors.elements() == vertex_count) {
        point_colors =
            new_array<std::int64_t>(c, vertex_count, 4, "int64"_py, [&](std::int64_t* out, rt::Checkpoint& check) {
                for (std::size_t i = 0; i < vertex_count; ++i) {
                    const Packed p = colors.u(i);
                    for (int k = 0; k < 4; ++k) out[4 * i + k] = (p >> (8 * k)) & 0xff;
                    check();
                }
            });
    } else {
        // A mismatch is trimesh's to report, given the colours as a plain list.
        point_colors = color_list(colors);
    }
    py::object cloud = rt::getattr(rt::getattr(c.trimesh, "points"_py), "PointCloud"_py);
    c.add_geometry(rt::call(cloud)(rt::kw<"vertices">(points), rt::kw<"colors">(point_colors)));
}

/// Writes `content` into the new file `file`: an error of the write is raised even when the
/// file's context manager would swallow it.
void write_file(py::handle file, py::handle content) {
    rt::Context block(rt::getattr(file, "open_binary"_py)());
    try {
        rt::getattr(block.value(), "write"_py)(content);
    } catch (py::error_already_set& e) {
        py::object error = e.value();
        e.restore();
        if (block.exit_with_error()) rt::raise(error);
        throw py::error_already_set();
    }
    block.exit();
}

py::object body(const rt::Args& a) {
    auto [file, filter] = a.unpack<2>();
    py::object logger = a.global("trimesh_logger"_py);
    py::object was_disabled = rt::getattr(logger, "disabled"_py);
    rt::setattr(logger, "disabled"_py, py::bool_(true));
    try {
        Conversion c{a, a.global("np"_py), a.global("trimesh"_py), {}, {}};
        c.scene = rt::getattr(c.trimesh, "Scene"_py)();
        c.add_geometry = rt::getattr(c.scene, "add_geometry"_py);
        py::object content = rt::getattr(file, "getvalue_binary"_py)();
        // A plainly written document is read in place, without the GIL when large (the bytes are
        // immutable and held here); any other goes to the interpreter's reader.
        std::vector<Record> records;
        const bool scanned = PyBytes_CheckExact(content.ptr()) && [&] {
            const std::string_view text(PyBytes_AS_STRING(content.ptr()),
                                        static_cast<std::size_t>(PyBytes_GET_SIZE(content.ptr())));
            return rt::without_gil(text.size(), [&] { return Scanner(text).scan(records); });
        }();
        py::object data;
        if (!scanned) data = rt::getattr(a.global("json"_py), "loads"_py)(content);
        py::object keep;
        if (!filter.is_none()) keep = py::reinterpret_steal<py::object>(PySet_New(filter.ptr()));
        if (!filter.is_none() && !keep) throw py::error_already_set();
        const bool filtered = keep && PySet_GET_SIZE(keep.ptr()) > 0;
        auto add_entry = [&](const Entry& entry) {
            add_mesh(c, entry);
            add_path(c, entry);
            add_points(c, entry);
        };
        if (scanned) {
            for (const Record& record : records) {
                rt::check_signals();
                if (filtered) {
                    if (!record.id) {
                        PyErr_SetObject(PyExc_KeyError, "Id"_py.ptr());
                        throw py::error_already_set();
                    }
                    std::string id;
                    for (char ch : *record.id) {
                        if (ch != '-') id.push_back(ch);
                    }
                    if (!rt::contains(keep, py::str(id))) continue;
                }
                if (!record.entries) {
                    PyErr_SetObject(PyExc_KeyError, "GeometryEntries"_py.ptr());
                    throw py::error_already_set();
                }
                for (const std::vector<Member>& members : *record.entries) add_entry(Entry{{}, &members});
            }
        } else {
            for (py::handle record : py::iter(data)) {
                rt::check_signals();
                if (filtered) {
                    py::object id = rt::getattr(rt::getitem(record, "Id"_py), "replace"_py)("-"_py, ""_py);
                    if (!rt::contains(keep, id)) continue;
                }
                for (py::handle entry : py::iter(rt::getitem(record, "GeometryEntries"_py))) add_entry(Entry{entry});
            }
        }
        py::object out = a.global("File"_py)();
        py::object export_glb =
            rt::getattr(rt::getattr(rt::getattr(c.trimesh, "exchange"_py), "gltf"_py), "export_glb"_py);
        py::object glb = export_glb(c.scene);
        write_file(out, glb);
        rt::setattr(logger, "disabled"_py, was_disabled);
        return out;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Off the indicator while the logger is put back (pybind11 may throw with it set).
        rt::PendingError error;
        error.take_current();
        if (PyObject_SetAttr(logger.ptr(), "disabled"_py.ptr(), was_disabled.ptr()) < 0) PyErr_Clear();
        error.raise();
    }
}

}  // namespace convert_geometry_to_glb

void declare_convert_geometry_to_glb(rt::Module& m) {
    m.def("convert_geometry_to_glb", "file: File, filter: List[str] = None -> File", convert_geometry_to_glb::body,
          "\n"
          "    Convert a Dynamo geometry file (.json) to a GLB file, which can directly be used in a\n"
          "    `GeometryResult`.\n"
          "\n"
          "    Filter specific geometric objects by id, obtained by calling :meth:`DynamoFile.get_node_id`.\n"
          "\n"
          "    Example usage:\n"
          "\n"
          "    .. code-block:: python\n"
          "\n"
          "        # Get the node id of the geometry node named \"Sphere\"\n"
          "        input_file = DynamoFile(file)\n"
          "        sphere_id = input_file.get_node_id(\"Sphere\")\n"
          "\n"
          "        # Collect the geometry file\n"
          "        geometry_file = analysis.get_output_file(filename='geometry.json', as_file=True)\n"
          "\n"
          "        # Convert the geometry file to GLB, keeping only the sphere\n"
          "        glb_file = convert_geometry_to_glb(geometry_file, filter=[sphere_id])\n"
          "\n"
          "    :param file: Dynamo geometry file (.json).\n"
          "    :param filter: Filter geometric objects by id (default: include all).\n"
          "    ");
}

}  // namespace korvel::external::dynamo
