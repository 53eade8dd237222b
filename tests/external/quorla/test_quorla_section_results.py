"""SectionResult readers over sections of an output document, through the whole-document parser."""

import io
import math

import pytest

from korvel.external.quorla.quorla import OutputFileParser, QuorlaOutputFileParser

SHEAR = ("<Shear><ResultType>Shear</ResultType><CheckResults><ConcreteCheckResultBase>"
         "<Ved>1</Ved><Vrdc>3</Vrdc><Vrd>2</Vrd><Vrdmax>4</Vrdmax><Vrdr>5</Vrdr><Vrds> 6e0 </Vrds>"
         "<CheckValue>0.5</CheckValue><Result>OK</Result></ConcreteCheckResultBase></CheckResults></Shear>")
CAPACITY = ("<C><ResultType>Capacity</ResultType><CheckResults><ConcreteCheckResultBase>"
            "<Fu><N>-1</N><My>2</My><N>3</N></Fu><Fu1/><CheckValue>0.9</CheckValue><Result>OK</Result>"
            "</ConcreteCheckResultBase></CheckResults></C>")
CRACK = ("<W><ResultType>CrackWidth</ResultType><CheckResults><ConcreteCheckResultBase><Check>CrackWidthLong</Check>"
         "<N>1</N><My>2</My><Mz>3</Mz><W>0.1</W><Wlim>0.3</Wlim><CheckValue>0.33</CheckValue><Result>OK</Result>"
         "</ConcreteCheckResultBase></CheckResults></W>")
DETAILING = ("<D><ResultType>Detailing</ResultType><CheckResults><ConcreteCheckResultBase>"
             "<CheckValueLongReinf>0.2</CheckValueLongReinf><CheckValue>0.4</CheckValue><Result>NOK</Result>"
             "</ConcreteCheckResultBase></CheckResults></D>")


def parse(extremes):
    text = ("<Results><SectionConcreteCheckResult><SectionId>4</SectionId><ExtremeResults>" + extremes +
            "</ExtremeResults></SectionConcreteCheckResult></Results>")
    parser = OutputFileParser(io.StringIO(text))
    return parser, QuorlaOutputFileParser.SectionResult(4, parser._section_element(4))


def test_one_entry_per_extreme_with_none_where_absent():
    parser, section = parse("<E/><E>" + SHEAR + CAPACITY + "</E><Any>" + CRACK + DETAILING + "</Any>")
    assert section.id_ == 4
    shear = {"Ved": 1.0, "Vrd": 2.0, "Vrdc": 3.0, "Vrdmax": 4.0, "Vrdr": 5.0, "Vrds": 6.0, "CheckValue": 0.5,
             "Result": "OK"}
    assert section.shear() == parser.shear_results(4) == [None, shear, None]
    assert list(section.shear()[1]) == list(shear)
    assert section.capacity() == [None, {"Fu": {"N": 3.0, "My": 2.0}, "Fu1": None, "Fu2": None,
                                         "CheckValue": 0.9, "Result": "OK"}, None]
    assert parser.crack_width_results(4)[2] == {"short": None, "long": {
        "N": 1.0, "My": 2.0, "Mz": 3.0, "W": 0.1, "Wlim": 0.3, "CheckValue": 0.33, "Result": "OK"}}
    assert section.detailing()[2] == {"longitudinal": 0.2, "shear": None, "CheckValue": 0.4,
                                      "CheckValueLongReinf": 0.2, "CheckValueShearReinf": None, "Result": "NOK"}
    assert section.torsion() == section.interaction() == [None] * 3


def test_no_extremes():
    _, section = parse("")
    for reader in (section.capacity, section.shear, section.crack_width, section.detailing):
        assert reader() == []
    element = section._element
    element.remove(element.find("ExtremeResults"))
    assert section.shear() == [] and section.capacity() == []


@pytest.mark.parametrize("value, error", [("", TypeError), ("x", ValueError)])
def test_bad_values_fail(value, error):
    _, section = parse("<E>" + SHEAR.replace("<Ved>1</Ved>", f"<Ved>{value}</Ved>") + "</E>")
    with pytest.raises(error):
        section.shear()


