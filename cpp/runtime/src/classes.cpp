// cpp/runtime/src/classes.cpp — class creation as the interpreter does it: resolve the bases,
// find the metaclass, fill the namespace that its __prepare__ returns (always through
// PyObject_SetItem: EnumMeta's namespace is no dict), call the metaclass, record the class.
#include "internal.h"

namespace korvel::rt {

struct ClassBuilder::State {
    std::string name;
    std::string qualname;
    py::dict globals;
    py::object enclosing;  ///< namespace the class is bound in when created
    py::object metaclass;
    py::tuple bases;
    py::dict keywords;
    py::object ns;         ///< mapping from __prepare__
    py::dict annotations;  ///< class annotations, entered into ns on first use
    bool has_annotations = false;
    /// The docstring, entered before the first member: after `__annotations__` when that member
    /// is annotated, as a class body sets up its annotations before it stores its docstring.
    py::object pending_doc;
    std::vector<py::object> functions;  ///< undecorated functions, to receive the class
    bool created = false;
};

namespace {

/// "Name(bases, kw=value)" -> name, and bases and keywords evaluated where the class statement
/// stands: in a class body, its namespace is seen first (a sibling class as a base).
void parse_header(ClassBuilder::State& s, const char* header) {
    const std::string text(header);
    const auto open = text.find('(');
    s.name = text.substr(0, open);
    while (!s.name.empty() && s.name.back() == ' ') s.name.pop_back();
    py::tuple bases;
    py::dict keywords;
    if (open != std::string::npos) {
        const auto close = text.rfind(')');
        if (close == std::string::npos || close < open) throw py::value_error("bad class header: " + text);
        const std::string inner = text.substr(open + 1, close - open - 1);
        const std::string expr = "(lambda *b, **k: (b, k))(" + inner + ")";
        py::object locals = s.enclosing.is(s.globals) ? py::object(s.globals) : py::object(snapshot(s.enclosing));
        py::object r =
            py::reinterpret_steal<py::object>(PyRun_String(expr.c_str(), Py_eval_input, s.globals.ptr(), locals.ptr()));
        if (!r) throw py::error_already_set();
        bases = r[py::int_(0)];
        keywords = r[py::int_(1)];
    }
    py::object types = rt::import("types");
    py::tuple resolved = types.attr("resolve_bases")(bases);
    // types.prepare_class finds the most derived metaclass and calls its __prepare__.
    py::tuple prepared = types.attr("prepare_class")(s.name, resolved, keywords);
    s.metaclass = prepared[0];
    s.ns = prepared[1];
    s.keywords = prepared[2];
    s.bases = resolved;
    if (!resolved.equal(bases)) s.ns[py::str("__orig_bases__")] = bases;
}

void set_item(const py::object& ns, const char* name, py::handle value) {
    if (PyObject_SetItem(ns.ptr(), py::str(name).ptr(), value.ptr()) < 0) throw py::error_already_set();
}

py::object decorate(py::object f, Decorator decorators) {
    const int wrappers = has(decorators, Decorator::static_method) + has(decorators, Decorator::class_method) +
                         has(decorators, Decorator::property);
    if (wrappers > 1) throw py::value_error("a function takes at most one of staticmethod, classmethod, property");
    if (has(decorators, Decorator::abstract)) f = rt::import("abc").attr("abstractmethod")(f);
    if (has(decorators, Decorator::static_method))
        f = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyStaticMethod_Type))(f);
    if (has(decorators, Decorator::class_method))
        f = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyClassMethod_Type))(f);
    if (has(decorators, Decorator::property))
        f = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type))(f);
    return f;
}

/// What type.__new__ does to a plain function it finds under these names (type_new_staticmethod
/// and type_new_classmethod in typeobject.c): `__new__` becomes a staticmethod, `__init_subclass__`
/// and `__class_getitem__` classmethods. Only a plain def qualifies there, so here only our own
/// function object does: a name declared with a decorator keeps what the decorator made.
py::object implicit_decorator(const char* name, py::object value) {
    if (!Py_IS_TYPE(value.ptr(), &function_type)) return value;
    const std::string_view n(name);
    if (n == "__new__") return decorate(std::move(value), Decorator::static_method);
    if (n == "__init_subclass__" || n == "__class_getitem__")
        return decorate(std::move(value), Decorator::class_method);
    return value;
}

