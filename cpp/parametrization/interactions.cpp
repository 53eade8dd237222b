// cpp/parametrization/interactions.cpp — `Interaction`, the view interaction that a button starts,
// and `MapSelectInteraction`, the selection of features in a map view.
#include "parametrization.h"

namespace korvel::parametrization {

namespace {

namespace interaction {

// Keeps both values as given. The view is a method name, and nothing here checks that such a
// method exists.
py::object init(const Args& a) {
    auto [self, view, selection] = a.unpack<3>();
    self.attr("_view"_py) = view;
    self.attr("_selection"_py) = selection;
    return {};
}

// Merely backs the abstract property. A concrete class replaces it with a plain `_type` attribute,
// which `serialize_` then reads.
py::object type_(const Args&) { return {}; }

// None and an empty selection both give an "include" of None, so an empty list does not mean that
// nothing can be selected. A selection of ['points'] is written unchanged.
py::object serialize_(const Args& a) {
    py::object selection = a.attr("_selection"_py);
    return rt::record({{"type"_py, a.attr("_type"_py)},
                       {"view"_py, a.attr("_view"_py)},
                       {"include"_py, truthy(selection) ? selection : py::none()}});
}

}  // namespace interaction

namespace map_select_interaction {

// Selection is keyword-only in this class but is handed to the base constructor by position, so
// the order there matters.
py::object init(const Args& a) {
    auto [self, view, selection, min_select, max_select] = a.unpack<5>();
    rt::super(a).attr("__init__"_py)(view, selection);
    // The minimum is checked first because the maximum is measured against it; a valid maximum is
    // therefore at least 1 as well.
    if (rt::lt(min_select, py::int_(1))) rt::raise(PyExc_ValueError, "min_select must be >= 1");
    self.attr("_min_select"_py) = min_select;
    // None means no limit and must be skipped, since Python cannot order None against an integer.
    // With a minimum of 2, a maximum of 2 passes and 1 raises.
    if (!max_select.is_none() && rt::lt(max_select, min_select))
        rt::raise(PyExc_ValueError, "max_select must be >= min_select");
    self.attr("_max_select"_py) = max_select;
    return {};
}

// Extends the base record with the two limits. With default arguments the result has type
// "map_select", the view, include None, min_select 1 and max_select None.
py::object serialize_(const Args& a) {
    py::dict out = rt::merged(rt::super(a).attr("_serialize"_py)(), py::dict());
    out["min_select"_py] = a.attr("_min_select"_py);
    out["max_select"_py] = a.attr("_max_select"_py);
    return out;
}

}  // namespace map_select_interaction

}  // namespace

void declare_interactions(rt::Module& m) {
    using rt::Decorator;
    {
        using namespace interaction;
        auto c = m.class_("Interaction(ABC)");
        c.def("__init__", "self, view: str, selection: Sequence[str] = None", init,
              {.doc = "\n"
                      "        :param view: method name of the view to be interacted with.\n"
                      "        :param selection: only features/objects within selected interaction groups can be "
                      "interacted with. Interaction\n"
                      "            groups can be created on the view result (e.g. :class:`MapResult`) using "
                      "'interaction_groups'. None, to\n"
                      "            enable interaction with all features/objects with 'identifier' assigned, ignoring "
                      "interaction groups\n"
                      "            (default: None).\n"
                      "        ",
               .decorators = Decorator::abstract});
        // There is no setter, so the base property is read-only.
        c.property("_type", type_, nullptr,
                   {.doc = " Type of interaction, required for frontend. ",
                    .decorators = Decorator::abstract,
                    .returns = "str"});
        // Abstract but with a working body: a subclass must define its own version and can call
        // this one through super, as MapSelectInteraction does.
        c.def("_serialize", "self -> dict", serialize_, {.decorators = Decorator::abstract});
        c.create();
    }
    {
        using namespace map_select_interaction;
        // Overrides all three abstract members, `_type`, `__init__` and `_serialize`; if one were
        // dropped, Python would refuse to create an instance.
        auto c = m.class_("MapSelectInteraction(Interaction)");
        c.attr("_type", py::str("map_select"));
        c.def("__init__",
              "self, view: str, *, selection: Sequence[str] = None, min_select: int = 1, max_select: int = None", init,
              " ::version(v13.2.0)\n"
              "\n"
              "        Interaction for the selection of feature(s) in a map view.\n"
              "\n"
              "        See :class:`Interaction` for parameters.\n"
              "\n"
              "        Additional parameters:\n"
              "\n"
              "        :param min_select: minimum number of features a user must select (>=1).\n"
              "        :param max_select: maximum number of features a user may select. None for no limit (default: "
              "None).\n"
              "\n"
              "        Example:\n"
              "\n"
              "        .. code-block:: python\n"
              "\n"
              "            button = ActionButton('Select points', method='select_points', "
              "interaction=MapSelectInteraction('my_map_view', selection=['points']))\n"
              "        ");
        c.def("_serialize", "self -> dict", serialize_);
        c.create();
    }
}

}  // namespace korvel::parametrization
