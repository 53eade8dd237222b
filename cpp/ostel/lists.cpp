// cpp/ostel/lists.cpp — the lazy paged lists `EntityList`, `EntityRevisionList`, `EntityTypeList`
// and `WorkspaceList`: read-only lists whose length, items and iteration are fresh page reads of
// the client; they keep no page themselves.
#include "ostel.h"

namespace korvel::ostel {

namespace {

/// The extra keywords a list hands to its `_resolve` for one kind of read.
enum class Read { length, item };
using Extra = py::dict (*)(const Args& a, Read read);

/// `len(list)`: the count of a page of one at offset 0.
py::object length(const Args& a, Extra extra) {
    // The first value of a page is the count of the whole list, not of the page, so the smallest
    // page is enough. The extra keywords must select the same elements as the item reads do, or
    // negative indexes would land on the wrong element.
    py::object page = rt::call_method(a.self(), "_resolve"_py)(rt::kw<"limit">(1), rt::kw<"offset">(0),
                                                               rt::kwargs(extra(a, Read::length)));
    auto [count, items] = rt::unpack<2>(page);
    return count;
}

/// `list[index]`, with negative indexes counted from the end.
py::object item(const Args& a, Extra extra) {
    auto [self, index] = a.unpack<2>();
    // Slices and other non-integers are refused here. A bool passes, being a subclass of int in
    // Python, so True reads the element at index 1.
    if (!rt::isinstance(index, py::handle(reinterpret_cast<PyObject*>(&PyLong_Type)))) {
        rt::raise(PyExc_TypeError,
                  rt::cat("list indices must be integers, not ", py::type::handle_of(index).attr("__name__"_py)));
    }
    // The position stays a Python integer, so an index of any size is added and compared without
    // overflow.
    py::object position = py::reinterpret_borrow<py::object>(index);
    if (rt::lt(position, py::int_(0))) {
        // A negative index costs an extra read for the count. With 5 elements, -1 becomes 4, while
        // -6 becomes -1 and raises before a page is requested for it.
        position = position + length(a, extra);
        if (rt::lt(position, py::int_(0))) rt::raise(PyExc_IndexError, "list index out of range");
    }
    // The position serves as the offset of a page of one, so the wanted element, if there is one,
    // is the first item of that page.
    py::object page = rt::call_method(self, "_resolve"_py)(rt::kw<"limit">(1), rt::kw<"offset">(position),
                                                           rt::kwargs(extra(a, Read::item)));
    auto [count, items] = rt::unpack<2>(page);
    // The count comes from the same read as the item, so the test also holds when the list has
    // shrunk since the length was taken. With 5 elements, index 5 raises here; without the test,
    // taking the first item of an empty page would fail instead.
    if (rt::ge(position, count)) rt::raise(PyExc_IndexError, "list index out of range");
    return rt::getitem(items, py::int_(0));
}

/// `iter(list)`: every element, page by page, as consumed.
py::object iterate(const Args& a, Extra extra) {
    // The pager gets the bound `_resolve` and calls it with the keywords of an item read. Going
    // through the attribute means that an override in a subclass is used for iteration as well.
    py::object paginate = a.global("_iter_paginated_response"_py);
    py::object resolve = a.attr("_resolve"_py);
    return rt::call(paginate)(resolve, rt::kwargs(extra(a, Read::item)));
}

namespace entity_list {

// `_resolve` of this list declares `include_params` without a default, so both kinds of read must
// supply it. Items and iteration use the choice stored by the constructor.
py::dict extra(const Args& a, Read read) {
    py::dict kwargs;
    // A count never needs the parameters.
    kwargs["include_params"_py] = read == Read::length ? py::bool_(false) : a.attr("_include_params"_py);
    return kwargs;
}

py::object init(const Args& a) {
    auto [self, api, workspace_id, relation, origin, entity_type_names, include_params, privileged] = a.unpack<8>();
    const bool without_origin = rt::eq(relation, "root"_py) || rt::eq(relation, "types"_py);
    // Comparing the two flags accepts only matching pairs. The relation "children" with no origin
    // gives false against true and raises; "root" with an origin gives true against false and
    // raises too. `resolve_` depends on this when it reads the origin's id without a check.
    if (without_origin != origin.is_none()) {
        rt::raise(PyExc_TypeError, "Invalid combination: origin is None if and only if relation == 'root' | 'types'");
    }
    // Both None and an empty list are refused, because `resolve_` takes the first name of the list
    // for this relation.
    if (rt::eq(relation, "types"_py) && !truthy(entity_type_names)) {
        rt::raise(PyExc_TypeError, "Invalid combination: entity_type_names must be set if relation == 'types'");
    }
    // The constructor only stores its arguments and sends no request. An unknown relation that
    // comes with an origin also gets this far and is reported by the first read.
    self.attr("_api"_py) = api;
    self.attr("_workspace_id"_py) = workspace_id;
    self.attr("_relation"_py) = relation;
    self.attr("_origin"_py) = origin;
    self.attr("_include_params"_py) = include_params;
    self.attr("_entity_type_names"_py) = entity_type_names;
    self.attr("_privileged"_py) = privileged;
    return {};
}

// The three functions bind the shared helpers to this namespace's `extra`, which is the only thing
// that differs between the lists at this level.
py::object len(const Args& a) { return length(a, extra); }
py::object getitem(const Args& a) { return item(a, extra); }
py::object iter(const Args& a) { return iterate(a, extra); }

// One page read: the relation picks the client request, the page's records are wrapped as
// entities, and the result is the pair of count and items that `length` and `item` unpack.
py::object resolve_(const Args& a) {
    auto [self, include_params, limit, offset] = a.unpack<4>();
    py::object api = a.attr("_api"_py);
    py::object workspace_id = a.attr("_workspace_id"_py);
    py::object relation = a.attr("_relation"_py);
    py::object names = a.attr("_entity_type_names"_py);
    py::object privileged = a.attr("_privileged"_py);
    py::object page;
    // Children and siblings take the same arguments, so only the name of the request differs. The
    // constructor guarantees an origin for both relations.
    if (rt::eq(relation, "children"_py) || rt::eq(relation, "siblings"_py)) {
        py::handle request =
            rt::eq(relation, "children"_py) ? "_request_children_entities"_py : "_request_sibling_entities"_py;
        py::object entity_id = a.attr("_origin"_py).attr("id"_py);
        page = rt::call_method(api, request)(rt::kw<"workspace_id">(workspace_id), rt::kw<"entity_id">(entity_id),
                                             rt::kw<"entity_type_names">(names),
                                             rt::kw<"include_params">(include_params), rt::kw<"privileged">(privileged),
                                             rt::kw<"limit">(limit), rt::kw<"offset">(offset));
    } else if (rt::eq(relation, "root"_py)) {
        // The root request needs no entity id, since this relation has no origin, but it still
        // takes the type names.
        page = rt::call_method(api, "_request_root_entities"_py)(
            rt::kw<"workspace_id">(workspace_id), rt::kw<"entity_type_names">(names),
            rt::kw<"include_params">(include_params), rt::kw<"privileged">(privileged), rt::kw<"limit">(limit),
            rt::kw<"offset">(offset));
    } else if (rt::eq(relation, "types"_py)) {
        // This request works with a type id, so the first name is translated on each page read;
        // the constructor ensures that there is a first name. The names themselves are not passed
        // on.
        py::object type_id = api.attr("_request_entity_type_id"_py)(workspace_id, rt::getitem(names, py::int_(0)));
        page = rt::call_method(api, "_request_entities_by_type"_py)(
            rt::kw<"workspace_id">(workspace_id), rt::kw<"entity_type_id">(type_id),
            rt::kw<"include_params">(include_params), rt::kw<"privileged">(privileged), rt::kw<"limit">(limit),
            rt::kw<"offset">(offset));
    } else {
        // Reached only when the relation is none of the four handled above, as the constructor
        // does not check the value itself.
        rt::raise(py::handle(PyExc_NotImplementedError));
    }
    // The count is handed on untouched while the records are replaced one for one, so the offsets
    // used by `item` keep their meaning.
    auto [count, records] = rt::unpack<2>(page);
    // The workspace id is given to every entity separately, taken from the list that produced it.
    py::object from_resolved = a.global("Entity"_py).attr("_from_resolved"_py);
    py::list entities;
    for (py::handle record : records)
        entities.append(rt::call(from_resolved)(record, rt::kw<"workspace_id">(workspace_id)));
    return py::make_tuple(count, entities);
}

}  // namespace entity_list

namespace entity_revision_list {

// Revisions are read with their parameters for items and iteration, and without them for the
// length. Unlike in `EntityList`, the caller has no setting for this.
py::dict extra(const Args&, Read read) {
    py::dict kwargs;
    kwargs["include_params"_py] = py::bool_(read == Read::item);
    return kwargs;
}

py::object init(const Args& a) {
    auto [self, api, entity, privileged] = a.unpack<4>();
    self.attr("_api"_py) = api;
    self.attr("_entity"_py) = entity;
    self.attr("_privileged"_py) = privileged;
    return {};
}

py::object len(const Args& a) { return length(a, extra); }
py::object getitem(const Args& a) { return item(a, extra); }
py::object iter(const Args& a) { return iterate(a, extra); }

py::object resolve_(const Args& a) {
    auto [self, limit, offset, kwargs] = a.unpack<4>();
    // The shared helpers always send this keyword; the default of True serves a direct call to
    // `_resolve` that leaves it out.
    py::object include_params = kwargs.attr("get"_py)("include_params"_py, py::bool_(true));
    py::object entity = a.attr("_entity"_py);
    py::object entity_id = entity.attr("id"_py);
    // The workspace comes from the entity, so the list stores none of its own. The client's answer
    // is returned as it is and must therefore already be a pair of count and items.
    return rt::call_method(a.attr("_api"_py), "_request_entity_revisions"_py)(
        rt::kw<"workspace_id">(entity.attr("_workspace_id"_py)), rt::kw<"entity_id">(entity_id),
        rt::kw<"include_params">(include_params), rt::kw<"privileged">(a.attr("_privileged"_py)),
        rt::kw<"limit">(limit), rt::kw<"offset">(offset));
}

}  // namespace entity_revision_list

namespace entity_type_list {

// `_resolve` of this list accepts only `limit` and `offset` and has no catch-all, so a keyword
// added here would make every read fail with a TypeError.
py::dict extra(const Args&, Read) { return py::dict(); }

py::object init(const Args& a) {
    auto [self, api, workspace_id] = a.unpack<3>();
    self.attr("_api"_py) = api;
    self.attr("_workspace_id"_py) = workspace_id;
    return {};
}

py::object len(const Args& a) { return length(a, extra); }
py::object getitem(const Args& a) { return item(a, extra); }
py::object iter(const Args& a) { return iterate(a, extra); }

py::object resolve_(const Args& a) {
    auto [self, limit, offset] = a.unpack<3>();
    // The pair of count and items comes ready from the client and is not converted.
    return rt::call_method(a.attr("_api"_py), "_request_entity_types"_py)(
        rt::kw<"workspace_id">(a.attr("_workspace_id"_py)), rt::kw<"limit">(limit), rt::kw<"offset">(offset));
}

}  // namespace entity_type_list

namespace workspace_list {

// The filters go into both kinds of read, so the length counts the same workspaces that indexing
// and iteration deliver. The copy keeps the stored dict out of reach of whoever receives the
// keywords.
py::dict extra(const Args& a, Read) { return py::dict(a.attr("_filters"_py)).attr("copy"_py)(); }

py::object init(const Args& a) {
    auto [self, api, app_name, include_archived] = a.unpack<4>();
    self.attr("_api"_py) = api;
    py::dict filters;
    // The keys must be spelled as `resolve_` looks them up. It reads them with `get`, so a
    // mismatch would raise no error and silently fall back to the defaults.
    filters["app_name"_py] = app_name;
    filters["include_archived"_py] = include_archived;
    self.attr("_filters"_py) = filters;
    return {};
}

py::object len(const Args& a) { return length(a, extra); }
py::object getitem(const Args& a) { return item(a, extra); }
py::object iter(const Args& a) { return iterate(a, extra); }

py::object resolve_(const Args& a) {
    auto [self, limit, offset, kwargs] = a.unpack<4>();
    // The defaults matter only when `_resolve` is called directly: archived workspaces are left
    // out, and a missing app name becomes None.
    py::object include_archived = kwargs.attr("get"_py)("include_archived"_py, py::bool_(false));
    py::object app_name = kwargs.attr("get"_py)("app_name"_py);
    return rt::call_method(a.attr("_api"_py), "_request_workspaces"_py)(
        rt::kw<"limit">(limit), rt::kw<"offset">(offset), rt::kw<"include_archived">(include_archived),
        rt::kw<"app_name">(app_name));
}

}  // namespace workspace_list

constexpr const char* len_doc = "Do a paginated request to retrieve the count";
constexpr const char* getitem_doc =
    "Do a paginated request to retrieve with specific limit and offset to retrieve the resource at an index";
constexpr const char* iter_doc = "Create an iterator of a paginated request";

/// The class docstring of a list: the warning, then what it resembles and the list operations.
std::string list_doc(const char* marker, const char* element, const char* example) {
    // The marker is optional: with a null pointer its line is left out, and the text starts with
    // the warning after the first line break. `element` and `example` are used unchecked and must
    // not be null.
    std::string doc = "\n";
    if (marker) doc += std::string("    ") + marker + "\n\n";
    doc += KORVEL_OSTEL_NOT_DIRECT;
    doc += std::string("\n    Object which resembles a list of ") + element + " objects.\n";
    doc +=
        "\n    Most commonly used list operations are supported:\n"
        "\n    .. code-block:: python\n"
        "\n        # indexing\n"
        "        items = " +
        std::string(example) +
        "\n"
        "        items[0]  # first item\n"
        "        items[-1]  # last item\n"
        "\n        # length\n"
        "        len(items)\n"
        "\n        # for loop\n"
        "        for item in items:\n"
        "            ...\n"
        "    ";
    return doc;
}

}  // namespace

// As each list namespace defines the same function names, every class is declared in its own block
// with one using-directive; two in the same scope would make `init` or `len` ambiguous.
void declare_lists(rt::Module& m) {
    {
        using namespace entity_list;
        // The text is held in a named string so that the pointer from `c_str()` stays valid until
        // the end of the block, past the call of `c.create()`.
        std::string doc = list_doc(nullptr, "Entity", "entity.children()");
        auto c = m.class_("EntityList", doc.c_str());
        // The eight parameters, with the keyword-only `privileged` last, reach `init` in this
        // order, which its `unpack<8>` has to follow.
        c.def("__init__",
              "self, api: '_API', workspace_id: int, relation: str, origin: Optional[Entity], "
              "entity_type_names: Optional[List[str]], include_params: bool, *, privileged: bool = False",
              init);
        c.def("__len__", "self -> int", len);
        c.def("__getitem__", "self, index: int -> Entity", getitem);
        c.def("__iter__", "self -> Iterator[Entity]", iter);
        c.def("_resolve", "self, *, include_params: bool, limit: int, offset: int -> Tuple[int, List[Entity]]",
              resolve_);
        c.create();
    }
    {
        using namespace entity_revision_list;
        std::string doc = list_doc(nullptr, "EntityRevision", "entity.revisions()");
        auto c = m.class_("EntityRevisionList", doc.c_str());
        c.def("__init__", "self, api: '_API', entity: Entity, *, privileged: bool = False", init);
        c.def("__len__", "self -> int", len, len_doc);
        c.def("__getitem__", "self, index: int -> EntityRevision", getitem, getitem_doc);
        c.def("__iter__", "self -> Iterator[EntityRevision]", iter, iter_doc);
        // The `**kwargs` dict arrives as the last unpacked value, and that is where `resolve_`
        // finds the `include_params` sent by `extra`.
        c.def("_resolve", "self, *, limit: int, offset: int, **kwargs: Any -> Tuple[int, List[EntityRevision]]",
              resolve_);
        c.create();
    }
    {
        using namespace entity_type_list;
        std::string doc = list_doc("::version(v14.9.0)", "EntityType", "api.get_entity_types()");
        auto c = m.class_("EntityTypeList", doc.c_str());
        c.def("__init__", "self, api: '_API', workspace_id: int", init);
        c.def("__len__", "self -> int", len, len_doc);
        c.def("__getitem__", "self, index: int -> EntityType", getitem, getitem_doc);
        c.def("__iter__", "self -> Iterator[EntityType]", iter, iter_doc);
        c.def("_resolve", "self, *, limit: int, offset: int -> Tuple[int, List[EntityType]]", resolve_);
        c.create();
    }
    {
        using namespace workspace_list;
        std::string doc = list_doc("::version(v14.9.0)", "Workspace", "api.get_workspaces()");
        auto c = m.class_("WorkspaceList", doc.c_str());
        c.def("__init__", "self, api: '_API', app_name: str = None, include_archived: bool = False", init);
        c.def("__len__", "self -> int", len, len_doc);
        c.def("__getitem__", "self, index: int -> Workspace", getitem, getitem_doc);
        c.def("__iter__", "self -> Iterator[Workspace]", iter, iter_doc);
        // Both filters travel through `**kwargs`, so a new filter needs an entry in the
        // constructor's dict and a lookup in `resolve_`, but no change to this signature.
        c.def("_resolve", "self, *, limit: int, offset: int, **kwargs: Any -> Tuple[int, List[Workspace]]", resolve_);
        c.create();
    }
}

}  // namespace korvel::ostel