std::unique_ptr<ClassBuilder::State> new_state(const char* header, const char* doc, py::dict globals,
                                               py::object enclosing, const std::string& outer_qualname) {
    auto s = std::make_unique<ClassBuilder::State>();
    s->globals = std::move(globals);
    s->enclosing = std::move(enclosing);
    parse_header(*s, header);
    s->qualname = outer_qualname.empty() ? s->name : outer_qualname + "." + s->name;
    // The order of a class body's own namespace entries: __module__, __qualname__, then
    // __annotations__ (when the body has any) and __doc__.
    set_item(s->ns, "__module__", s->globals["__name__"]);
    set_item(s->ns, "__qualname__", py::str(s->qualname));
    if (doc) s->pending_doc = py::str(doc);
    return s;
}

/// Enters the docstring before the first member; `annotated`: that member carries an annotation.
void enter_doc(ClassBuilder::State& s, bool annotated) {
    if (annotated && !s.has_annotations) {
        set_item(s.ns, "__annotations__", s.annotations);
        s.has_annotations = true;
    }
    if (!s.pending_doc) return;
    py::object doc = std::move(s.pending_doc);
    s.pending_doc = py::object();
    set_item(s.ns, "__doc__", doc);
}

/// The locals a class body runs with in eval_in_class_body: reads go to the class namespace
/// (PyObject_GetItem, as LOAD_NAME reads a namespace that is no dict), stores to a dict of its own,
/// so the body's bookkeeping (`__module__`, `__qualname__`, from 3.13 `__firstlineno__` and
/// `__static_attributes__`) and its result never reach the namespace.
struct BodyLocals {
    PyObject_HEAD
    PyObject* ns;      ///< owned: the class namespace
    PyObject* stored;  ///< owned: a dict for the body's stores
};

void body_locals_dealloc(PyObject* self) {
    auto* b = reinterpret_cast<BodyLocals*>(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(b->ns);
    Py_CLEAR(b->stored);
    PyObject_GC_Del(self);
}

int body_locals_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* b = reinterpret_cast<BodyLocals*>(self);
    Py_VISIT(b->ns);
    Py_VISIT(b->stored);
    return 0;
}

int body_locals_clear(PyObject* self) {
    auto* b = reinterpret_cast<BodyLocals*>(self);
    Py_CLEAR(b->ns);
    Py_CLEAR(b->stored);
    return 0;
}

PyObject* body_locals_subscript(PyObject* self, PyObject* key) {
    return PyObject_GetItem(reinterpret_cast<BodyLocals*>(self)->ns, key);
}

int body_locals_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
    auto* b = reinterpret_cast<BodyLocals*>(self);
    return value ? PyDict_SetItem(b->stored, key, value) : PyDict_DelItem(b->stored, key);
}

PyMappingMethods body_locals_mapping = {nullptr, entry<body_locals_subscript>, entry<body_locals_ass_subscript>};

}  // namespace

PyTypeObject body_locals_type = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
    t.tp_name = "korvel_class_body_locals";
    t.tp_basicsize = sizeof(BodyLocals);
    t.tp_dealloc = entry<body_locals_dealloc>;
    t.tp_as_mapping = &body_locals_mapping;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = entry<body_locals_traverse>;
    t.tp_clear = entry<body_locals_clear>;
    return t;
}();

namespace {

/// The value of `expression` evaluated as the right-hand side of an assignment in the class body:
/// compiled as `class <name>: value = (<expression>)` and that body run against the namespace.
/// The compiler then scopes it as a class body does on every version: a comprehension or lambda
/// does not see the class's names (from 3.12 a comprehension at module scope is inlined and would),
/// and private names are mangled with the class name.
py::object eval_in_class_body(ClassBuilder::State& s, const char* expression) {
    if (ready_types() < 0) throw py::error_already_set();
    // One expression, as before, and nothing that closes the parentheses around it.
    if (!py::reinterpret_steal<py::object>(Py_CompileString(expression, "<string>", Py_eval_input)))
        throw py::error_already_set();
    const std::string source = "class " + s.name + ":\n    value = (\n" + expression + "\n)\n";
    py::object module_code =
        py::reinterpret_steal<py::object>(Py_CompileString(source.c_str(), "<string>", Py_file_input));
    if (!module_code) throw py::error_already_set();
    py::object body;
    for (py::handle constant : rt::tuple(module_code.attr("co_consts"))) {
        if (PyCode_Check(constant.ptr())) body = py::reinterpret_borrow<py::object>(constant);
    }
    if (!body) throw py::value_error(std::string("no class body compiled for: ") + expression);
    auto* locals = PyObject_GC_New(BodyLocals, &body_locals_type);
    if (!locals) throw py::error_already_set();
    locals->ns = s.ns.inc_ref().ptr();
    locals->stored = PyDict_New();
    PyObject_GC_Track(locals);
    py::object owner = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(locals));
    if (!locals->stored) throw py::error_already_set();
    py::object ran = py::reinterpret_steal<py::object>(PyEval_EvalCode(body.ptr(), s.globals.ptr(), owner.ptr()));
    if (!ran) throw py::error_already_set();
    PyObject* value = PyDict_GetItemWithError(locals->stored, "value"_py.ptr());  // borrowed
    if (!value) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "class body stored no value");
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

