"""Long korvel loops over a caller's data let other threads run, as the eval loop does between the
steps of the same loop in Python: a 1 ms ticker thread never waits 0.1 s. The sizes make each call
last longer than that, so a loop that held on to the interpreter would show it. Each result is kept
until the ticker stops: freeing it is the interpreter's own work, not the loop's.

Every test here judges how long a thread waits, or how long a call takes beside a busy one, so
they run alone, after the others. On two cores beside the suite's tests that start many processes,
the ticker of a loop that lets it in every few milliseconds waited 0.106 s."""

import functools
import gc
import sys
from pathlib import Path

import pytest

from tests.measured import below, retried, seconds
from tests.runtime.fresh import SANITIZED
from tests.ticker import longest_wait_without_collector

sys.path.insert(0, str(Path(__file__).parents[1] / "bench"))
import geo_layers  # noqa: E402
import trevia_model  # noqa: E402

pytestmark = pytest.mark.alone


@pytest.fixture(autouse=True)
def _collector_off():
    """The inputs run to hundreds of thousands of objects: the cycle collector's passes while they
    are built would take most of each test's time, and are not what it measures."""
    gc.disable()
    yield
    gc.enable()


def longest_wait(call):
    kept = []
    return longest_wait_without_collector(lambda: kept.append(call()))


def no_long_wait(make):
    """A 1 ms ticker never waits 0.1 s while the call that `make()` gives runs: made afresh for each
    try, since a call may change its input (a filter drops layers)."""
    def measure():
        below(longest_wait(make()), 0.1, "seconds the ticker waited")

    retried(measure)


def test_serialize_params():
    from korvel.parametrization import _serialize_params
    params = {"rows": [{f"k{j}": float(j) for j in range(8)} for _ in range(200_000)]}
    no_long_wait(lambda: functools.partial(_serialize_params, params))


@pytest.mark.parametrize("operation", [lambda layout: layout.update_layers(),
                                       lambda layout: layout.filter_layers_on_thickness(0.1)],
                         ids=["update_layers", "filter_layers_on_thickness"])
def test_soil_layout(operation):
    no_long_wait(lambda: functools.partial(operation, soil_layout(300_000)))


def soil_layout(count):
    """A layout of `count` layers whose layers of one soil share a Soil: a few times quicker to make
    than a Soil for each layer, and the layout's steps hold the GIL as long on it."""
    from korvel.core import Color
    from korvel.geo import Soil, SoilLayer, SoilLayout

    soils = {name: Soil(name, Color(*color)) for name, color in geo_layers.SOILS}
    return SoilLayout([SoilLayer(soils[name], top, bottom, properties)
                       for name, _, top, bottom, properties in geo_layers.classified_rows(count)])


@pytest.mark.skipif(SANITIZED, reason="under AddressSanitizer the steps over 600,000 layers run several times "
                    "slower, and the ticker waits 0.11-0.25 s")
def test_soil_layout_filter_on_many_layers():
    # The positions, the new list and the layers it drops grow with the layout too.
    no_long_wait(lambda: functools.partial(soil_layout(600_000).filter_layers_on_thickness, 0.1))


def test_check_soil_layouts():
    from korvel.core import Color
    from korvel.geo import PositionalSoilLayout, Soil, SoilLayer, _check_soil_layouts
    soils = [Soil(f"S{k}", Color(k, k, k)) for k in range(100)]
    layouts = [PositionalSoilLayout(float(x), [SoilLayer(soil, k + 1.0, float(k)) for k, soil in enumerate(soils)])
               for x in range(5_000)]
    no_long_wait(lambda: functools.partial(_check_soil_layouts, layouts))


@pytest.mark.skipif(SANITIZED, reason="under AddressSanitizer the steps on these records run several times "
                    "slower, and the ticker waits 0.12 s")
def test_dynamo_geometry_with_large_records():
    import types

    from korvel.external.dynamo import convert_geometry_to_glb
    import dynamo_glb
    # Large enough that korvel's step for one record, held whole, would keep the ticker out; trimesh's
    # own steps on these records stay well below the bound. The document is handed over from memory:
    # the interpreter's read of a 130 MB file, and the freeing of its bytes, keep the ticker out for
    # 60 ms on a loaded machine, which is not korvel's doing.
    document = dynamo_glb.geometry_document(2, 600_000)
    source = types.SimpleNamespace(getvalue_binary=lambda: document)
    no_long_wait(lambda: functools.partial(convert_geometry_to_glb, source))


