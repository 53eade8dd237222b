"""The module frame of korvel._rt_test, in a fresh interpreter (this one has loaded the module for
good): a failed import leaves nothing behind and reports its "init" entry, a later import
succeeds, and a second initialisation on another module object is refused."""

import importlib
import json
import sys

import korvel
import korvel._rt_test as ours

from .fresh import run

SCRIPT = """
    import importlib, importlib.util, json, sys, traceback
    import korvel

    report = {}
    # Failure in the middle of the declarations: the runtime imports enum after other names.
    saved, sys.modules["enum"] = sys.modules["enum"], None
    try:
        import korvel._rt_test
    except ImportError as error:
        report["error"] = str(error)
        report["entries"] = [(f.filename, f.name) for f in traceback.extract_tb(error.__traceback__)]
        report["line"] = traceback.extract_tb(error.__traceback__)[-1].lineno
    report["left"] = ["korvel._rt_test" in sys.modules, hasattr(korvel, "_rt_test")]
    sys.modules["enum"] = saved

    # Failure inside the warnings-ignoring block: an entry for the module at the line the block
    # reached, then the "init" entry at the line of the block's statement.
    saved, sys.modules["colorsys"] = sys.modules.get("colorsys"), None
    try:
        import korvel._rt_test
    except ImportError as error:
        report["block"] = [(f.name, f.lineno) for f in traceback.extract_tb(error.__traceback__)][-2:]
    if saved is None:
        del sys.modules["colorsys"]
    else:
        sys.modules["colorsys"] = saved

    spec = importlib.util.find_spec("korvel._rt_test")
    first, second = importlib.util.module_from_spec(spec), importlib.util.module_from_spec(spec)
    spec.loader.exec_module(first)
    try:
        spec.loader.exec_module(second)
    except RuntimeError as error:
        report["second"] = str(error)
    report["complete"] = [first.Color.RED.describe(), list(first.walk("ab")), first.Square(2).area()]

    sys.modules["korvel._rt_test"] = first
    again = importlib.import_module("korvel._rt_test")
    del sys.modules["korvel._rt_test"]
    report["same"] = [again is first, importlib.import_module("korvel._rt_test") is first]
    print(json.dumps(report))
"""


def test_failed_import_re_initialisation_and_re_import():
    done = run(SCRIPT)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["error"] == "import of enum halted; None in sys.modules"
    assert report["entries"][-1] == ["korvel/_rt_test", "init korvel._rt_test"]
    assert report["line"] == 4
    assert report["block"] == [["init korvel._rt_test", 6], ["korvel._rt_test", 7]]
    assert report["left"] == [False, False]
    assert report["second"] == "Module '_rt_test' has already been imported. Re-initialisation is not supported."
    assert report["complete"] == ["RED is 1", ["a", "b"], 4]
    assert report["same"] == [True, True]


def test_reimport_in_this_interpreter_gives_the_same_module():
    del sys.modules["korvel._rt_test"]
    try:
        assert importlib.import_module("korvel._rt_test") is ours
    finally:
        sys.modules["korvel._rt_test"] = ours
    assert korvel._rt_test is ours and ours.__name__ == "korvel._rt_test" and ours.__doc__