ClassBuilder::ClassBuilder(std::unique_ptr<State> state) : s_(std::move(state)) {}
ClassBuilder::ClassBuilder(ClassBuilder&&) noexcept = default;
ClassBuilder::~ClassBuilder() = default;

ClassBuilder& ClassBuilder::attr(const char* name, py::handle value, const char* annotation) {
    enter_doc(*s_, annotation != nullptr);
    if (annotation) {
        if (!s_->has_annotations) {
            set_item(s_->ns, "__annotations__", s_->annotations);
            s_->has_annotations = true;
        }
        s_->annotations[py::str(name)] = py::str(annotation);
    }
    set_item(s_->ns, name, implicit_decorator(name, py::reinterpret_borrow<py::object>(value)));
    return *this;
}

ClassBuilder& ClassBuilder::attr_eval(const char* name, const char* expression, const char* annotation) {
    return attr(name, eval_in_class_body(*s_, expression), annotation);
}

ClassBuilder& ClassBuilder::def(const char* name, const char* signature, Body body, Opts opts) {
    enter_doc(*s_, false);
    const std::string qualname = s_->qualname + "." + name;
    py::object f =
        make_function(name, qualname.c_str(), signature, std::move(body), s_->globals, opts.doc, opts.line, s_->ns);
    s_->functions.push_back(f);
    set_item(s_->ns, name, implicit_decorator(name, decorate(f, opts.decorators)));
    return *this;
}

ClassBuilder& ClassBuilder::def(const char* name, const char* signature, Body body, const char* doc) {
    return def(name, signature, std::move(body), Opts{.doc = doc});
}

ClassBuilder& ClassBuilder::property(const char* name, Body getter, Body setter, Opts opts) {
    if (has(opts.decorators, Decorator::static_method) || has(opts.decorators, Decorator::class_method))
        throw py::value_error(std::string("property ") + name + " cannot be a staticmethod or classmethod");
    enter_doc(*s_, false);
    const std::string qualname = s_->qualname + "." + name;
    const std::string getter_sig = opts.returns ? std::string("self -> ") + opts.returns : std::string("self");
    py::object fget = make_function(name, qualname.c_str(), getter_sig.c_str(), std::move(getter), s_->globals,
                                    opts.doc, opts.line, s_->ns);
    s_->functions.push_back(fget);
    const Decorator abstract = has(opts.decorators, Decorator::abstract) ? Decorator::abstract : Decorator::none;
    py::object prop = decorate(fget, abstract | Decorator::property);
    if (setter) {
        py::object fset = make_function(name, qualname.c_str(), "self, value", std::move(setter), s_->globals);
        s_->functions.push_back(fset);
        prop = prop.attr("setter")(fset);
    }
    set_item(s_->ns, name, prop);
    return *this;
}

ClassBuilder ClassBuilder::class_(const char* header, const char* doc) {
    enter_doc(*s_, false);
    return ClassBuilder(new_state(header, doc, s_->globals, s_->ns, s_->qualname));
}

py::object ClassBuilder::get(const char* name) const {
    PyObject* v = PyObject_GetItem(s_->ns.ptr(), py::str(name).ptr());
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

const std::string& ClassBuilder::qualname() const { return s_->qualname; }

py::object ClassBuilder::create() {
    if (s_->created) throw py::value_error("class " + s_->qualname + " was already created");
    enter_doc(*s_, false);
    PyObject* args = PyTuple_Pack(3, py::str(s_->name).ptr(), s_->bases.ptr(), s_->ns.ptr());
    if (!args) throw py::error_already_set();
    py::object cls = py::reinterpret_steal<py::object>(PyObject_Call(s_->metaclass.ptr(), args, s_->keywords.ptr()));
    Py_DECREF(args);
    if (!cls) throw py::error_already_set();
    s_->created = true;
    remember_declared_class(cls);
    // What the __class__ cell gives zero-argument super() in a def.
    for (const py::object& f : s_->functions) {
        auto* fn = reinterpret_cast<Function*>(f.ptr());
        Py_XSETREF(fn->owner, cls.inc_ref().ptr());
    }
    set_item(s_->enclosing, s_->name.c_str(), cls);
    return cls;
}

ClassBuilder Module::class_(const char* header, const char* doc) {
    return ClassBuilder(new_state(header, doc, ns, ns, std::string()));
}

}  // namespace korvel::rt
