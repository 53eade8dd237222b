"""Long korvel calls beside a thread that spins in Python, at switch intervals from 1 ms to 0.5 s,
against their Python twins beside the same thread.

A loop that holds the GIL lets other threads in at its check sites: it hands the GIL over when a
thread that waited a switch interval asks for it, and offers it after two switch intervals (10 ms at
least) without a request. The interval to the next offer starts when the loop has the GIL back:
started before the hand-over it ran out while the busy thread held the GIL for its interval, and at
long intervals each loop got a few thousand steps a switch interval (a thousand times slower).

For each interval (sys.setswitchinterval) and call: the best time alone, the time beside the busy
thread, and the same for its twin. Target: beside the busy thread, each call takes at most 3 times
its twin beside the same thread, plus 0.5 s ("ok" column).

An XML read that lets go of the GIL waits up to a switch interval to take it back: at long
intervals a read keeps it, as ElementTree's parse does (the XML reads of one 30 MB value).

    PYTHONPATH=python:. python3 bench/busy_intervals.py [--intervals 0.001 0.005 0.05 0.2 0.5] [--only filter ...]
"""

import argparse
import base64
import gc
import io
import itertools
import os
import shlex  # noqa: F401 - pelmar_output's twin
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import geo_layers  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def timed(prepare, call):
    subject = prepare()
    gc.collect()
    start = time.perf_counter()
    call(subject)
    return time.perf_counter() - start


def beside_busy(prepare, call):
    """The time of call(prepare()) beside a thread spinning in Python, started 0.2 s before."""
    subject = prepare()
    gc.collect()
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            pass

    thread = threading.Thread(target=spin)
    thread.start()
    time.sleep(0.2)
    try:
        start = time.perf_counter()
        call(subject)
        return time.perf_counter() - start
    finally:
        stop.set()
        thread.join()


# ---- the calls: name -> () -> (prepare, ours, twin) -----------------------------------------------

def layout_calls(count, ours, twin):
    rows = geo_layers.classified_rows(count)
    return lambda: geo_layers.build(rows), ours, twin


def serialize_twin(layout):
    return {"layers": [layer.serialize() for layer in layout.layers]}


def serialize_params_calls():
    from korvel.parametrization import _serialize_params

    params = {"rows": [{f"k{j}": float(j) for j in range(8)} for _ in range(100_000)]}

    def twin(data):
        if isinstance(data, list):
            return [twin(x) for x in data]
        if isinstance(data, dict):
            return {k: twin(v) for k, v in data.items()}
        return data

    return lambda: params, _serialize_params, twin


def deserialize_params_calls():
    from munch import munchify

    from korvel.parametrization import _deserialize_params, _get_key_recursive

    types = {"tab.rows": {"type": "DynamicArray", "sub_types": {"a": {"type": "number"}, "b": {"type": "text"}}}}
    params = {"tab": {"rows": [{"a": 1.0, "b": "x"}] * 300_000}}

    def twin(params):
        import copy
        copied = copy.deepcopy(params)
        for key, entry in types.items():
            rows = _get_key_recursive(copied, key)
            for column in entry["sub_types"]:
                for row in rows:
                    row.get(column)
        return munchify(copied)

    return lambda: params, lambda p: _deserialize_params(types, p), twin


def rectangular_calls():
    from korvel.external.spreadsheet import _list_of_lists_is_rectangular

    rows = [[1, 2]] * 2_000_000

    def twin(data):
        width = None
        for row in data:
            if width is None:
                width = len(row)
            elif len(row) != width:
                return False
        return True

    return lambda: rows, _list_of_lists_is_rectangular, twin


def check_layouts_calls():
    import math

    from korvel.core import ISCLOSE_ATOL, ISCLOSE_RTOL, Color
    from korvel.geo import PositionalSoilLayout, Soil, SoilLayer, _check_soil_layouts

    soils = [Soil(f"S{k}", Color(k, k, k)) for k in range(100)]
    layouts = [PositionalSoilLayout(float(x), [SoilLayer(soil, k + 1.0, float(k)) for k, soil in enumerate(soils)])
               for x in range(2_000)]

    def twin(soil_layouts):
        previous_x = None
        for layout in soil_layouts:
            if previous_x is not None and layout.x < previous_x:
                raise ValueError
            previous_x, previous_top = layout.x, None
            for layer in layout.layers:
                if previous_top is not None and not math.isclose(layer.bottom_of_layer, previous_top,
                                                                 rel_tol=ISCLOSE_RTOL, abs_tol=ISCLOSE_ATOL):
                    raise ValueError
                previous_top = layer.top_of_layer
        reference = soil_layouts[0].layers
        for layout in soil_layouts[1:]:
            for i, layer in enumerate(layout.layers):
                if layer.properties != reference[i].properties or layer.soil.name != reference[i].soil.name or \
                        layer.soil.properties != reference[i].soil.properties:
                    raise ValueError

    return lambda: layouts, _check_soil_layouts, twin


def dynamo_calls():
    import xml.etree.ElementTree as ET

    from korvel.external.dynamo import get_dynamo_result
    from xml_stream import dynamo_outputs

    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, "dynamo-20mb.xml")
    if not os.path.exists(path):
        dynamo_outputs(path, 20)

    def ours(path):
        with open(path, "rb") as f:
            return get_dynamo_result(f, "abcd")

    def twin(path):
        with open(path, "rb") as f:
            return next(e.find("output0").get("value") for _, e in ET.iterparse(f)
                        if e.tag == "Node" and e.get("guid") == "ab-cd")

    return lambda: path, ours, twin


