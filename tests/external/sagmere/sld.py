"""Settlement output files (.sld) for the parser's tests and benchmark, written from the file's
layout, and a plain reading of them with the parser's own patterns to compare against."""

import re

from korvel.external.sagmere import OutputFileParser as P


def vertical(x, z=0.0, times=(1.0, 10.0), depths=(0.0, -1.5, -3.0), loads=2):
    rows = "\n".join(f"  {t:.3f} " + " ".join(f"{0.01 * i * t:.4f}" for i in range(1, loads + 1)) for t in (0.0,) + times)
    steps = "\n".join(
        f"[Vertical Data at Time]\n  {t:.3f} = Time in days\n"
        + "\n".join(f"  {d:.2f} {0.001 * t:.5f} {0.5 * t:.3f}" for d in depths)
        + "\n[End of Vertical Data at Time]" for t in times)
    return (f"[Vertical]\n  {x:.3f} =  X co-ordinate\n  {z:.3f} =  Z co-ordinate\n"
            f"[Time-Settlement per Load]\n  {len(times) + 1} = Time step count\n  {loads} = Load step count\n"
            f"{rows}\n[End of Time-Settlement per Load]\n"
            f"[Depths]\n  {len(depths)} = Depth count\n" + "\n".join(f"  {d:.2f}" for d in depths)
            + "\n[End of Depths]\n"
            "[Leakages]\n  0 = count\n[End of Leakages]\n"
            "[Drained Layers]\n  2 = count\n  0\n  1\n[End of Drained Layers]\n"
            "[Stresses]\n[Column Indication]\nDepth\ninitial_total_stress\n[End of Column Indication]\n"
            f"[Stress Data]\n  {len(depths)} = Depth step count\n"
            + "\n".join(f"  {d:.2f} {-10 * d:.2f}" for d in depths)
            + "\n[End of Stress Data]\n[End of Stresses]\n"
            "[Time-dependent Data]\n[Column Indication]\nDepth\nsettlement\nstress\n[End of Column Indication]\n"
            f"{steps}\n[End of Time dependent Data]\n[End of Vertical]")


def sld(verticals=3, times=(1.0, 10.0), depths=(0.0, -1.5, -3.0), path="D:\\projects\\dike\\case1.sld"):
    residual = "\n".join(f"  {v} {t:.1f} {0.1 * v + 0.001 * t:.4f}" for v in range(1, verticals + 1) for t in times)
    body = "\n".join(vertical(10.0 * v, times=times, depths=depths) for v in range(verticals))
    return (f"Sagmere output\nFILENAME  : {path}\n[Input]\nirrelevant\n[End of Input]\n[Results]\n{body}\n"
            "[RESIDUAL SETTLEMENTS]\n[Column Indication]\nVertical\nTime\nSettlement\n[End of Column Indication]\n"
            f"[DATA COUNT]\n  {verticals * len(times)} = count\n[END OF DATA COUNT]\n[RESIDUAL SETTLEMENT DATA]\n"
            f"{residual}\n[END OF RESIDUAL SETTLEMENT DATA]\n[End of Results]\n")


# ---- the reading the patterns describe, in plain Python --------------------------------------

def plain_vertical(text):
    coordinates = {m["axes"].lower(): float(m["coordinate"]) for m in P._COORDINATE_PATTERN.finditer(text)}
    lists = []
    for pattern in (P._DEPTHS_PATTERN, P._LEAKAGES_PATTERN, P._DRAINED_LAYERS_PATTERN):
        m = pattern.search(text)
        lists.append(m["data"].splitlines()[1:] if m else [])
    m = P._STRESSES_PATTERN.search(text)
    headers, rows = (m["headers"].splitlines(), m["data"].splitlines()) if m else ([], [])
    stresses = {h: [float(r.split()[i]) for r in rows] for i, h in enumerate(headers)}
    settlement = {}
    m = P._TIME_SETTLEMENT_PER_LOAD_PATTERN.search(text)
    if m:
        rows = [[float(v) for v in line.split()] for line in m["data"].splitlines()]
        columns = list(zip(*rows))
        settlement = {"load_step_count": int(m["load_step_count"]), "time_step_count": int(m["time_step_count"]),
                      "time": list(columns[0])}
        for n, column in enumerate(columns[1:], 1):
            settlement[f"load_{n}"] = list(column)
    # The class's pattern, except that an empty header block reads as no headers for every line end
    # (the pattern reads it so only with CR LF, and only when no later block end fits).
    m = re.search(P._TIME_DEPENDENT_DATA_PATTERN.pattern.replace(
        r"(?P<headers>.*?)(?:\r\n|\n|\r)\[End of Column Indication\]",
        r"(?:\[End of Column Indication\]|(?P<headers>.*?)(?:\r\n|\n|\r)\[End of Column Indication\])"), text, re.DOTALL)
    headers, data = ((m["headers"] or "").splitlines(), m["data"]) if m else ([], "")
    steps = {}
    for step in P._VERTICAL_DATA_AT_TIME.finditer(data):
        lines = step["data"].splitlines()
        steps[float(step["time"])] = {h: [float(line.split()[i]) for line in lines] for i, h in enumerate(headers)}
    return {"coordinates": coordinates, "depths": [float(v) for v in lists[0]],
            "leakages": [float(v) for v in lists[1]], "drained_layers": [float(v) for v in lists[2]],
            "stresses": stresses, "time_settlement_per_load": settlement, "vertical_data": steps}


def plain_results(text):
    m = P._RESULTS_PATTERN.search(text)
    return m[0] if m else None


def plain_verticals(results):
    return {n: plain_vertical(m[0]) for n, m in enumerate(P._VERTICAL_PATTERN.finditer(results), 1)}


def plain_residual(results):
    m = P._RESIDUAL_SETTLEMENTS_PATTERN.search(results)
    out = {}
    if not m:
        return out
    headers = m["headers"].splitlines()[1:]
    for row in m["data"].splitlines():
        fields = row.split()
        columns = out.setdefault(int(fields[0]), {})
        for n, header in enumerate(headers, 1):
            columns.setdefault(header, []).append(float(fields[n]))
    return out
