import enum
import json

import pytest

import korvel.external.quorla.objects as q


def _default(value):
    if isinstance(value, enum.Enum):
        return value.value
    return value._serialize()


def encode(obj):
    """An object as the check model's JSON writer encodes it: members as their values, model
    objects as their `_serialize()` dictionaries, at any depth."""
    return json.loads(json.dumps(obj, default=_default))


@pytest.fixture
def reinforcement():
    return q.MatReinforcementEc2(2, "B 500B", 200e9, 80e9, 0.3, 7850, 0.6, 1e-5, 45, False, 1, q.ThermalState(),
                                 q.BarSurface.RIBBED, 500e6, 1.08, 0.05, 540e6, q.ReinfClass.B, q.ReinfType.BARS,
                                 q.ReinfFabrication.HOT_ROLLED, q.ReinfDiagramType.BILINEAR_INCLINED)


@pytest.fixture
def concrete():
    return q.MatConcreteEc2(1, "C30/37", 32.8e9, 13.667e9, 0.2, 2500, 0.6, 1e-5, 45, False, 1, q.ThermalState(),
                            30e6, 0.016, q.ConcCementClass.R, q.ConcAggregateType.QUARTZITE,
                            q.ConcDiagramType.PARABOLIC, False, False)


@pytest.fixture
def section():
    return q.ReinforcedCrossSection(4, "RC", q._ReferenceElement(3, "CrossSection"))


@pytest.fixture
def check_section():
    return q.StandardCheckSection(1, "S1", q._ReferenceElement(7, "CheckMember"),
                                  q._ReferenceElement(4, "ReinforcedCrossSection"))