def _shear(forces, ved):
    return ("<ConcreteCheckResultBase><Check>Shear</Check><F>" + forces + f"</F><Ved>{ved}</Ved><Vrd>2</Vrd>"
            "<Vrdc>3</Vrdc><Vrdmax>4</Vrdmax><Vrdr>5</Vrdr><Vrds>6</Vrds><CheckValue>0.1</CheckValue>"
            "<Result>OK</Result></ConcreteCheckResultBase>")


FATIGUE = ("<Fat><ResultType>Fatigue</ResultType><CheckResults>"
           "<ConcreteCheckResultBase><Check>Fatigue</Check><CheckValue>0.7</CheckValue>"
           "<DecissionMethod>M</DecissionMethod><Result>OK</Result>"
           "<InternalForceMax><N>1.0</N><My></My></InternalForceMax><InternalForceMin><N>1</N></InternalForceMin>"
           "</ConcreteCheckResultBase>" + _shear("<N>1.0</N><My/>", 10) + _shear("<N>1</N>", 20) +
           _shear("<N>1.0</N>", 30) + "</CheckResults></Fat>")


def test_fatigue_pairs_shear_results_by_exact_force_texts():
    parser, section = parse("<E>" + FATIGUE + "</E><E/>")
    entry = parser.fatigue_results(4)[0]
    assert entry["fatigue"] == {"CheckValue": 0.7, "DecisionMethod": "M", "Result": "OK"}
    assert entry["shear"]["max"]["Ved"] == 10.0 and entry["shear"]["min"]["Ved"] == 20.0
    assert list(entry["shear"]) == ["max", "min"] and section.fatigue()[1] is None


def test_fatigue_without_internal_forces_fails_once_a_shear_is_tested():
    _, section = parse("<E>" + FATIGUE.replace("InternalForceMin>", "Other>") + "</E>")
    with pytest.raises(AttributeError):
        section.fatigue()


def _stress(check, type_check, stress="<Stress>1.5</Stress>", value="0.25", result="OK"):
    type_element = "" if type_check is None else f"<TypeCheck>{type_check}</TypeCheck>"
    return (f"<ConcreteCheckResultBase><Check>{check}</Check>{type_element}{stress}"
            f"<CheckValue>{value}</CheckValue><Result>{result}</Result></ConcreteCheckResultBase>")


def _stress_block(*results):
    return ("<E><S><ResultType>StressLimitation</ResultType><CheckResults>" + "".join(results) +
            "</CheckResults></S></E>")


CHECKS = ["Check_7_2_2_Concrete_fck", "Check_7_2_3_Concrete_fck", "Check_7_2_5_Tendons_fpk",
          "Check_7_2_5_ReinforcementBars_fyk", "Check_5_10_3_2_Tendons", "Check_5_10_2_1_1_Tendons"]
SHORT, LONG = "StressLimitationShort", "StressLimitationLong"


def test_stress_limitation_summaries_and_entries_per_code_check():
    block = _stress_block(
        _stress(LONG, CHECKS[3], "<Stress> 2e2 </Stress>", "0.5", "NOK"),
        _stress(SHORT, CHECKS[0]),
        _stress(SHORT, CHECKS[3], "<Stress>NaN</Stress>"),
        _stress(SHORT, "Other", "<Stress>7</Stress>"),
        _stress(SHORT, CHECKS[0], "<Stress>3</Stress>", "0.75"),
        _stress(SHORT, None),
        _stress(LONG, "Other", "", "0.1"),
    )
    parser, section = parse("<E/>" + block)
    entry = section.stress_limitation()[1]
    assert section.stress_limitation()[0] is None
    assert list(entry) == ["short", "long"] + CHECKS
    # The summaries keep the first position of a type and its last stress; "Other" shows only here.
    assert entry["short"] == {CHECKS[0]: 3.0, CHECKS[3]: None, "Other": 7.0}
    assert list(entry["short"]) == [CHECKS[0], CHECKS[3], "Other"]
    assert entry["long"] == {CHECKS[3]: 200.0}
    assert entry[CHECKS[0]] == {"short": {"Stress": 3.0, "CheckValue": 0.75, "Result": "OK"}}
    assert entry[CHECKS[3]] == {"long": {"Stress": 200.0, "CheckValue": 0.5, "Result": "NOK"},
                                "short": {"Stress": None, "CheckValue": 0.25, "Result": "OK"}}
    assert list(entry[CHECKS[3]]) == ["long", "short"]
    assert list(entry[CHECKS[3]]["long"]) == ["Stress", "CheckValue", "Result"]
    assert entry[CHECKS[1]] is entry[CHECKS[2]] is entry[CHECKS[4]] is entry[CHECKS[5]] is None
    assert parser.stress_limitation_results(4) == section.stress_limitation()


