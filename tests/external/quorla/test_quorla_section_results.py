"""SectionResult readers over sections of an output document, through the whole-document parser."""

import io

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