def test_trevia_serialize():
    model = trevia_model.build(200_000)
    no_long_wait(lambda: model._serialize)


# --- parameter sets -------------------------------------------------------------------------


def test_deserialize_params_rows():
    """The rows of a dynamic array or table, walked once per column even without any converter. One
    row many times over: the copy and the Munch made of it stay cheap, the walk does not."""
    from korvel.parametrization import _deserialize_params
    types = {"tab.rows": {"type": "DynamicArray", "sub_types": {"a": {"type": "number"}, "b": {"type": "text"}}}}
    params = {"tab": {"rows": [{"a": 1.0, "b": "x"}] * 300_000}}
    no_long_wait(lambda: functools.partial(_deserialize_params, types, params))


# --- office cells ---------------------------------------------------------------------------


def excel_with_results(**cells):
    import io

    from korvel.external.excel import Excel

    excel = Excel(io.BytesIO(b"workbook"), **cells)
    excel._result_content = {}
    return excel


def named_result_search():
    from korvel.external.spreadsheet import NamedOutputCell
    target = NamedOutputCell("y")
    target.result = 1
    excel = excel_with_results(named_output_cells=[NamedOutputCell("x")] * 6_000_000 + [target])
    return lambda: excel.get_named_cell_result("y")


def direct_result_search():
    from korvel.external.spreadsheet import DirectOutputCell
    target = DirectOutputCell("S", "A", 2)
    target.result = 1
    excel = excel_with_results(direct_output_cells=[DirectOutputCell("S", "A", 1)] * 2_000_000 + [target])
    return lambda: excel.get_direct_cell_result("S", "A", 2)


def rectangularity_check():
    import itertools

    from korvel.external.spreadsheet import _list_of_lists_is_rectangular
    return lambda: _list_of_lists_is_rectangular(itertools.repeat([1.0], 30_000_000))


def calculation_input_check():
    """Every name is checked before anything is sent: the last one, a repeat, ends the call there.
    A tuple's hash is computed at each use, so names that share a long tuple make each step long."""
    import io
    import types

    from korvel.errors import SpreadsheetError
    from korvel.external.spreadsheet import SpreadsheetCalculation
    shared = tuple(range(1000))
    inputs = [types.SimpleNamespace(name=(k, shared), value=k) for k in range(30_000)]
    inputs.append(inputs[0])
    calculation = SpreadsheetCalculation(io.BytesIO(b"workbook"), [])

    def check():
        with pytest.raises(SpreadsheetError, match="two equal named cell input names"):
            calculation._create_request_body(inputs, False)
    return check


@pytest.mark.parametrize("make", [named_result_search, direct_result_search, rectangularity_check,
                                  calculation_input_check])
def test_office_cell_loops(make):
    no_long_wait(make)


# ---- Long calls beside other threads: no release of the GIL per short piece of work ----------
# Each release hands a busy thread a turn and waits up to a switch interval to get the GIL back;
# a check site that let go unasked would restart the interval after which a waiting thread asks.

def beside_busy_thread(call):
    """(seconds of `call()` alone, seconds beside a thread spinning in Python)."""
    import threading

    alone = seconds(call)
    stop = threading.Event()
    thread = threading.Thread(target=lambda: [0 for _ in iter(stop.is_set, True)])
    thread.start()
    try:
        return alone, seconds(call)
    finally:
        stop.set()
        thread.join()


def test_a_loop_beside_a_busy_thread_at_a_long_switch_interval():
    """At a switch interval of 0.05 s the filter on 20,000 layers (0.02 s alone) takes about a switch
    interval more: the loop offers the GIL again two intervals after it has it back, where offering
    it again at once had the busy thread hold it for most of each interval (a minute; its Python
    twin takes about 1 s)."""
    import sys

    def measure():
        layouts = [soil_layout(20_000) for _ in range(2)]  # the filter drops layers: fresh ones each try
        alone, beside = beside_busy_thread(lambda: layouts.pop().filter_layers_on_thickness(0.1))
        below(beside, 10 * alone + 0.5, "seconds alone", alone)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.05)
    try:
        retried(measure)
    finally:
        sys.setswitchinterval(interval)


