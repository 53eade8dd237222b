"""tests/runtime needs korvel._rt_test, the runtime's test module. tools/test and tools/dev-build
build it; a plain `pip install .` leaves it out, and then every module here is skipped, saying so,
instead of failing to import."""

import importlib.util

import pytest

if importlib.util.find_spec("korvel._rt_test") is None:
    REASON = ("korvel._rt_test was not built (a plain `pip install .` leaves it out): tests/runtime needs it; "
              "build with `bash tools/test`, `bash tools/dev-build` or -DKORVEL_TESTING=ON")

    class _Unbuilt(pytest.Module):
        def collect(self):
            pytest.skip(REASON)

    def pytest_pycollect_makemodule(module_path, parent):
        return _Unbuilt.from_parent(parent, path=module_path)