def test_stress_limitation_block_matching_nothing():
    _, section = parse(_stress_block("<ConcreteCheckResultBase><Check>Other</Check></ConcreteCheckResultBase>"))
    assert section.stress_limitation() == [dict.fromkeys(["short", "long"] + CHECKS)]


@pytest.mark.parametrize("stress, summary", [
    ("<Stress>nan</Stress>", None), ("<Stress> -NAN </Stress>", None), ("<Stress/>", None), ("<Stress></Stress>", None),
    ("<Stress>inf</Stress>", float("inf")), ("<Stress>1e1</Stress>", 10.0),
])
def test_stress_summary_values(stress, summary):
    _, section = parse(_stress_block(_stress(SHORT, "Other", stress)))
    assert section.stress_limitation()[0]["short"] == {"Other": summary}


@pytest.mark.parametrize("result, error", [
    (_stress(SHORT, CHECKS[0], "<Stress/>"), ValueError),
    (_stress(SHORT, CHECKS[0], "<Stress>12,5</Stress>"), ValueError),
    (_stress(SHORT, "Other", "<Stress>x</Stress>"), ValueError),
    (_stress(SHORT, CHECKS[0], ""), AttributeError),
    (_stress(SHORT, CHECKS[0], value=""), TypeError),
    (_stress(SHORT, CHECKS[0]).replace("<Result>OK</Result>", ""), AttributeError),
    (_stress("StressLimitation", CHECKS[0]), NotImplementedError),
    (_stress(SHORT, CHECKS[0]).replace(f"<Check>{SHORT}</Check>", "<Check/>"), NotImplementedError),
    (_stress(SHORT, CHECKS[0]).replace(f"<Check>{SHORT}</Check>", ""), AttributeError),
])
def test_stress_limitation_failures(result, error):
    _, section = parse(_stress_block(result))
    with pytest.raises(error) as raised:
        section.stress_limitation()
    if error is NotImplementedError:
        assert raised.value.args == ()
    with pytest.raises(error):
        section.extremes()


def test_per_type_nan_only_for_the_bare_word():
    _, section = parse(_stress_block(_stress(SHORT, CHECKS[0], "<Stress>nAn</Stress>"),
                                     _stress(LONG, CHECKS[0], "<Stress>-nan</Stress>")))
    entry = section.stress_limitation()[0][CHECKS[0]]
    assert entry["short"]["Stress"] is None
    assert math.isnan(entry["long"]["Stress"])


def test_extremes_combine_every_reader():
    parser, section = parse("<E>" + SHEAR + CAPACITY + "</E>" + _stress_block(_stress(SHORT, CHECKS[0])) + "<E/>")
    extremes = section.extremes()
    assert [list(e) for e in extremes] == [["capacity", "shear", "torsion", "interaction", "crack_width",
                                            "detailing", "stress_limitation", "fatigue"]] * 3
    assert extremes[0]["shear"] == section.shear()[0] and extremes[0]["stress_limitation"] is None
    assert extremes[1]["stress_limitation"] == section.stress_limitation()[1]
    assert extremes[1]["capacity"] is None and all(value is None for value in extremes[2].values())
