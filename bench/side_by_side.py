"""Two builds of korvel side by side on the long calls and the call-overhead benchmarks.

Each timing runs in a fresh process pinned to one core, the two builds alternated, with the inputs
of the other bench modules; a timing is the best of three calls in CPU time, after a
`gc.collect()` (each in-place call gets fresh inputs). bench/call_overhead.py and
bench/module_methods.py run whole in each process; their per-call korvel figures (wall clock, as
they print them) are compared shape by shape. The table shows, per call and Python version, the
best process of each build and new/old; `*` marks a ratio above 1.10.

0d15b75 against 1648293 (three processes each, a loaded machine): every long call at 0.38-1.05 of
the old time on 3.11, 3.12 and 3.13. The per-call shapes of tens of ns vary by up to 1.5x from one
process to the next in both builds (the same process layout effects either side), so single
shapes come out above 1.10 in one run and below 1.0 in the next; their instruction counts
(callgrind) agree within 3%.

The thickness filter's rows: 600,000 layers (best of three); 10,000 calls on one 1,000-layer layout
(their CPU time summed); and the process's CPU time per call of that filter beside a thread that
spins in Python, both on the one core, so the less, the more work the filter gets done in its
turns at the GIL. The filter without a frame evaluation function (a loaded machine, load 15-20,
three processes each): 600k at 0.99 (3.11) and 0.97 (3.13) of 0d15b75, 1.06 and 1.12 of 8a4b602;
10,000 calls at 1.02 (3.11) and 0.95 (3.13) of 0d15b75; beside a busy thread 0.99 (3.11) and 0.71
(3.13) of 0d15b75, 0.82 and 0.50 of 8a4b602.

    python3 bench/side_by_side.py OLD/python NEW/python [--runs 3] [--cpu 3] [--only NAME ...]
        [--versions 3.11 ...] [--python 3.11=/path/to/python ...]
"""

import argparse
import gc
import json
import os
import re
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
# The venvs .ci/run makes in the top folder; --python names others.
TOP = os.path.dirname(BENCH)
PYTHONS = {version: os.path.join(TOP, f".venv-{version}", "bin", "python") for version in ("3.9", "3.10", "3.11", "3.12", "3.13")}
SHAPE_LINE = re.compile(r"^(.+?)\s+korvel\s+([\d.]+) ns")


def best_cpu(prepare, call, repeat=3):
    """Best of `repeat` calls in CPU time, each on inputs prepare() made before the collection."""
    times = []
    for _ in range(repeat):
        subject = prepare()
        gc.collect()
        began = time.process_time()
        call(subject)
        times.append(time.process_time() - began)
    return min(times)


def trevia_serialize():
    import trevia_model
    model = trevia_model.build(200_000)
    return best_cpu(lambda: model, lambda m: m._serialize())


def serialize_params():
    import serialize_params as bench
    params = {"table": [{f"k{j}": float(j) for j in range(8)} for _ in range(bench.ROWS)]}
    return best_cpu(lambda: params, bench._serialize_params)


def geo(operation, count=300_000):
    import geo_layers
    rows = geo_layers.classified_rows(count)
    call = geo_layers.OPERATIONS[operation][1]
    return best_cpu(lambda: geo_layers.build(rows), call)


def geo_filter_calls(count=1_000, calls=10_000):
    """CPU time of `calls` filters of one `count`-layer layout, its list given back its layers before
    each (the filter makes new layers and leaves the old ones as they were)."""
    import geo_layers
    layout = geo_layers.build(geo_layers.classified_rows(count))
    layers = list(layout.layers)
    total = 0.0
    gc.collect()
    for _ in range(calls):
        layout.layers[:] = layers
        began = time.process_time()
        layout.filter_layers_on_thickness(0.1)
        total += time.process_time() - began
    return total


def geo_filter_beside_spinner(count=1_000, seconds=3.0):
    """The process's CPU time per filter of a `count`-layer layout while a thread spins in Python
    beside it, over `seconds` of it: on the one core the two threads take turns at the GIL, so the
    less, the more work the filter gets done in its turns (CPU time, as other processes on the core
    would stretch a wall clock)."""
    import threading
    import geo_layers
    layout = geo_layers.build(geo_layers.classified_rows(count))
    layers = list(layout.layers)
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            pass

    spinner = threading.Thread(target=spin)
    spinner.start()
    calls, elapsed = 0, 0.0
    gc.collect()
    began = time.process_time()
    try:
        while elapsed < seconds:
            layout.layers[:] = layers
            layout.filter_layers_on_thickness(0.1)
            calls += 1
            elapsed = time.process_time() - began
    finally:
        stop.set()
        spinner.join()
    return elapsed / calls