class One:
    """A stream whose one read() hands out the whole document."""

    def __init__(self, data):
        self.data = data

    def tell(self):
        return 0

    def seek(self, at, whence=0):
        pass

    def read(self, size=-1):
        data, self.data = self.data, b""
        return data


def quorla_texts_calls():
    """section_results over one value of 300 texts of 100 KB, then a section."""
    import xml.etree.ElementTree as ET

    from korvel.external.quorla.quorla import QuorlaOutputFileParser

    data = (b"<doc>" + (b"<e>" + b"x" * 100_000 + b"</e>") * 300
            + b"<SectionConcreteCheckResult><SectionId>3</SectionId></SectionConcreteCheckResult></doc>")

    def ours(data):
        return [s.id_ for s in QuorlaOutputFileParser(One(data)).section_results()]

    def twin(data):
        return [e.findtext("SectionId") for _, e in ET.iterparse(One(data)) if e.tag == "SectionConcreteCheckResult"]

    return lambda: data, ours, twin


def def_name_calls():
    """get_xml_def_name over one value that holds a 30 MB attribute."""
    import xml.etree.ElementTree as ET

    from korvel.external.trevia.trevia import TreviaAnalysis

    ns = "urn:trevia:xml"  # OutputFileParser._NS["trevia"]
    data = f"<doc xmlns:t='{ns}'><e a='".encode() + b"x" * (30 << 20) + b"'/><t:def uri='x.def'/></doc>"

    def twin(data):
        return next(e.get("uri") for _, e in ET.iterparse(One(data)) if e.tag == f"{{{ns}}}def")

    return lambda: data, lambda d: TreviaAnalysis.get_xml_def_name(One(d)), twin


def pelmar_calls():
    import pelmar_output

    # Without the bracketed lines in front of the tables, over which the twin's patterns take
    # quadratic time.
    text = pelmar_output.fod(200_000, noise=False)  # about 6 MB
    return lambda: text, lambda t: pelmar_output.ours(io.StringIO(t)), pelmar_output.plain


def sagmere_calls():
    import sagmere_output
    from tests.external.sagmere.sld import sld

    text = sld(verticals=130, times=sagmere_output.TIMES, depths=sagmere_output.DEPTHS)  # about 15 MB
    return lambda: text, sagmere_output.ours, sagmere_output.plain


def brevan_calls():
    import stream_value
    from korvel.core import File
    from korvel.external.brevan import _StreamedDict
    from tests.external.file_calls import stream_dict_value_loop

    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, "result-50mb.json")
    if not os.path.exists(path):
        stream_value.generate(path, 50)

    def drain(stream):
        for _ in stream:
            pass

    view = _StreamedDict(File.from_path(path))
    return (lambda: view, lambda v: drain(v.stream_dict_value("output")),
            lambda v: drain(stream_dict_value_loop(v, "output")))


CALLS = {
    "filter, 20,000 layers": lambda: layout_calls(
        20_000, lambda layout: layout.filter_layers_on_thickness(0.1),
        lambda layout: geo_layers.twin_filter(layout, 0.1)),
    "update_layers, 50,000 layers": lambda: layout_calls(
        50_000, lambda layout: layout.update_layers(), geo_layers.twin_update_layers),
    "serialize, 50,000 layers": lambda: layout_calls(50_000, lambda layout: layout.serialize(), serialize_twin),
    "_check_soil_layouts, 200,000": check_layouts_calls,
    "_serialize_params, 800,000": serialize_params_calls,
    "_deserialize_params, 300,000": deserialize_params_calls,
    "rectangular, 2 million rows": rectangular_calls,
    "dynamo result, 20 MB": dynamo_calls,
    "quorla sections, one 30 MB read": quorla_texts_calls,
    "def name, one 30 MB attribute": def_name_calls,
    "pelmar results, 6 MB": pelmar_calls,
    "sagmere results, 15 MB": sagmere_calls,
    "brevan value stream, 50 MB": brevan_calls,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--intervals", type=float, nargs="+", default=[0.001, 0.005, 0.05, 0.2, 0.5])
    parser.add_argument("--only", nargs="+", help="words of the call names to run")
    args = parser.parse_args()
    print(f"CPython {sys.version.split()[0]}, {len(os.sched_getaffinity(0))} cores")
    made = {name: make() for name, make in CALLS.items()
            if not args.only or any(word in name for word in args.only)}
    print(f"{'call':<30} {'interval':>8} {'alone':>7} {'beside':>7} {'twin':>7} {'beside':>7} {'ok':>3}")
    failures = 0
    default = sys.getswitchinterval()
    for interval in args.intervals:
        for name, (prepare, ours, twin) in made.items():
            sys.setswitchinterval(default)
            alone = min(timed(prepare, ours) for _ in range(3))
            twin_alone = timed(prepare, twin)
            sys.setswitchinterval(interval)
            try:
                beside = beside_busy(prepare, ours)
                twin_beside = beside_busy(prepare, twin)
            finally:
                sys.setswitchinterval(default)
            ok = beside <= 3 * twin_beside + 0.5
            failures += not ok
            print(f"{name:<30} {interval * 1e3:>6g}ms {alone:>7.3f} {beside:>7.3f} {twin_alone:>7.3f} "
                  f"{twin_beside:>7.3f} {'yes' if ok else 'NO':>3}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
