// cpp/parametrization/layout_groups.cpp — `Parametrization`, the root of every app form, and the
// layout groups that structure it (`_Group`, `Page`, `Step`, `Tab`, `Section`): the walk that builds
// the editor definition and the walk that evaluates it for one parameter set.
#include "containers.h"

namespace korvel::parametrization {

namespace {

namespace layout_groups {

using namespace containers;

/// `<path>.<key>`, the dotted path of a group's child.
py::object child_path(py::handle path, py::handle key) { return rt::cat(path, ".", key); }

/// The child entries of a container, in assignment order.
std::vector<std::pair<py::object, py::object>> children(py::handle self) {
    // The entries are copied out as owned references before any child is used. The callers then
    // run Python methods on the children, so they walk this vector and not a mapping that such a
    // method could change on the way.
    std::vector<std::pair<py::object, py::object>> out;
    for (py::handle item : rt::items(attrs_of(self).attr("items"_py)())) {
        auto [key, child] = pair(item);
        // A group's own settings, such as _title, _visible or _views, are stored in the same
        // mapping as its children. This filter keeps them out of the walk; without it a title text
        // would be asked for its _generate_entity_type.
        if (!private_key(key)) out.emplace_back(std::move(key), std::move(child));
    }
    return out;
}

/// Refuses a width that is not an int in 20..80; `what` names the owner in the messages.
void check_width(py::handle width, const char* what) {
    // None stands for "no width given" and passes, so callers can store it as it came.
    if (width.is_none()) return;
    // The type has to be int itself, not a subclass. True is an instance of int in Python, but
    // here it raises the TypeError instead of going on to the range check.
    if (Py_TYPE(width.ptr()) != &PyLong_Type)
        rt::raise(PyExc_TypeError, rt::cat(what, " input argument 'width' should be of type 'int'."));
    // Both limits are allowed values: 20 and 80 pass, while 19 and 81 raise.
    if (rt::lt(width, py::int_(20)) || rt::gt(width, py::int_(80)))
        rt::raise(PyExc_ValueError, rt::cat(what, " input argument 'width' should be between 20 and 80."));
}

/// ValueError "The '<setting>' in <type> '<title>' exceeds ..." when `text` is longer than `limit`;
/// the type is read only for the message (a bare `_Group` has none).
void check_group_length(py::handle self, py::handle text, const char* setting, py::handle title, Py_ssize_t limit) {
    // An unset text has no length to check. Anything else is measured with its own length, and a
    // value without one, such as a number, raises the TypeError of that call.
    if (text.is_none()) return;
    // For a str this counts characters, not encoded bytes, so an accented letter counts as one.
    const Py_ssize_t length = PyObject_Length(text.ptr());
    if (length < 0) throw py::error_already_set();
    if (length <= limit) return;
    // The message gives the actual length first and the limit second: a page titled Intro with a
    // description of 201 characters ends in "(201 / 200)". A text of exactly the limit has already
    // returned above.
    rt::raise(PyExc_ValueError,
              rt::cat("The '", setting, "' in ", self.attr("_type"_py), " '", title,
                      "' exceeds the maximum number of characters (", py::int_(length), " / ", py::int_(limit), ")"));
}

namespace parametrization {

// Checks the width before storing it, so a refused value never reaches _width on the instance.
// None is stored like any other accepted value.
py::object init(const Args& a) {
    auto [self, width] = a.unpack<2>();
    check_width(width, "Parametrization");
    rt::setattr(self, "_width"_py, width);
    return {};
}

// Walks the finished definitions depth first: the name of an element is tested before its content
// is entered, and the first match ends the walk with a ValueError. The name is compared as it
// stands in the element, and a section inside a tab carries its whole path there, for example
// tab_1.section_1.
void validate_names(const Args& a, py::handle elements, py::handle blacklist) {
    // A content tree that holds itself ends in RecursionError, not in a C++ stack overflow.
    rt::RecursionGuard guard(" while checking the field names");
    for (py::handle element : elements) {
        // An element without a name yields None here, and None is then looked up in the blacklist
        // like any other value.
        py::object name = element.attr("get"_py)("name"_py);
        if (rt::contains(blacklist, name))
            rt::raise(PyExc_ValueError, rt::cat("Not allowed to use '", name, "' as field name."));
        // A plain field has no content entry, so the empty default list ends the recursion there.
        // Groups put their children under this key, which is how nested elements are reached.
        validate_names(a, element.attr("get"_py)("content"_py, py::list()), blacklist);
    }
}

// The blacklist is read from the module's globals at each call and handed down through the
// recursion, so one check uses the same object at every depth. The instance plays no part in the
// result.
py::object validate_field_name_(const Args& a) {
    auto [self, elements] = a.unpack<2>();
    (void)self;
    validate_names(a, elements, a.global("_PARAMS_BLACKLIST"_py));
    return py::none();
}

/// The declared names of the form's class, in declaration order, without the private ones.
std::vector<py::object> declared(py::handle self) {
    // Only names are gathered here, and they come from the class. The callers fetch each value
    // from the instance with getattr when their walk gets to it, so nothing is read ahead of its
    // turn.
    std::vector<py::object> out;
    for (py::handle name : py::type::handle_of(self).attr("__fields__"_py))
        if (!private_key(name)) out.push_back(py::reinterpret_borrow<py::object>(name));
    return out;
}

// Builds the editor definition of the whole form: each declared child returns its own element,
// named by its attribute name, and groups do the same for their children one level down. The view
// methods and the settings object are passed on unchanged to every child, so a nested section can
// still write to the settings. The name check comes last, as it needs the complete tree.
py::object generate_entity_type_(const Args& a) {
    auto [self, view_methods, settings] = a.unpack<3>();
    rt::UntrackedResults untracked;
    // Taken before the first element is made, so the check at the end can be given everything from
    // here on and not just the last child's part.
    const std::size_t start = untracked.mark();
    py::list out;
    untracked.keep_out(out);
    for (const py::object& name : declared(self)) {
        // A mark for each turn of the loop limits the step below to what this one child's call
        // produced.
        const std::size_t mark = untracked.mark();
        py::object element = untracked.call_method(rt::getattr(self, name), "_generate_entity_type"_py, name,
                                                   rt::kw<"view_methods">(view_methods), rt::kw<"settings">(settings));
        out.append(element);
        keep_out_element(untracked, element, mark);
    }
    // An override of the check gets the list, and all it holds, tracked.
    call_method(untracked, self, "_validate_field_name"_py, {out}, Keywords::none, {}, start);
    // Reached only if the name check did not raise. Whatever that check returns is dropped, so an
    // override can refuse the list by raising or change it in place, but cannot swap it for
    // another.
    return out;
}

// Evaluates the form for one parameter set. Each child returns a mapping with its evaluated
// element under 'parametrization' and the errors of its callbacks under 'callback_exceptions'. The
// elements stay in declaration order, and the errors of all children are joined into one flat
// list, so the returned pair is (elements, errors).
py::object generate_(const Args& a) {
    auto [self, params, entity_id, entity_name, workspace_id] = a.unpack<5>();
    rt::UntrackedResults untracked;
    py::list evaluated, errors;
    untracked.keep_out(evaluated);
    for (const py::object& name : declared(self)) {
        const std::size_t mark = untracked.mark();
        py::object result = call_method(untracked, rt::getattr(self, name), "_generate"_py, {name, params},
                                        Keywords::context, {entity_id, entity_name, workspace_id});
        py::object element = rt::getitem(result, "parametrization"_py);
        evaluated.append(element);
        for (py::handle entry : rt::getitem(result, "callback_exceptions"_py)) {
            // Each error is copied into a new dict, so the entry the child returned is not
            // changed. The source is put in first and the entry laid over it: {'label': 'Tab 1'}
            // becomes {'source': 'parametrization', 'label': 'Tab 1'}, and an entry that has its
            // own source keeps it.
            py::dict copy = rt::record({{"source"_py, "parametrization"_py}});
            if (PyDict_Update(copy.ptr(), entry.ptr()) < 0) throw py::error_already_set();
            errors.append(copy);
        }
        result = py::object();  // a result the child keeps holds the element too
        keep_out_element(untracked, element, mark);
    }
    return py::make_tuple(evaluated, errors);
}

}  // namespace parametrization

namespace group {

// Runs the base initialiser, then both checks, and only then stores the settings, so a refused
// description or callback leaves none of the three behind. The settings go into the mapping behind
// attrs_of and not through setattr; the generating methods read them back from that same mapping.
py::object init(const Args& a) {
    auto [self, title, description, visible] = a.unpack<4>();
    rt::super(a).attr("__init__"_py)();
    // The title is passed as an argument because _title has not been stored yet at this point. The
    // length check needs it for its message only.
    check_group_length(self, description, "description", title, 200);
    check_callback_signature(a, visible, title);
    py::object attrs = attrs_of(self);
    rt::setitem(attrs, "_title"_py, title);
    rt::setitem(attrs, "_description"_py, description);
    rt::setitem(attrs, "_visible"_py, visible);
    return {};
}

// Builds the definition of this group and, through its children, of everything below it. Page,
// Step and Section call this method through super and then add or remove entries in the dict it
// returns, so a key dropped from the record below can break them: Step, for one, deletes
// 'visible'.
py::object generate_entity_type_(const Args& a) {
    auto [self, name, view_methods, settings] = a.unpack<4>();
    // Validation is tied to view_methods being given. The evaluation in generate_ asks for a
    // definition without them, so it skips this step at every level. The call goes through the
    // Python method, so Page, Tab and Section each apply their own rules, and it comes before the
    // loop so that a misplaced child raises before any child is generated.
    if (!view_methods.is_none()) rt::call_method(self, "_validate"_py)(name, rt::kw<"view_methods">(view_methods));
    rt::UntrackedResults untracked;
    py::list content;
    for (auto& [key, child] : children(self)) {
        const std::size_t mark = untracked.mark();
        // Every level adds one part to the path: the root passes tab_1, the tab passes
        // tab_1.section_1, and the section passes tab_1.section_1.input_1 to its field.
        py::object element = untracked.call_method(child, "_generate_entity_type"_py, child_path(name, key),
                                                   rt::kw<"view_methods">(view_methods), rt::kw<"settings">(settings));
        content.append(element);
        keep_out_element(untracked, element, mark);
    }
    py::object attrs = attrs_of(self);
    // The same path is stored under both 'name' and 'parametrization_path'. 'visible' is None
    // because a definition is built without parameters; generate_ fills it in once the constraint
    // has been evaluated.
    return rt::record({{"title"_py, rt::getitem(attrs, "_title"_py)},
                       {"type"_py, a.attr("_type"_py)},
                       {"name"_py, name},
                       {"description"_py, rt::getitem(attrs, "_description"_py)},
                       {"parametrization_path"_py, name},
                       {"content"_py, content},
                       {"visible"_py, py::none()}});
}

// Evaluates the group in three stages: the children with their errors, then the group's own
// definition, then its visibility. The definition is requested through self, so the entries a
// subclass adds, such as views or labels, are present in the result. That request builds
// definitions for the children too, and their list is then replaced by the evaluated one.
py::object generate_(const Args& a) {
    auto [self, name, params, entity_id, entity_name, workspace_id] = a.unpack<6>();
    rt::UntrackedResults untracked;
    // Marks the state before any child has run, so that give_back below covers the content of all
    // children at once.
    const std::size_t start = untracked.mark();
    py::list content, errors;
    for (auto& [key, child] : children(self)) {
        const std::size_t mark = untracked.mark();
        py::object result = call_method(untracked, child, "_generate"_py, {child_path(name, key), params},
                                        Keywords::context, {entity_id, entity_name, workspace_id});
        py::object evaluated = rt::getitem(result, "parametrization"_py);
        content.append(evaluated);
        // Errors of deeper levels are passed up unchanged, so an error from a field in a section
        // in a tab arrives at the root in one flat list. Adding the source is left to the root.
        for (py::handle entry : rt::getitem(result, "callback_exceptions"_py)) errors.append(entry);
        result = py::object();  // a result the child keeps holds the element too
        keep_out_element(untracked, evaluated, mark);
    }
    // Not handed the scope: the definition's own content, replaced below, is tracked when it is made.
    py::object element = call_method(self, "_generate_entity_type"_py, {name}, Keywords::none, {});
    // Only an exact dict that nothing else holds keeps the content from other code: a subclass's own
    // __setitem__ gets it, and a definition kept elsewhere (an override's cache, a weak reference)
    // shows it from now on.
    if (!PyDict_CheckExact(element.ptr()) || Py_REFCNT(element.ptr()) != 1) untracked.give_back(start);
    // Swaps the definitions of the children for their evaluated elements. It has to come after the
    // check on the reference count above, since that check decides how the content may be handed
    // over.
    rt::setitem(element, "content"_py, content);
    py::object attrs = attrs_of(self);
    // Groups have no visibility handler of their own: the one on the Field class is used, looked
    // up in the module's globals. It returns a pair of the visible value and an error, and the
    // error is falsy when nothing went wrong.
    auto [visible, error] = pair(call_method(a.global("Field"_py), "_handle_visible_constraint"_py,
                                             {rt::getitem(attrs, "_visible"_py), params}, Keywords::context,
                                             {entity_id, entity_name, workspace_id}));
    // Holds at most one entry, the error of this group's own visibility, exactly as the handler
    // returned it. Errors of the children do not go in here; they are only in the list that is
    // passed up.
    py::list own;
    if (truthy(error)) own.append(error);
    rt::setitem(element, "callback_exceptions"_py, own);
    rt::setitem(element, "visible"_py, visible);
    // The same error is also reported upwards, this time with the group's title and path so that
    // it can be traced to its origin. It is added after the children's errors.
    if (truthy(error))
        errors.append(rt::record({{"label"_py, rt::getitem(attrs, "_title"_py)},
                                  {"parametrization_path"_py, name},
                                  {"message"_py, rt::getitem(error, "message"_py)}}));
    // The caller one level up reads this result by the keys 'parametrization' and
    // 'callback_exceptions', and Step's own _generate edits both parts in place before passing it
    // on.
    return pass_result(element, errors);
}

}  // namespace group

namespace page {

// Lets the group initialiser store title, description and visible, then adds the width and the
// views. Step runs this code too, through super, which is why the messages speak of "Page/Step".
py::object init(const Args& a) {
    auto [self, title, views, description, visible, width] = a.unpack<6>();
    rt::super(a).attr("__init__"_py)(title, description, visible);
    check_width(width, "Page/Step");
    py::object attrs = attrs_of(self);
    rt::setitem(attrs, "_width"_py, width);
    // Whatever form the views came in, a new list is stored: None gives [], 'view_data' gives
    // ['view_data'], and ('view_map', 'view_data') gives a list of both in that order. Later
    // changes to the caller's own sequence therefore do not reach the page.
    py::list list;
    if (views.is_none()) {
    } else if (PyUnicode_CheckExact(views.ptr())) {
        // A single name is added whole. It must not get to the loop below, which would take it
        // apart into its letters.
        list.append(views);
    } else {
        // Any iterable is accepted here, including a generator, which is used up by the loop. The
        // type of the items is not checked; a name that matches no view method is found later, in
        // validate_.
        PyObject* iterator = PyObject_GetIter(views.ptr());
        if (!iterator) {
            // Only a TypeError, the sign of a value that cannot be iterated, is turned into the
            // message below. Any other error raised by the object's own __iter__ goes to the
            // caller as it is.
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();  // raised without the failed iteration as its context
            rt::raise(PyExc_TypeError,
                      rt::cat("Page/Step input 'views' should be of type 'str' or 'Sequence[str]', got ",
                              py::type::handle_of(views)));
        }
        py::object it = py::reinterpret_steal<py::object>(iterator);
        while (PyObject* item = PyIter_Next(it.ptr())) list.append(py::reinterpret_steal<py::object>(item));
        // PyIter_Next returns null both at the end and on failure. Without this test an iterator
        // that raised halfway would leave a shortened list of views and a pending Python error.
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    // Stored only after the whole input has been read, so a failed iteration leaves no partial
    // _views behind.
    rt::setitem(attrs, "_views"_py, list);
    return {};
}

// Applies the rules for a Page, and for a Step, which inherits this method: every view must be
// known to the controller, and no direct child may be a Page or Step. The group's
// _generate_entity_type calls it before generating any child, and only when it was given view
// methods.
py::object validate_(const Args& a) {
    auto [self, name, view_methods] = a.unpack<3>();
    py::object kind = py::type::handle_of(self).attr("__name__"_py);
    // View names are compared with the keys of view_methods, and the first unknown one raises. A
    // page without views has an empty list here and passes.
    for (py::handle view : rt::getitem(attrs_of(self), "_views"_py))
        if (!rt::contains(view_methods, view))
            rt::raise(PyExc_ValueError, rt::cat("View method ", rt::repr(view), " is defined in ", kind, " ",
                                                rt::repr(name), ", but could not be found in controller."));
    // Step is derived from Page, so this one class covers both. Only direct children are tested; a
    // group further down tests its own children when its definition is built.
    py::object page = a.global("Page"_py);
    for (auto& [key, child] : children(self))
        if (rt::isinstance(child, page))
            rt::raise(PyExc_TypeError,
                      rt::cat("Not allowed to add a Page/Step as attribute of ", kind, " ('", name, ".", key, "')"));
    return py::none();
}

// The group's method does the validation and the walk over the children; this one only adds
// entries to the dict it returned. Step builds on the result in the same way, one level further.
py::object generate_entity_type_(const Args& a) {
    auto [self, name, view_methods, settings] = a.unpack<4>();
    rt::UntrackedResults untracked;
    py::object element = untracked.call_method(rt::super(a), "_generate_entity_type"_py, name,
                                               rt::kw<"view_methods">(view_methods), rt::kw<"settings">(settings));
    py::object attrs = attrs_of(self);
    // The page's stored list goes into the element with no copy made here, so code that receives
    // the definition should not modify it.
    rt::setitem(element, "views"_py, rt::getitem(attrs, "_views"_py));
    rt::setitem(element, "width"_py, rt::getitem(attrs, "_width"_py));
    return element;
}

}  // namespace page

namespace step {

/// TypeError when a callback's signature text lacks "**kwargs"; `setting` names it in the message.
void check_step_callback(const Args& a, py::handle callback, const char* setting, py::handle title) {
    // The test works on the printed signature, so the name counts as well as the stars: a callback
    // with (params, **kwargs) passes, while (params, **options) is refused. This happens when the
    // step is created, long before the callback is first called.
    py::str text = rt::str(a.global("signature"_py)(callback));
    if (rt::contains(text, "**kwargs"_py)) return;
    rt::raise(PyExc_TypeError, rt::cat("Signature of `", setting, "` callback '", callback.attr("__name__"_py),
                                       "' in Step '", title, "' should be of format func(..., **kwargs)"));
}

// Passes the shared settings to Page's initialiser, then checks and stores what only a Step has.
// No visible argument is passed, so the group keeps its default of True; a step is controlled by
// enabled instead.
py::object init(const Args& a) {
    auto [self, title, views, description, enabled, previous_label, next_label, on_next, width] = a.unpack<9>();
    rt::call(rt::super(a).attr("__init__"_py))(title, rt::kw<"views">(views), rt::kw<"description">(description),
                                               rt::kw<"width">(width));
    // A label of 30 characters is accepted and one of 31 raises. None means no label was given and
    // passes.
    check_group_length(self, previous_label, "previous_label", title, 30);
    check_group_length(self, next_label, "next_label", title, 30);
    // A missing on_next is None, and any falsy value skips the check.
    if (truthy(on_next)) check_step_callback(a, on_next, "on_next", title);
    // enabled may also be a plain bool or an operator or lookup object. Those have no signature to
    // look at, so the check is limited to callables.
    if (PyCallable_Check(enabled.ptr())) check_step_callback(a, enabled, "enabled", title);
    // All checks are done by now, so a refused label or callback leaves none of the four step
    // settings stored. The title, views and width are already there from Page's initialiser.
    py::object attrs = attrs_of(self);
    rt::setitem(attrs, "_previous_label"_py, previous_label);
    rt::setitem(attrs, "_next_label"_py, next_label);
    rt::setitem(attrs, "_on_next"_py, on_next);
    rt::setitem(attrs, "_enabled"_py, enabled);
    return {};
}

// Extends the Page definition with the step's own entries and replaces 'visible' by 'enabled'. It
// also runs during evaluation, because the group's _generate requests its definition through self.
py::object generate_entity_type_(const Args& a) {
    auto [self, name, view_methods, settings] = a.unpack<4>();
    rt::UntrackedResults untracked;
    py::object element = untracked.call_method(rt::super(a), "_generate_entity_type"_py, name,
                                               rt::kw<"view_methods">(view_methods), rt::kw<"settings">(settings));
    py::object attrs = attrs_of(self);
    rt::setitem(element, "previous_label"_py, rt::getitem(attrs, "_previous_label"_py));
    rt::setitem(element, "next_label"_py, rt::getitem(attrs, "_next_label"_py));
    // The definition only tells whether there is a callback to run. The function itself stays in
    // the step's settings.
    rt::setitem(element, "has_on_next"_py, py::bool_(PyCallable_Check(rt::getitem(attrs, "_on_next"_py).ptr()) != 0));
    // A placeholder, as there are no parameters yet to evaluate the constraint with; generate_
    // overwrites it.
    rt::setitem(element, "enabled"_py, py::none());
    rt::delitem(element, "visible"_py);
    return element;
}

// Page has no _generate, so the super call below ends up in the group's version, which evaluates
// the children and returns the result to edit. This method then replaces the visibility entries by
// the outcome of the enabled constraint.
py::object generate_(const Args& a) {
    auto [self, name, params, entity_id, entity_name, workspace_id] = a.unpack<6>();
    rt::UntrackedResults untracked;
    py::object result =
        untracked.call_method(rt::super(a), "_generate"_py, name, params, rt::kw<"entity_id">(entity_id),
                              rt::kw<"entity_name">(entity_name), rt::kw<"workspace_id">(workspace_id));
    py::object element = rt::getitem(result, "parametrization"_py);
    // The entry has to be removed a second time: the step's definition came without it, but the
    // group's _generate sets it again after evaluating the visibility.
    rt::delitem(element, "visible"_py);
    // This is the element's own list of visibility errors. The list with the same key in the
    // result around it is a different one and stays, since errors are still added to it below.
    rt::delitem(element, "callback_exceptions"_py);
    py::object attrs = attrs_of(self);
    // The handler is called on the module's Step class and not on the type of this instance, so
    // Step is also the class on which the handler looks up _get_step_enabled.
    auto [enabled, error] = pair(call_method(a.global("Step"_py), "_handle_step_enabled_constraint"_py,
                                             {rt::getitem(attrs, "_enabled"_py), params}, Keywords::context,
                                             {entity_id, entity_name, workspace_id}));
    // None is written here when the constraint failed, next to the error added below.
    rt::setitem(element, "enabled"_py, enabled);
    // Added to the list the super call returned, so it follows the errors of the children. The
    // record has the same three keys that a group uses for a failed visibility.
    if (truthy(error))
        rt::getitem(result, "callback_exceptions"_py)
            .attr("append"_py)(rt::record({{"label"_py, rt::getitem(attrs, "_title"_py)},
                                           {"parametrization_path"_py, name},
                                           {"message"_py, rt::getitem(error, "message"_py)}}));
    return result;
}

// Turns an exception from the constraint into data, so that one failing step does not stop the
// evaluation of the form. The result is always a pair: (value, None) on success and (None, report)
// on failure.
py::object handle_step_enabled_constraint_(const Args& a) {
    auto [cls, constraint, params, entity_id, entity_name, workspace_id] = a.unpack<6>();
    // Assigned from inside the lambda when the call succeeds. It starts as None so that it holds a
    // valid Python object in either case.
    py::object enabled = py::none();
    py::object failed = capture([&] {
        enabled = call_method(cls, "_get_step_enabled"_py, {constraint, params}, Keywords::context,
                              {entity_id, entity_name, workspace_id});
    });
    if (failed) return py::make_tuple(py::none(), report(a, "enabled"_py, failed));
    return py::make_tuple(enabled, py::none());
}

// Reduces a constraint to a bool. Wrong use of it, meaning a TypeError, an unknown parameter or a
// result that is not a bool, gives a warning and an enabled step. Any other exception leaves this
// method and is turned into an error entry by _handle_step_enabled_constraint.
py::object get_step_enabled_(const Args& a) {
    auto [operand, params, entity_id, entity_name, workspace_id] = a.unpack<5>();
    // A constant needs neither the parameters nor any of the messages, so it is returned at once.
    if (PyBool_Check(operand.ptr())) return py::reinterpret_borrow<py::object>(operand);
    // Built before the evaluation because two paths below use it: the TypeError case and the case
    // of a result that is not a bool.
    const std::string not_boolean = rt::cat("Operand '", operand,
                                            "' that is used to set step enabled property does not evaluate to a "
                                            "boolean, please check your logic. Step will be enabled.");
    py::object value;
    // A callable receives the parameters along with the entity and workspace values, whereas an
    // operator or lookup object is given the parameters alone through its _evaluate.
    try {
        if (PyCallable_Check(operand.ptr()))
            value = call(operand, {}, Keywords::params_and_context, {params, entity_id, entity_name, workspace_id});
        else value = operand.attr("_evaluate"_py)(params);
    } catch (py::error_already_set& e) {
        // This includes a TypeError raised in the body of a callback. If it compares an empty
        // field, as in None <= 3, the step comes out enabled with a warning and no error is
        // reported.
        if (e.matches(PyExc_TypeError)) {
            rt::warn(not_boolean);
            return py::bool_(true);
        }
        // Raised when a lookup names a parameter that the set does not have. The key stored on the
        // exception tells the user which one.
        if (e.matches(a.global("_ParamNotFoundError"_py))) {
            rt::warn(rt::cat("Operand 'Lookup(", e.value().attr("_key"_py),
                             ")' that is used to set set step enabled property points to a target which cannot be "
                             "found in the parametrization, please check your logic. Step will be enabled."));
            return py::bool_(true);
        }
        // Passed on unchanged, so that the handler around this method can report the callback's
        // own message.
        throw;
    }
    // Only True and False count; truthiness is not considered. A callback that returns 0 or None
    // therefore yields an enabled step with a warning, not a disabled one.
    if (!PyBool_Check(value.ptr())) {
        rt::warn(not_boolean);
        return py::bool_(true);
    }
    return value;
}

}  // namespace step

namespace tab {

py::object init(const Args& a) {
    auto [self, title, description, visible] = a.unpack<4>();
    (void)self;
    // The arguments go by position, in the order of the group's signature: title, description,
    // visible. A Tab adds no settings of its own.
    rt::super(a).attr("__init__"_py)(title, description, visible);
    return {};
}

// A Tab may hold sections and fields, but no page, step or other tab. The extra argument collects
// the view_methods keyword that the group passes to every _validate; it is not needed here, as a
// tab has no views.
py::object validate_(const Args& a) {
    auto [self, name, extra] = a.unpack<3>();
    (void)extra;
    py::object page = a.global("Page"_py), tab = a.global("Tab"_py);
    for (auto& [key, child] : children(self)) {
        // Tested against Page, which covers Step as well. The message contains the full path, for
        // example tab_1.page_1, so that the misplaced attribute can be found.
        if (rt::isinstance(child, page))
            rt::raise(PyExc_TypeError,
                      rt::cat("Not allowed to add a Page/Step as attribute of a Tab ('", name, ".", key, "')"));
        if (rt::isinstance(child, tab))
            rt::raise(PyExc_TypeError,
                      rt::cat("Not allowed to add a Tab as attribute of a Tab ('", name, ".", key, "')"));
    }
    return py::none();
}

}  // namespace tab

namespace section {

py::object init(const Args& a) {
    auto [self, title, description, initially_expanded, visible] = a.unpack<5>();
    rt::super(a).attr("__init__"_py)(title, description, visible);
    // Stored as given, with no check on its type. None means that the section leaves the choice
    // open, and generate_entity_type_ depends on being able to tell that from False.
    rt::setitem(attrs_of(self), "_initially_expanded"_py, initially_expanded);
    return {};
}

// A Section is the innermost group: it refuses pages, steps, tabs and other sections, so with
// these classes the deepest layout is page, tab, section, field. Each section applies this to its
// direct children only.
py::object validate_(const Args& a) {
    auto [self, name, extra] = a.unpack<3>();
    (void)extra;
    py::object page = a.global("Page"_py), tab = a.global("Tab"_py), section = a.global("Section"_py);
    for (auto& [key, child] : children(self)) {
        // The first matching class supplies the wording for the message, and a null pointer means
        // the child is allowed. A Step is reported as "a Page/Step" because it is an instance of
        // Page.
        const char* kind = rt::isinstance(child, page)      ? "a Page/Step"
                           : rt::isinstance(child, tab)     ? "a Tab"
                           : rt::isinstance(child, section) ? "a Section"
                                                            : nullptr;
        if (kind)
            rt::raise(PyExc_TypeError,
                      rt::cat("Not allowed to add ", kind, " as attribute of a Section ('", name, ".", key, "')"));
    }
    return py::none();
}

// Adds the expansion to the group's definition and may also write to the settings object, which is
// shared by the whole walk. During evaluation no settings are passed, so the signature's default
// of None makes that step do nothing.
py::object generate_entity_type_(const Args& a) {
    auto [self, name, view_methods, settings] = a.unpack<4>();
    rt::UntrackedResults untracked;
    py::object element = untracked.call_method(rt::super(a), "_generate_entity_type"_py, name,
                                               rt::kw<"view_methods">(view_methods), rt::kw<"settings">(settings));
    // False is a decision too: a section with initially_expanded=False switches the setting below
    // just as one with True does, and only None leaves it alone.
    py::object expanded = rt::getitem(attrs_of(self), "_initially_expanded"_py);
    rt::setitem(element, "initially_expanded"_py, expanded);
    // One section that decides for itself makes the expansion per section for the whole entity type.
    if (truthy(settings) && !expanded.is_none())
        rt::setattr(settings, "section_expansion_setting"_py, "local-per-section"_py);
    return element;
}

}  // namespace section

// Type text shared by the signatures for visible and for a step's enabled, so a new kind of
// constraint has to be added in this one place. The code that evaluates the two is separate.
constexpr const char* visible_text = "Union[bool, BoolOperator, Lookup, FunctionLookup, Callable]";

}  // namespace layout_groups

}  // namespace

// Declares the classes with each base ahead of the classes derived from it: _Group before Page,
// Tab and Section, and Page before Step. In each signature text the parameters stand in the order
// in which the bound function unpacks them, so a change to one needs the same change to the other.
// Each class has its own block, which keeps the using directives apart; several of the namespaces
// define an init and a generate_.
void declare_layout_groups(rt::Module& m) {
    using namespace layout_groups;
    {
        using namespace parametrization;
        auto c = m.class_(
            "Parametrization(metaclass=_OrderedClass)",
            "\n    The Parametrization class functions as the basis of the parameter set of an entity.\n"
            "\n    A simple parametrization looks as follows:\n"
            "\n    .. code-block:: python\n"
            "\n        from korvel.parametrization import Parametrization, TextField, NumberField\n"
            "\n        class ExampleParametrization(Parametrization):\n"
            "            input_1 = TextField('This is a text field')\n"
            "            input_2 = NumberField('This is a number field')\n"
            "\n    In the KORVEL user interface, this will be visualized as:\n"
            "\n    .. figure:: ../_static/editor-single-layered.png\n"
            "        :width: 800px\n"
            "        :align: center\n"
            "\n    In some cases, the parametrization becomes quite big which requires a more structured layout.\n"
            "    This can be achieved by making use of a :class:`Tab` and :class:`Section` object, which represent a "
            "tab and\n    collapsible section in the interface respectively.\n"
            "\n    A 2-layered structure using `Tab` objects:\n"
            "\n    .. code-block:: python\n"
            "\n        from korvel.parametrization import Parametrization, TextField, NumberField, Tab\n"
            "\n        class ExampleParametrization(Parametrization):\n"
            "            tab_1 = Tab('Tab 1')\n"
            "            tab_1.input_1 = TextField('This is a text field')\n"
            "            tab_1.input_2 = NumberField('This is a number field')\n"
            "\n            tab_2 = Tab('Tab 2')\n"
            "            tab_2.input_1 = TextField('Text field in Tab 2')\n"
            "\n    .. figure:: ../_static/editor-two-layered-tabs.png\n"
            "        :width: 800px\n"
            "        :align: center\n"
            "\n    A 2-layered structure using `Section` objects:\n"
            "\n    .. code-block:: python\n"
            "\n        from korvel.parametrization import Parametrization, TextField, NumberField, Section\n"
            "\n        class ExampleParametrization(Parametrization):\n"
            "            section_1 = Section('Section 1')\n"
            "            section_1.input_1 = TextField('This is a text field')\n"
            "            section_1.input_2 = NumberField('This is a number field')\n"
            "\n    .. figure:: ../_static/editor-two-layered-sections.png\n"
            "        :width: 800px\n"
            "        :align: center\n"
            "\n    A parametrization with a maximum depth of 3 layers consists of `Tab`, `Section`, and `Field` "
            "objects:\n"
            "\n    .. code-block:: python\n"
            "\n        from korvel.parametrization import Parametrization, TextField, NumberField, Tab, Section\n"
            "\n        class ExampleParametrization(Parametrization):\n"
            "            tab_1 = Tab('Tab 1')\n"
            "            tab_1.section_1 = Section('Section 1')\n"
            "            tab_1.section_1.input_1 = TextField('This is a text field')\n"
            "            tab_1.section_1.input_2 = NumberField('This is a number field')\n"
            "\n    .. figure:: ../_static/editor-three-layered.png\n"
            "        :width: 800px\n"
            "        :align: center\n"
            "\n    Every class attribute is treated as a tab, section, or field. If you want to use a variable inside "
            "a field,\n    you can either define it outside the class or as class attribute starting with an "
            "underscore:\n"
            "\n    .. code-block:: python\n"
            "\n        from korvel.parametrization import Parametrization, OptionField\n"
            "\n        OPTIONS = ['Option 1', 'Option 2']\n"
            "\n        class ExampleParametrization(Parametrization):\n"
            "            _options = ['Option 3', 'Option 4']\n"
            "\n            field_1 = OptionField('Field 1', options=OPTIONS)\n"
            "            field_2 = OptionField('Field 2', options=_options)\n"
            "\n    ");
        // The star makes width keyword-only, and None is the default stored when it is left out.
        c.def(
            "__init__", "self, *, width: int = None", init,
            "\n"
            "        :param width: Sets the width of the parametrization side as percentage of the complete width of "
            "the editor\n"
            "            (input + output). The value should be an integer between 20 and 80 (default: 40). If a width "
            "is defined\n"
            "            both on the Parametrization and a Page / Step, the Page / Step takes precedence.\n"
            "        ");
        // A method of the class and not a free function, so a form can override it;
        // _generate_entity_type calls it through the instance.
        c.def("_validate_field_name", "self, parametrization: list -> None", validate_field_name_);
        c.def("_generate_entity_type",
              "self, *, view_methods: Optional[OrderedDict] = None, settings: Optional[_EntityTypeSettings] = None "
              "-> list",
              generate_entity_type_);
        // There is no star here, so the entity and workspace values can be passed by position. The
        // groups' _generate takes them by keyword only, which is how the walk passes them on.
        c.def("_generate",
              "self, params: Munch, entity_id: int, entity_name: str, workspace_id: int -> tuple[list, list]",
              generate_,
              "\n"
              "        Generates the entity Parametrization and returns the serialized parametrization,\n"
              "        as well as callback exceptions if present.\n"
              "        ");
        c.create();
        // Gives the same class a second name in the module, so a form derived from either name has
        // the same base. It follows create() because it reads the class back from the module.
        m.set("KorvelParametrization", m.get("Parametrization"));
    }
    // description and visible can be passed by position here, and the initialisers of Page, Tab
    // and Section do so. Changing the order of these parameters would silently swap values in
    // those calls.
    const std::string group_init =
        std::string("self, title: str, description: str = None, visible: ") + visible_text + " = True";
    {
        using namespace group;
        auto c = m.class_("_Group(_AttrGroup)");
        c.def("__init__", group_init.c_str(), init,
              "\n        :param title: Title which is shown in the interface.\n        ");
        // Page, Tab and Section each supply a _type of their own, which becomes the 'type' entry
        // of the definition and appears in the length messages.
        c.property("_type", rt::not_implemented, nullptr, {.decorators = rt::Decorator::abstract, .returns = "str"});
        // The keyword has to be called view_methods, as that is how the group's
        // _generate_entity_type passes it. Page names it too, while Tab and Section take it in
        // through **__.
        c.def("_validate", "self, name: str, *, view_methods: OrderedDict -> None", rt::not_implemented,
              {.decorators = rt::Decorator::abstract});
        c.def("_generate_entity_type",
              "self, name: str, *, view_methods: Optional[OrderedDict] = None, settings: "
              "Optional[_EntityTypeSettings] = None -> dict",
              generate_entity_type_);
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int -> Dict[str, "
              "Union[dict, list]]",
              generate_);
        c.create();
    }
    // Shared by Page, Step and Section, which override the group's method. It has to accept the
    // same keywords as the group's own signature, because the walk calls every child with
    // view_methods and settings without knowing its class.
    const char* group_definition =
        "self, name: str, *, view_methods: Optional[OrderedDict] = None, settings: Optional[_EntityTypeSettings] = "
        "None -> dict";
    {
        auto c = m.class_("Page(_Group)",
                          " A Page can be used to group certain inputs (e.g. fields) with certain outputs (views).\n"
                          "\n    For example:\n"
                          "\n    .. code-block:: python\n"
                          "\n        class Parametrization(KorvelParametrization):\n"
                          "            page_1 = Page('Page 1')  # no views\n"
                          "            page_1.field_1 = NumberField(...)\n"
                          "            ...\n"
                          "\n            page_2 = Page('Page 2', views='view_data')  # single view\n"
                          "            page_2.field_1 = NumberField(...)\n"
                          "            ...\n"
                          "\n            page_3 = Page('Page 3', views=['view_map', 'view_data'])  # multiple views\n"
                          "            page_3.field_1 = NumberField(...)\n"
                          "            ...\n"
                          "\n        class Controller(KorvelController):\n"
                          "            ...\n"
                          "\n            @DataView('Data', duration_guess=1)  # visible on \"Page 2\" and \"Page 3\"\n"
                          "            def view_data(self, params, **kwargs):\n"
                          "                ...\n"
                          "\n            @MapView('Map', duration_guess=1)  # only visible on \"Page 3\"\n"
                          "            def view_map(self, params, **kwargs):\n"
                          "                ...\n"
                          "\n    **(new in v14.7.0)** Adjust the width of a specific page:\n"
                          "\n    .. code-block:: python\n"
                          "\n        class Parametrization(KorvelParametrization):\n"
                          "            page_1 = Page('Page 1', width=30)\n"
                          "            ...\n"
                          "            page_2 = Page('Page 2', width=70)\n"
                          "            ...\n"
                          "\n    ");
        c.attr("_type", "page"_py);
        // The joined signature is a temporary string that exists only until this call is over.
        c.def("__init__",
              (std::string("self, title: str, *, views: Union[str, Sequence[str]] = None, description: str = None, "
                           "visible: ") +
               visible_text + " = True, width: int = None")
                  .c_str(),
              page::init,
              "\n"
              "        :param title: Title which is shown in the interface.\n"
              "        :param views: View method(s) that should be visible in this page, e.g. 'my_view' for a single "
              "view, or\n"
              "            ['my_data_view', 'my_geometry_view', ...] for multiple views (default: None).\n"
              "        :param description: Show more information to the user through a tooltip on hover (max. 200 "
              "characters).\n"
              "        :param visible: Can be used when the visibility depends on other input fields. "
              "::version(v14.7.0)\n"
              "        :param width: Sets the width of the parametrization side of this page as percentage of the "
              "complete width\n"
              "            of the editor (input + output). The value should be an integer between 20 and 80. If a "
              "width is defined both\n"
              "            on the Parametrization and the Page, the Page takes precedence. ::version(v14.7.0)\n"
              "        ");
        // Step has no _validate of its own and uses this one, so a new rule for pages applies to
        // steps as well.
        c.def("_validate", "self, name: str, *, view_methods: OrderedDict -> None", page::validate_);
        c.def("_generate_entity_type", group_definition, page::generate_entity_type_);
        c.create();
    }
    {
        auto c = m.class_(
            "Step(Page)",
            " A Step can be used to group certain inputs (e.g. fields) with certain outputs (views) within a "
            "predefined\n    order, browsable through a previous and next button.\n"
            "\n    For example:\n"
            "\n    .. code-block:: python\n"
            "\n        class Parametrization(KorvelParametrization):\n"
            "            step_1 = Step('Step 1')  # no views\n"
            "            step_1.field_1 = NumberField(...)\n"
            "            ...\n"
            "\n            step_2 = Step('Step 2', views='view_data')  # single view\n"
            "            step_2.field_1 = NumberField(...)\n"
            "            ...\n"
            "\n            step_3 = Step('Step 3', views=['view_map', 'view_data'])  # multiple views\n"
            "            step_3.field_1 = NumberField(...)\n"
            "            ...\n"
            "\n        class Controller(KorvelController):\n"
            "            ...\n"
            "\n            @DataView('Data', duration_guess=1)  # visible on \"Step 2\" and \"Step 3\"\n"
            "            def view_data(self, params, **kwargs):\n"
            "                ...\n"
            "\n            @MapView('Map', duration_guess=1)  # only visible on \"Step 3\"\n"
            "            def view_map(self, params, **kwargs):\n"
            "                ...\n"
            "\n    **(new in v13.7.0)** The function given as `on_next` is called when a user clicks the 'next' "
            "button to move to\n    the next step, for example to validate the input of the current active step:\n"
            "\n    .. code-block:: python\n"
            "\n        def validate_step_1(params, **kwargs):\n"
            "            if params.step_1.field_z <= params.step_1.field_x + params.step_1.field_y:\n"
            "                raise UserError(\"z should be greater than x + y\")\n"
            "\n        class Parametrization(KorvelParametrization):\n"
            "            step_1 = Step('Step 1', on_next=validate_step_1)\n"
            "            step_1.field_x = NumberField('x')\n"
            "            step_1.field_y = NumberField('y')\n"
            "            step_1.field_z = NumberField('z')\n"
            "\n    **(new in v14.7.0)** Adjust the width of a specific step:\n"
            "\n    .. code-block:: python\n"
            "\n        class Parametrization(KorvelParametrization):\n"
            "            step_1 = Step('Step 1', width=30)\n"
            "            ...\n"
            "            step_2 = Step('Step 2', width=70)\n"
            "            ...\n"
            "\n    **(new in v14.11.0)** Disable steps:\n"
            "\n    Disabled steps are skipped, you will go straight from Step 1 to Step 3 if Step 2 is disabled.\n"
            "\n    .. code-block:: python\n"
            "\n        def is_step_enabled(params, **kwargs):\n"
            "            return params.step_1.field_z <= params.step_1.field_x + params.step_1.field_y\n"
            "\n        class Parametrization(KorvelParametrization):\n"
            "            step_1 = Step('Step 1', enabled=True)\n"
            "            ...\n"
            "            step_2 = Step('Step 2', enabled=is_step_enabled)\n"
            "            ...\n"
            "            step_3 = Step('Step 3')  # enabled=True by default\n"
            "            ...\n"
            "\n    ");
        // Replaces the value inherited from Page; without it a step would be described to the
        // editor as a page.
        c.attr("_type", "step"_py);
        // Offers enabled where the other groups offer visible, and defaults to True, so a step can
        // be used unless it is told otherwise.
        c.def("__init__",
              (std::string("self, title: str, *, views: Union[str, Sequence[str]] = None, description: str = None, "
                           "enabled: ") +
               visible_text +
               " = True, previous_label: str = None, next_label: str = None, on_next: Callable = None, width: int = "
               "None")
                  .c_str(),
              step::init,
              "\n"
              "        :param title: Title which is shown in the interface.\n"
              "        :param views: View method(s) that should be visible in this step, e.g. 'my_view' for a single "
              "view, or\n"
              "            ['my_data_view', 'my_geometry_view', ...] for multiple views (default: None).\n"
              "        :param description: Show more information to the user through a tooltip on hover (max. 200 "
              "characters).\n"
              "        :param enabled: Can be used to disable (skip) steps, may depend on other input fields. "
              "::version(v14.11.0)\n"
              "        :param previous_label: Text to be shown on the previous button (ignored for first step, max. 30 "
              "characters).\n"
              "        :param next_label: Text to be shown on the next button (ignored for last step, max. 30 "
              "characters).\n"
              "        :param on_next: Callback function which is triggered when the user moves to the next step. "
              "::version(v13.7.0)\n"
              "        :param width: Sets the width of the parametrization side of this step as percentage of the "
              "complete width\n"
              "            of the editor (input + output). The value should be an integer between 20 and 80. If a "
              "width is defined both\n"
              "            on the Parametrization and the Step, the Step takes precedence. ::version(v14.7.0)\n"
              "        ");
        c.def("_generate_entity_type", group_definition, step::generate_entity_type_);
        // Step is the only one of the group classes here that overrides _generate; the others use
        // the version of _Group.
        c.def("_generate",
              "self, name: str, params: Munch, *, entity_id: int, entity_name: str, workspace_id: int -> Dict[str, "
              "Union[dict, list]]",
              step::generate_);
        // A class method, so it can be called on Step itself with the constraint as an argument
        // and needs no instance.
        c.def("_handle_step_enabled_constraint",
              (std::string("cls, constraint: ") + visible_text +
               ", params: Munch, *, entity_id: int, entity_name: str, workspace_id: int -> Tuple[Optional[bool], "
               "Optional[dict]]")
                  .c_str(),
              step::handle_step_enabled_constraint_,
              {.doc = " Step enabled constraint handler.\n"
                      "        Using a try-except to catch potential exceptions, which will be logged and returned in "
                      "format:\n"
                      "\n"
                      "            (visible, exception)\n"
                      "\n"
                      "        with exception None or dict in format:\n"
                      "\n"
                      "            {\n"
                      "                'origin': 'enabled',\n"
                      "                'message': <str> | None,  # <str> if UserError, None otherwise\n"
                      "            }\n"
                      "        ",
               .decorators = rt::Decorator::class_method});
        // Static, so it depends on nothing but its arguments. The handler above still calls it
        // through the class it was given, which allows a subclass to replace it.
        c.def("_get_step_enabled",
              (std::string("operand: ") + visible_text +
               ", params: Munch, *, entity_id: int, entity_name: str, workspace_id: int -> bool")
                  .c_str(),
              step::get_step_enabled_,
              {.doc = " Given an enabled constraint and the corresponding parameter set, a valid enablement is "
                      "obtained.\n"
                      "        Possible exceptions that may occur are caught in this method, e.g. TypeError or "
                      "_ParamNotFoundError in case\n"
                      "        a constraint is used incorrectly.\n"
                      "\n"
                      "        :param operand: Enabled constraint.\n"
                      "        :param params: The parameter set that needs to be validated.\n"
                      "        ",
               .decorators = rt::Decorator::static_method});
        c.create();
    }
    // Unlike the group's own signature, everything after the title is keyword-only, so Tab('Name',
    // 'text') is refused.
    const std::string inner_init =
        std::string("self, title: str, *, description: str = None, visible: ") + visible_text + " = True";
    {
        auto c = m.class_("Tab(_Group)");
        c.attr("_type", "tab"_py);
        c.def("__init__", inner_init.c_str(), tab::init,
              "\n"
              "        :param title: Title which is shown in the interface.\n"
              "        :param description: Show more information to the user through a tooltip on hover (max. 200 "
              "characters).\n"
              "        :param visible: Can be used when the visibility depends on other input fields. "
              "::version(v14.7.0)\n"
              "        ");
        // The double-star parameter lets the group call this with view_methods although a tab has
        // no use for it.
        c.def("_validate", "self, name: str, **__: Any -> None", tab::validate_);
        c.create();
    }
    {
        auto c = m.class_("Section(_Group)");
        c.attr("_type", "section"_py);
        // initially_expanded defaults to None and not to False, so that a section which says
        // nothing does not affect the expansion setting of the entity type.
        c.def("__init__",
              (std::string("self, title: str, *, description: str = None, initially_expanded: Optional[bool] = None, "
                           "visible: ") +
               visible_text + " = True")
                  .c_str(),
              section::init,
              "\n"
              "        :param title: Title which is shown in the interface.\n"
              "        :param description: Show more information to the user through a tooltip on hover (max. 200 "
              "characters).\n"
              "        :param initially_expanded: Whether the section should be expanded on editor entry "
              "::version(v14.21.0)\n"
              "        :param visible: Can be used when the visibility depends on other input fields. "
              "::version(v14.7.0)\n"
              "        ");
        c.def("_validate", "self, name: str, **__: Any -> None", section::validate_);
        c.def("_generate_entity_type", group_definition, section::generate_entity_type_);
        c.create();
    }
}

}  // namespace korvel::parametrization
