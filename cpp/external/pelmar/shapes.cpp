// cpp/external/pelmar/shapes.cpp — the cross-section of a pile type: the abstract `_PileShape`
// with its kinds (`_Shape`, each valued (number, display name)) and the twelve shapes. Each shape
// keeps its dimensions as public attributes; thicknesses stay in millimetres and are divided by
// 1000 wherever they meet a length in metres.
#include "pelmar.h"

namespace korvel::external::pelmar {

namespace pile_shape {

/// The getter of an abstract property: gives None.
py::object nothing(const Args&) { return {}; }

/// _serialize(self): {"num", "name", "data"} from the kind's value and the dimension list.
py::object serialize(const Args& a) {
    // `_shape` resolves on the concrete class, and its enum value is the pair (number, display
    // name) set up in declare_shapes. A RectPile therefore gives num 1 and name "Rectangular pile"
    // without overriding this method.
    auto [num, name] = rt::unpack<2>(rt::getattr(a.attr("_shape"_py), "value"_py));
    // Also looked up on the instance, so a subclass changes the serialised dimensions by
    // overriding `_data` alone.
    py::object data = a.attr("_data"_py);
    return rt::record({{"num"_py, num}, {"name"_py, name}, {"data"_py, data}});
}

/// The `_shape` getter of a shape class: `self._Shape.<Member>`.
template <rt::Literal Member>
py::object kind(const Args& a) {
    // `_Shape` is nested in `_PileShape` and reached through `self` by inheritance. Member is a
    // template argument, so each kind gets a getter function of its own that needs no captured
    // state.
    return rt::getattr(rt::getattr(a.self(), "_Shape"_py), rt::interned<Member>());
}

/// `value / 1000`: a thickness in millimetres as metres.
py::object metres(py::handle millimetres) { return py::reinterpret_borrow<py::object>(millimetres) / py::int_(1000); }

/// `0.5 * value`.
py::object half(py::handle value) { return py::float_(0.5) * py::reinterpret_borrow<py::object>(value); }

}  // namespace pile_shape

namespace rect_pile {

py::object data(const Args& a) {
    // `pairs` takes plain handles, which own nothing. The temporaries made here live until the end
    // of the return statement, so they are still alive while the list is built. SectionPile
    // inherits this list.
    return pairs({{a.attr("width"_py), "Width [m)"_py}, {a.attr("length"_py), "Length [m)"_py}});
}

}  // namespace rect_pile

namespace rect_enl_pile {

/// __init__: the shaft must be narrower and shorter than the base.
py::object init(const Args& a) {
    auto [self, base_width, base_length, base_height, shaft_width, shaft_length] = a.unpack<6>();
    // Equal sizes are refused too: a shaft of 0.4 on a base of 0.4 raises, and the message ends
    // "(currently 0.4 >= 0.4)". All lengths here are in metres, so nothing is converted. When both
    // width and length are wrong, the width is the one reported.
    check_smaller(a, shaft_width, base_width, "'shaft_width' must be smaller than 'base_width' (currently ");
    check_smaller(a, shaft_length, base_length, "'shaft_length' must be smaller than 'base_length' (currently ");
    // Stored after both checks, so a refused pile gets none of its attributes. The names follow
    // the parameter order of __init__; base_height has no check of its own.
    return rt::store<"base_width", "base_length", "base_height", "shaft_width", "shaft_length">(a);
}

py::object data(const Args& a) {
    // The dimensions are read from the instance on each call rather than kept as a ready list, so
    // the list reflects the attributes as they are at that moment.
    py::object base_width = a.attr("base_width"_py), base_length = a.attr("base_length"_py);
    py::object base_height = a.attr("base_height"_py), shaft_width = a.attr("shaft_width"_py);
    return pairs({{base_width, "Base width [m)"_py},
                  {base_length, "Base length [m)"_py},
                  {base_height, "Base height [m)"_py},
                  {shaft_width, "Shaft width [m)"_py},
                  {a.attr("shaft_length"_py), "Shaft length [m)"_py}});
}

}  // namespace rect_enl_pile

namespace user_pile {

py::object data(const Args& a) {
    py::object circumference = a.attr("circumference"_py);
    // Both entries are the values handed to the constructor; nothing is derived from one to check
    // the other.
    return pairs({{circumference, "Circumference of pile [m)"_py}, {a.attr("cross_section"_py), "Pile area [m)"_py}});
}

}  // namespace user_pile

namespace round_pile {

// The outer braces are the list and the inner ones its single pair, so the result is still a list,
// as `_data` promises, and not a bare tuple.
py::object data(const Args& a) { return pairs({{rt::getattr(a.self(), "diameter"_py), "Diameter [m)"_py}}); }

}  // namespace round_pile

namespace taper_pile {

py::object data(const Args& a) {
    py::object tip = a.attr("diameter_tip"_py);
    // The increase is a ratio, metres of diameter per metre of length, so it is passed on as
    // stored, with no conversion.
    return pairs({{tip, "Diameter [m)"_py}, {a.attr("increase"_py), "Increase in diameter [m/m)"_py}});
}

}  // namespace taper_pile

namespace hollow_pile {

/// __init__ of both hollow piles: the wall must be thinner than half the diameter.
py::object init(const Args& a) {
    auto [self, external_diameter, wall_thickness] = a.unpack<3>();
    // The wall arrives in millimetres and the diameter in metres, so the wall is converted before
    // the comparison. For a diameter of 0.5 the limit is 0.25: a wall of 10 becomes 0.01 and
    // passes, one of 250 becomes 0.25 and raises. The message shows the compared values, so the
    // wall appears there in metres.
    check_smaller(a, pile_shape::metres(wall_thickness), pile_shape::half(external_diameter),
                  "'wall_thickness' must be smaller than half of 'external_diameter' (currently ");
    // The wall is kept in millimetres as given, not as the converted value used in the check;
    // internal_diameter relies on that when it divides by 1000.
    return rt::store<"external_diameter", "wall_thickness">(a);
}

/// internal_diameter: the external diameter less twice the wall, in metres.
py::object internal_diameter(const Args& a) {
    py::object external = a.attr("external_diameter"_py);
    // The wall is crossed twice along a diameter. With an external diameter of 0.5 and a wall of
    // 10, this is 20, then 0.02 after the division, leaving about 0.48. The constructor's check is
    // the same condition halved, which is what keeps the result positive for the values it
    // accepted.
    py::object twice_wall = py::int_(2) * a.attr("wall_thickness"_py);
    return external - twice_wall / py::int_(1000);
}

py::object data(const Args& a) {
    py::object external = a.attr("external_diameter"_py);
    // The wall thickness itself is not listed; it enters through the internal diameter, which is
    // computed by the property on this read.
    return pairs(
        {{external, "External diameter [m)"_py}, {a.attr("internal_diameter"_py), "Internal diameter [m)"_py}});
}

}  // namespace hollow_pile

namespace lost_tip_pile {

/// __init__: the pile must be narrower than its base.
py::object init(const Args& a) {
    auto [self, base_diameter, pile_diameter] = a.unpack<3>();
    // Both diameters are in metres and equality is refused. RoundEnlPile and DrivenBasePile reach
    // this check too, through the base constructor call in round_enl_pile::init.
    check_smaller(a, pile_diameter, base_diameter, "'pile_diameter' must be smaller than 'base_diameter' (currently ");
    return rt::store<"base_diameter", "pile_diameter">(a);
}

py::object data(const Args& a) {
    py::object base = a.attr("base_diameter"_py);
    // The base comes first and the pile second, matching the constructor; round_enl_pile::data
    // extends this list at its end.
    return pairs({{base, "Base diameter [m)"_py}, {a.attr("pile_diameter"_py), "Pile diameter [m)"_py}});
}

}  // namespace lost_tip_pile

namespace round_enl_pile {

/// __init__: the lost-tip pile's check and values, then the base height.
py::object init(const Args& a) {
    auto [self, base_diameter, pile_diameter, base_height] = a.unpack<4>();
    // Runs first, so when the base constructor raises ModelError the base height is never set. The
    // two diameters are stored there and need no second store here.
    rt::super(a).attr("__init__"_py)(base_diameter, pile_diameter);
    rt::setattr(self, "base_height"_py, base_height);
    // An empty object stands for Python's None, which is what __init__ has to return.
    return {};
}

/// _data: the lost-tip pile's pairs and the base height.
py::object data(const Args& a) {
    // The inherited `_data` builds a new list on each read, so the append below cannot pile up
    // entries over repeated calls.
    py::list out = rt::list(rt::super(a).attr("_data"_py));
    // Goes last, giving base diameter, pile diameter, base height. DrivenBasePile inherits this
    // three-entry list.
    out.append(py::make_tuple(rt::getattr(a.self(), "base_height"_py), "Base height [m)"_py));
    return out;
}

}  // namespace round_enl_pile

namespace h_shaped_pile {

/// __init__: the web thinner than the width, the flanges thinner than half the height.
py::object init(const Args& a) {
    auto [self, height, width, thickness_web, thickness_flange] = a.unpack<5>();
    // The web is compared with the full width, after conversion to metres: a web of 10 counts as
    // 0.01 against a width of 0.3.
    check_smaller(a, pile_shape::metres(thickness_web), width,
                  "'thickness_web' must be smaller than 'width' (currently ");
    // The profile has a flange at each end of its height, so each must stay under half of it. For
    // a height of 0.3 the limit is 0.15, and a flange of 15 counts as 0.015.
    check_smaller(a, pile_shape::metres(thickness_flange), pile_shape::half(height),
                  "'thickness_flange' must be smaller than half of 'height' (currently ");
    // The thicknesses stay in millimetres on the instance, so `data` has to convert them again.
    return rt::store<"height", "width", "thickness_web", "thickness_flange">(a);
}

py::object data(const Args& a) {
    py::object height = a.attr("height"_py), width = a.attr("width"_py);
    // Converted here because the list is in metres throughout: a stored web of 10 goes out as
    // 0.01. The attribute itself is left unchanged.
    py::object web = pile_shape::metres(a.attr("thickness_web"_py));
    py::object flange = pile_shape::metres(a.attr("thickness_flange"_py));
    return pairs({{height, "Height H-shape [m)"_py},
                  {width, "Width H-shape [m)"_py},
                  {web, "Thickness web [m)"_py},
                  {flange, "Thickness flange [m)"_py}});
}

}  // namespace h_shaped_pile

// Creates the abstract base with its nested enumeration, then the concrete shapes. A class that
// serves as a base is created before the class deriving from it: RectPile before SectionPile,
// LostTipPile before RoundEnlPile before DrivenBasePile. Keep to that order when adding a shape.
void declare_shapes(rt::Module& m) {
    using pile_shape::kind;
    constexpr const char* dimensions = "List[Tuple[float, str]]";
    constexpr const char* kind_type = "_PileShape._Shape";

    auto base = m.class_("_PileShape(metaclass=ABCMeta)");
    {
        // Declared on `base` rather than on the module, which makes it `_PileShape._Shape`, the
        // place where the `kind` getters look it up.
        auto shape = base.class_("_Shape(Enum)");
        // The position in this table is the number that `_serialize` writes as "num": ROUND is 0,
        // RECT 1, USER_DEFINED 11. Reordering the entries or inserting one in the middle renumbers
        // the kinds behind it.
        const std::pair<const char*, const char*> kinds[] = {
            {"ROUND", "Round pile"},
            {"RECT", "Rectangular pile"},
            {"ROUND_ENL", "Round pile with enlarged base"},
            {"RECT_ENL", "Rectangular pile with enlarged base"},
            {"TAPER", "Round tapered pile"},
            {"HOLLOW", "Round hollow pile with closed base"},
            {"LOST_TIP", "Round pile with lost tip"},
            {"DRIVEN", "Round pile with in situ formed base"},
            {"SECTION", "Section"},
            {"HOL_OPEN", "Round open-ended hollow pile"},
            {"H", "H-shaped profile"},
            {"USER_DEFINED", "User defined"},
        };
        int number = 0;
        for (const auto& [name, text] : kinds) {
            // The running number makes each value distinct. Python's Enum would turn a member with
            // a repeated value into an alias of the earlier one.
            shape.attr(name, py::make_tuple(number++, py::str(text)), "'_PileShape._Shape'");
        }
        shape.create();
    }
    // Abstract under ABCMeta, as is `_data` below: a subclass that leaves either one undefined
    // cannot be instantiated.
    base.property("_shape", pile_shape::nothing, nullptr,
                  {.decorators = rt::Decorator::abstract, .returns = "'_Shape'"});
    base.property("_data", pile_shape::nothing, nullptr,
                  {.decorators = rt::Decorator::abstract, .returns = dimensions});
    // Concrete, and built on the two abstract properties, so the shapes below supply those and
    // inherit this one.
    base.def("_serialize", "self -> Dict[str, Any]", pile_shape::serialize);
    base.create();

    auto rect = m.class_("RectPile(_PileShape)");
    // `rt::store` serves directly as the constructor: this shape has no rule relating its
    // dimensions, so the values are kept unchecked.
    rect.def("__init__", "self, width: float, length: float", rt::store<"width", "length">,
             " Rectangular pile."
             "\n"
             "\n        :param width: [m]"
             "\n        :param length: [m]"
             "\n        ");
    // The member name is a string that is looked up when the property is read. A name missing from
    // the `kinds` table would still compile and fail at that read.
    rect.property("_shape", kind<"RECT">, nullptr, {.returns = kind_type});
    rect.property("_data", rect_pile::data, nullptr, {.returns = dimensions});
    rect.create();

    auto rect_enl = m.class_("RectEnlPile(_PileShape)");
    rect_enl.def("__init__",
                 "self, base_width: float, base_length: float, base_height: float, shaft_width: float, "
                 "shaft_length: float",
                 rect_enl_pile::init,
                 " Rectangular pile with enlarged base."
                 "\n"
                 "\n        :param base_width: [m]"
                 "\n        :param base_length: [m]"
                 "\n        :param base_height: [m]"
                 "\n        :param shaft_width: [m] Must be smaller than base_width."
                 "\n        :param shaft_length: [m] Must be smaller than base_length."
                 "\n"
                 "\n        :raise ModelError: if shaft_width >= base_width or shaft_length >= base_length."
                 "\n        ");
    rect_enl.property("_shape", kind<"RECT_ENL">, nullptr, {.returns = kind_type});
    rect_enl.property("_data", rect_enl_pile::data, nullptr, {.returns = dimensions});
    rect_enl.create();

    // Takes its constructor and `_data` from RectPile; the kind is the difference, so it
    // serialises with num 8 instead of 1.
    auto section = m.class_("SectionPile(RectPile)", " Section pile. ");
    section.property("_shape", kind<"SECTION">, nullptr, {.returns = kind_type});
    section.create();

    auto user = m.class_("UserPile(_PileShape)");
    user.def("__init__", "self, circumference: float, cross_section: float",
             rt::store<"circumference", "cross_section">,
             " User defined pile."
             "\n"
             "\n        :param circumference: [m]"
             "\n        :param cross_section: [m2]"
             "\n        ");
    user.property("_shape", kind<"USER_DEFINED">, nullptr, {.returns = kind_type});
    user.property("_data", user_pile::data, nullptr, {.returns = dimensions});
    user.create();

    auto round = m.class_("RoundPile(_PileShape)");
    round.def("__init__", "self, diameter: float", rt::store<"diameter">,
              " Round pile."
              "\n"
              "\n        :param diameter: [m]"
              "\n        ");
    round.property("_shape", kind<"ROUND">, nullptr, {.returns = kind_type});
    round.property("_data", round_pile::data, nullptr, {.returns = dimensions});
    round.create();

    auto taper = m.class_("TaperPile(_PileShape)");
    taper.def("__init__", "self, diameter_tip: float, increase: float", rt::store<"diameter_tip", "increase">,
              " Round tapered pile."
              "\n"
              "\n        :param diameter_tip: [m]"
              "\n        :param increase: [m/m']"
              "\n        ");
    taper.property("_shape", kind<"TAPER">, nullptr, {.returns = kind_type});
    taper.property("_data", taper_pile::data, nullptr, {.returns = dimensions});
    taper.create();

    auto hollow = m.class_("HollowPile(_PileShape)");
    hollow.def("__init__", "self, external_diameter: float, wall_thickness: float", hollow_pile::init,
               " Round hollow pile with closed base."
               "\n"
               "\n        :param external_diameter: [m]"
               "\n        :param wall_thickness: [mm] Must be smaller than half of external_diameter."
               "\n"
               "\n        :raise ModelError: if wall_thickness >= half of external_diameter."
               "\n        ");
    hollow.property("_shape", kind<"HOLLOW">, nullptr, {.returns = kind_type});
    hollow.property("internal_diameter", hollow_pile::internal_diameter, nullptr, {.returns = "float"});
    hollow.property("_data", hollow_pile::data, nullptr, {.returns = dimensions});
    hollow.create();

    // Shares its functions with HollowPile but derives from `_PileShape`, so an instance is not a
    // HollowPile to isinstance. In the serialised record the two differ by kind, num 9 against 5.
    auto hollow_open = m.class_("HollowOpenPile(_PileShape)");
    hollow_open.def("__init__", "self, external_diameter: float, wall_thickness: float", hollow_pile::init,
                    " Round open-ended hollow pile."
                    "\n"
                    "\n        :param external_diameter: [m]"
                    "\n        :param wall_thickness: [mm] Must be smaller than half of external_diameter."
                    "\n"
                    "\n        :raise ModelError: if wall_thickness >= half of external_diameter."
                    "\n        ");
    hollow_open.property("_shape", kind<"HOL_OPEN">, nullptr, {.returns = kind_type});
    hollow_open.property("internal_diameter", hollow_pile::internal_diameter, nullptr, {.returns = "float"});
    hollow_open.property("_data", hollow_pile::data, nullptr, {.returns = dimensions});
    hollow_open.create();

    auto lost_tip = m.class_("LostTipPile(_PileShape)");
    lost_tip.def("__init__", "self, base_diameter: float, pile_diameter: float", lost_tip_pile::init,
                 " Round pile with lost tip."
                 "\n"
                 "\n        :param base_diameter: [m]"
                 "\n        :param pile_diameter: [m] Must be smaller than base_diameter."
                 "\n"
                 "\n        :raise ModelError: if pile_diameter >= base_diameter."
                 "\n        ");
    lost_tip.property("_shape", kind<"LOST_TIP">, nullptr, {.returns = kind_type});
    lost_tip.property("_data", lost_tip_pile::data, nullptr, {.returns = dimensions});
    lost_tip.create();

    // Derives from LostTipPile because its constructor and `_data` both call up to that class; an
    // instance therefore also counts as a LostTipPile.
    auto round_enl = m.class_("RoundEnlPile(LostTipPile)");
    round_enl.def("__init__", "self, base_diameter: float, pile_diameter: float, base_height: float",
                  round_enl_pile::init,
                  " Round pile with enlarged base."
                  "\n"
                  "\n        :param base_diameter: [m]"
                  "\n        :param pile_diameter: [m] Must be smaller than base_diameter."
                  "\n        :param base_height: [m]"
                  "\n"
                  "\n        :raise ModelError: if pile_diameter >= base_diameter."
                  "\n        ");
    // Needed despite the inherited property, which would report the kind as LOST_TIP.
    round_enl.property("_shape", kind<"ROUND_ENL">, nullptr, {.returns = kind_type});
    round_enl.property("_data", round_enl_pile::data, nullptr, {.returns = dimensions});
    round_enl.create();

    // Inherits the three-argument constructor, its diameter check and the dimension list;
    // overriding the kind gives num 7 in place of 2.
    auto driven = m.class_("DrivenBasePile(RoundEnlPile)", " Round pile with in situ formed base. ");
    driven.property("_shape", kind<"DRIVEN">, nullptr, {.returns = kind_type});
    driven.create();

    // The constructor mixes units: height and width in metres, the two thicknesses in millimetres.
    // Callers must pass them that way, since the checks and `_data` divide the thicknesses by
    // 1000.
    auto h_shaped = m.class_("HShapedPile(_PileShape)");
    h_shaped.def("__init__", "self, height: float, width: float, thickness_web: float, thickness_flange: float",
                 h_shaped_pile::init,
                 " H-shaped profile."
                 "\n"
                 "\n        :param height: [m]"
                 "\n        :param width: [m]"
                 "\n        :param thickness_web: [mm] Must be smaller than width."
                 "\n        :param thickness_flange: [mm] Must be smaller than half of height."
                 "\n"
                 "\n        :raise ModelError: if thickness_web >= width or thickness_flange >= half of height."
                 "\n        ");
    h_shaped.property("_shape", kind<"H">, nullptr, {.returns = kind_type});
    h_shaped.property("_data", h_shaped_pile::data, nullptr, {.returns = dimensions});
    h_shaped.create();
}

}  // namespace korvel::external::pelmar