def fill_output_cells():
    import excel_output_cells as bench
    return best_cpu(bench.setup, lambda s: s[0]._fill_output_cells(direct_cell_results=s[2]))


def generate_xml_input():
    import base64
    import gzip
    import trevia_model
    answer = {"input_file": base64.b64encode(gzip.compress(b"<xml/>")).decode(),
              "def_file": base64.b64encode(gzip.compress(b"def")).decode()}
    trevia_model.trevia._post_on_addon_endpoint = lambda path, payload, timeout=60: answer
    model = trevia_model.build(200_000)
    return best_cpu(lambda: model, lambda m: m.generate_xml_input())


def per_call(module):
    """Runs a call-overhead benchmark; its korvel ns per call by shape (the first of a name)."""
    import contextlib
    import io
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        __import__(module).main()
    shapes = {}
    for line in out.getvalue().splitlines():
        match = SHAPE_LINE.match(line)
        if match:
            shapes.setdefault(match.group(1).strip(), float(match.group(2)) * 1e-9)
    return shapes


CALLS = {
    "trevia Model._serialize 200k": trevia_serialize,
    "_serialize_params 100k x 8": serialize_params,
    "filter_layers_on_thickness(0.1) 300k": lambda: geo("filter_layers_on_thickness(0.1)"),
    "filter_layers_on_thickness(0.1) 600k": lambda: geo("filter_layers_on_thickness(0.1)", 600_000),
    "filter 1,000 layers, 10,000 calls": geo_filter_calls,
    "filter 1,000 layers beside a busy thread": geo_filter_beside_spinner,
    "SoilLayout.update_layers 300k": lambda: geo("update_layers"),
    "excel _fill_output_cells 2000 x 2000": fill_output_cells,
    "trevia generate_xml_input 200k": generate_xml_input,
    "call_overhead": lambda: per_call("call_overhead"),
    "module_methods": lambda: per_call("module_methods"),
}


def worker(name):
    sys.path.insert(0, BENCH)
    import korvel
    print(json.dumps({"korvel": korvel.__file__, "result": CALLS[name]()}))


def run_one(python, folder, name, cpu):
    env = dict(os.environ, PYTHONPATH=folder)
    out = subprocess.run(["taskset", "-c", cpu, python, __file__, "--worker", name], env=env,
                         capture_output=True, text=True, check=True).stdout
    reply = json.loads(out.splitlines()[-1])
    expected = os.path.join(os.path.abspath(folder), "korvel", "__init__.py")
    if reply["korvel"] != expected:
        raise SystemExit(f"{folder}: loaded {reply['korvel']}")
    return reply["result"]


def row(label, olds, news):
    old, new = min(olds), min(news)
    flag = " *" if new / old > 1.10 else ""
    spread = f"(old {min(olds):.4g}-{max(olds):.4g}, new {min(news):.4g}-{max(news):.4g})"
    scale, unit = (1e9, "ns") if old < 1e-3 else (1, "s")
    print(f"  {label:<44} {old * scale:9.4g} {new * scale:9.4g} {unit:<2} {new / old:5.2f}{flag}  {spread}",
          flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--runs", type=int, default=3, help="processes per build, call and version")
    parser.add_argument("--cpu", default="3", help="the core each timing runs on")
    parser.add_argument("--only", nargs="*", default=list(CALLS), help="calls to time")
    parser.add_argument("--python", action="append", default=[], help="VERSION=PATH, repeatable")
    parser.add_argument("--versions", nargs="*", help="the Python versions to run (default: all)")
    args = parser.parse_args()
    pythons = dict(PYTHONS, **dict(p.split("=", 1) for p in args.python))
    pythons = {v: pythons[v] for v in args.versions or pythons}
    print(f"{'call':<46} {'old':>9} {'new':>9}    new/old")
    for version, python in pythons.items():
        print(f"CPython {version}")
        for name in args.only:
            results = {args.old: [], args.new: []}
            for run in range(args.runs):
                # Alternate which build goes first, so that drift hits both alike.
                for folder in (args.old, args.new) if run % 2 == 0 else (args.new, args.old):
                    results[folder].append(run_one(python, folder, name, args.cpu))
            olds, news = results[args.old], results[args.new]
            if isinstance(olds[0], dict):
                print(f"  {name} (per call, korvel side)")
                for shape in olds[0]:
                    if all(shape in r for r in olds + news):
                        row("  " + shape, [r[shape] for r in olds], [r[shape] for r in news])
            else:
                row(name, olds, news)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--worker":
        worker(sys.argv[2])
    else:
        main()
