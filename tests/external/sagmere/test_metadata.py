"""Metadata (the identification block) and _Material (a soil material of a model)."""

import datetime as real_datetime
import sys

import pytest

import korvel.external.sagmere as sagmere
from korvel.core import Color
from korvel.errors import ModelError
from korvel.external.sagmere import Metadata, _Material


def test_defaults_serialise_to_fixed_date_and_time():
    assert Metadata()._serialize() == {"date": "01/01/1900", "time": "00:00:00", "file_name": "-", "company": "-",
                                       "created_by": "-", "title_1": "-", "title_2": "-", "title_3": "-"}
    assert list(Metadata()._serialize()) == ["date", "time", "file_name", "company", "created_by", "title_1",
                                             "title_2", "title_3"]


def test_values_are_kept_unchanged():
    values = dict(file_name="f.sli", company=7, created_by="me", title_1="a", title_2="b", title_3="c")
    data = Metadata(**values)._serialize()
    assert {key: data[key] for key in values} == values


@pytest.mark.parametrize("titles, length", [
    (("x" * 51, "-", "-"), 51),
    (("-", "y" * 60, "z" * 70), 60),
    (("-", "-", "\u00e9" * 52), 52),
])
def test_long_titles_are_refused(titles, length):
    with pytest.raises(ModelError) as error:
        Metadata(title_1=titles[0], title_2=titles[1], title_3=titles[2])
    assert error.value.args == (f"Max amount of character of identification title is 50: {length} present.",)


def test_a_title_of_fifty_characters_passes():
    assert Metadata(title_1="x" * 50, title_2="y" * 50, title_3="z" * 50)._serialize()["title_3"] == "z" * 50


class Clock:
    """Stands in for `datetime` in the module: now() counts its readings."""

    readings = 0

    @classmethod
    def now(cls):
        cls.readings += 1
        return real_datetime.datetime(2024, 3, 9, 23, 59, 50 + cls.readings)


def test_date_and_time_come_from_one_reading(monkeypatch):
    monkeypatch.setattr(sagmere, "datetime", Clock)
    Clock.readings = 0
    data = Metadata(write_date=True, write_time=True)._serialize()
    assert (data["date"], data["time"], Clock.readings) == ("09/03/2024", "23:59:51", 1)
    data = Metadata(write_date=False, write_time=1)._serialize()
    assert (data["date"], data["time"], Clock.readings) == ("01/01/1900", "23:59:52", 2)


def test_material_without_colour_gets_one_random_colour():
    material = _Material(18.0, 20.0)
    assert isinstance(material.color, Color)
    assert material._serialize("Sand") == {"name": "Sand", "color": material.color.davevaro, "gam_dry": 18.0,
                                           "gam_wet": 20.0}
    assert material._serialize("Sand") == material._serialize("Sand")
    assert list(material._serialize("Sand")) == ["name", "color", "gam_dry", "gam_wet"]


def test_material_keeps_its_colour_and_extra_keywords():
    colour = Color.from_davevaro(42495)
    material = _Material(gam_dry=14, gam_wet=15.5, color=colour, pop_=10.0, name="Other", cu=None)
    assert material.color is colour and (material.gam_dry, material.gam_wet) == (14, 15.5)
    data = material._serialize("Clay")
    assert list(data.items()) == [("name", "Other"), ("color", 42495), ("gam_dry", 14), ("gam_wet", 15.5),
                                  ("pop_", 10.0), ("cu", None)]


@pytest.mark.parametrize("colour", [None, 0, ""])
def test_a_false_colour_is_replaced(colour):
    assert isinstance(_Material(1.0, 2.0, colour).color, Color)


def test_no_reference_leaks():
    title = "".join(["ti", "tle"])
    colour = Color(1, 2, 3)
    before = [sys.getrefcount(title), sys.getrefcount(colour)]
    for _ in range(200):
        Metadata(title_1=title)._serialize()
        _Material(1.0, 2.0, colour, extra=title)._serialize(title)
        try:
            Metadata(title_2=title * 20)
        except ModelError:
            pass
    assert [sys.getrefcount(title), sys.getrefcount(colour)] == before
