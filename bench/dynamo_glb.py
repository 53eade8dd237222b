"""Dynamo geometry to binary glTF, and the output node reader.

Generates in memory a Dynamo geometry file (node records with triangle meshes of several face
colours, line strips and points, as base64 packed arrays) and a Dynamo output XML, then measures:

- `convert_geometry_to_glb` against the same conversion written in plain Python (struct unpacking
  into lists, as the file format's description reads), which gives the same GLB bytes;
- the share of that time spent in trimesh itself (scene building and export), which no decoder
  can remove;
- `get_dynamo_result` for the last node of the output XML against `xml.etree.ElementTree.iterparse`.

Run: PYTHONPATH=python python3 bench/dynamo_glb.py [--records 40] [--triangles 20000] [--xml-nodes 200000]
"""

import argparse
import base64
import io
import json
import os
import struct
import sys
import time
import xml.etree.ElementTree as ET

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "external", "dynamo"))

from korvel.core import File  # noqa: E402
from korvel.external.dynamo import convert_geometry_to_glb, get_dynamo_result  # noqa: E402
from korvel._vendor import trimesh  # noqa: E402

from test_geometry import reference_scene  # noqa: E402  (the plain-Python conversion)


def b64(array):
    return base64.b64encode(array.tobytes()).decode()


def geometry_document(records, triangles, seed=1):
    rng = np.random.default_rng(seed)
    palette = np.array([0xFF0000FF, 0x80FF0000, 0xFF00FF00, 0xC0123456], dtype=np.uint32)
    data = []
    for r in range(records):
        vertices = rng.random((triangles * 3, 3), dtype=np.float32)
        colors = np.repeat(palette[rng.integers(0, len(palette), triangles)], 3)
        strips = rng.integers(2, 40, 200).astype(np.uint32)
        line_vertices = rng.random((int(strips.sum()), 3), dtype=np.float32)
        points = rng.random((2000, 3), dtype=np.float32)
        data.append({"Id": "%08x-%04x" % (r, r), "GeometryEntries": [{
            "TriangleVertices": b64(vertices), "TriangleNormals": b64(vertices),
            "TriangleVertexColors": b64(colors),
            "LineStripVertices": b64(line_vertices),
            "LineStripColors": b64(np.full(len(line_vertices), 0xFF0000FF, dtype=np.uint32)),
            "LineStripCounts": b64(strips),
            "PointVertices": b64(points), "PointVertexColors": b64(np.full(len(points), 0xFF00FF00, dtype=np.uint32)),
        }]})
    return json.dumps(data).encode()


def best_of(runs, fn):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=40)
    parser.add_argument("--triangles", type=int, default=20000)
    parser.add_argument("--xml-nodes", type=int, default=200000)
    args = parser.parse_args()

    content = geometry_document(args.records, args.triangles)
    source = File.from_data(content)
    ours = best_of(3, lambda: convert_geometry_to_glb(source))
    plain = best_of(3, lambda: trimesh.exchange.gltf.export_glb(reference_scene(json.loads(content))))
    assert convert_geometry_to_glb(source).getvalue_binary() == \
        trimesh.exchange.gltf.export_glb(reference_scene(json.loads(content)))
    scene = reference_scene(json.loads(content))
    export = best_of(3, lambda: trimesh.exchange.gltf.export_glb(scene))
    print(f"geometry file {len(content) / 1e6:.1f} MB, {args.records} records x {args.triangles} triangles")
    print(f"  convert_geometry_to_glb  {ours * 1000:9.1f} ms")
    print(f"  plain Python conversion  {plain * 1000:9.1f} ms  ({plain / ours:.1f}x ours)")
    print(f"  of which trimesh export  {export * 1000:9.1f} ms  (a floor for any conversion)")

    body = b"".join(b'<Node guid="%08x-0000"><output0 value="%d"/><output1 value="x"/></Node>' % (i, i)
                    for i in range(args.xml_nodes))
    document = b'<?xml version="1.0" encoding="utf-8"?><Results>' + body + b"</Results>"
    last = "%08x0000" % (args.xml_nodes - 1)

    def etree():
        for _, elem in ET.iterparse(io.BytesIO(document), events=("end",)):
            if elem.tag == "Node" and elem.get("guid").replace("-", "") == last:
                return elem.find("output0").get("value")
            if elem.tag == "Node":
                elem.clear()

    assert get_dynamo_result(io.BytesIO(document), last) == etree() == str(args.xml_nodes - 1)
    ours = best_of(3, lambda: get_dynamo_result(io.BytesIO(document), last))
    theirs = best_of(3, etree)
    print(f"output XML {len(document) / 1e6:.1f} MB, {args.xml_nodes} nodes, last node looked up")
    print(f"  get_dynamo_result        {ours * 1000:9.1f} ms")
    print(f"  ElementTree.iterparse    {theirs * 1000:9.1f} ms  ({theirs / ours:.1f}x ours)")


if __name__ == "__main__":
    main()