def test_streamed_extraction_beside_a_busy_thread(tmp_path):
    import stream_value
    from korvel.core import File
    from korvel.external.brevan import _StreamedDict

    path = str(tmp_path / "s.json")
    stream_value.generate(path, 20)

    def measure():
        alone, beside = beside_busy_thread(
            lambda: _StreamedDict(File.from_path(path)).get_value_as_file("output", decompress=True))
        below(beside, 3 * alone + 0.5, "seconds alone", alone)

    retried(measure)


def test_key_search_beside_a_busy_thread(tmp_path):
    # The key stands behind a 20 MB member: the search reads the whole member.
    from korvel.core import File
    from korvel.external.brevan import _StreamedDict

    path = tmp_path / "s.json"
    path.write_bytes(b'{"output": "' + b"QUJD" * (5 << 20) + b'", "status": "done"}')
    view = _StreamedDict(File.from_path(str(path)))

    def measure():
        alone, beside = beside_busy_thread(lambda: next(view.stream_dict_value("status")))
        below(beside, 4 * alone + 0.5, "seconds alone", alone)

    retried(measure)


def test_content_copy_beside_a_busy_thread():
    import os

    from korvel.core import File
    from korvel.external.brevan import Brevan

    source = File.from_data(os.urandom(30 << 20))

    def copy():
        with source.open_binary() as r, File().open() as w:
            Brevan._write_file_content_to_file(w, r, base64_encoding=True)

    # The caller's reader gets the loop's reads, and each lets go of the GIL: a busy thread may then
    # hold it for a switch interval, and waking the copy's thread after it adds a little (up to a
    # millisecond a read seen on two busy cores). At most that per read (the loop, whose every write
    # lets go too, takes several times as long), not a switch interval per step of korvel's own.
    reads = -(-(30 << 20) // 59049)

    def measure():
        alone, beside = beside_busy_thread(copy)
        below(beside, 2 * alone + reads * 1.5 * sys.getswitchinterval() + 0.5, "seconds alone", alone)

    retried(measure)


def pile_foundation_results():
    import types

    import pelmar_output

    # The text is handed over as it is: a StringIO made of it and read back whole converts it twice,
    # and each conversion holds the interpreter for tens of milliseconds, which is not the parser's.
    text = pelmar_output.fod(120_000)
    source = types.SimpleNamespace(getvalue=lambda: text)
    return lambda: pelmar_output.ours(source)


def settlement_results():
    import sagmere_output
    from tests.external.sagmere.sld import sld

    text = sld(verticals=100, times=sagmere_output.TIMES, depths=sagmere_output.DEPTHS)
    return lambda: sagmere_output.ours(text)


@pytest.mark.parametrize("make", [pile_foundation_results, settlement_results])
def test_output_parsers_on_two_cores(make):
    from tests.ticker import two_cores

    call = make()
    with two_cores():
        no_long_wait(lambda: call)


# ---- Files in memory: neither their reads nor their writes let go of the GIL ------------------

def memory_calls():
    import io

    from korvel.core import File
    from korvel.external.brevan import Brevan, _StreamedDict

    class MemoryFile(File):
        def __init__(self, data):
            super().__init__()
            self.data = data

        def open_binary(self):
            return io.BytesIO(self.data)

    class Writer(io.StringIO):
        pass

    size = 96 << 20
    value = b'{"pad": "' + bytes(size) + b'", "k": "QUJD"}'

    def copy(writer):
        return lambda: Brevan._write_file_content_to_file(writer(), io.BytesIO(bytes(size)))

    return {
        "key search": lambda: _StreamedDict._find_word_position(io.BytesIO(bytes(size)), b"WORD"),
        "copy into a writer of the caller's": copy(Writer),
        "copy into text over memory": copy(lambda: io.TextIOWrapper(io.BytesIO(), encoding="utf-8")),
        "extraction": lambda: _StreamedDict(MemoryFile(value)).get_value_as_file("k"),
    }


@pytest.mark.parametrize("call", list(memory_calls()))
def test_calls_on_files_in_memory(call):
    no_long_wait(lambda: memory_calls()[call])
