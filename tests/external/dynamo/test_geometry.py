import base64
import io
import json
import logging
import struct

import numpy as np
import pytest
import trimesh

from korvel.core import File
from korvel.external.dynamo import convert_geometry_to_glb


def f32(*values):
    return base64.b64encode(struct.pack(f"<{len(values)}f", *values)).decode()


def u32(*values):
    return base64.b64encode(struct.pack(f"<{len(values)}I", *values)).decode()


def rgba(r, g, b, a):
    return r | g << 8 | b << 16 | a << 24


def reference_scene(data, filter=None):
    """The conversion as plain Python, from the file format's description: the scene whose
    export ours must equal byte for byte."""
    scene = trimesh.Scene()

    def vertices_of(array_):
        raw = base64.b64decode(array_)
        floats = [struct.unpack("f", raw[i:i + 4])[0] for i in range(0, len(raw), 4)]
        return [floats[i:i + 3] for i in range(0, len(floats) - 2, 3)]

    def uints_of(array_):
        raw = base64.b64decode(array_)
        return [struct.unpack("I", raw[i:i + 4])[0] for i in range(0, len(raw), 4)]

    def colors_of(array_):
        return [(c & 255, (c >> 8) & 255, (c >> 16) & 255, c >> 24) for c in uints_of(array_)]

    def add_mesh(mesh_):
        vertices = vertices_of(mesh_["TriangleVertices"])
        if not vertices:
            return
        normals = vertices_of(mesh_["TriangleNormals"])
        vertex_colors = colors_of(mesh_["TriangleVertexColors"])
        faces = [[i, i + 1, i + 2] for i in range(0, len(vertices) - 2, 3)]
        face_colors = trimesh.visual.color.vertex_to_face_color(vertex_colors, np.array(faces))
        for face_color in set(tuple(c) for c in face_colors):
            face_indices = [i for i, c in enumerate(face_colors) if tuple(c) == face_color]
            mesh_vertices = [vertices[v] for f in face_indices for v in faces[f]]
            mesh_normals = [normals[v] for f in face_indices for v in faces[f]]
            mesh_faces = [[3 * k, 3 * k + 1, 3 * k + 2] for k in range(len(face_indices))]
            material = trimesh.visual.material.PBRMaterial(
                alphaMode="BLEND" if face_color[3] < 255 else "OPAQUE", doubleSided=True,
                baseColorFactor=[face_color[0] / 255, face_color[1] / 255, face_color[2] / 255, face_color[3] / 255])
            visual = trimesh.visual.TextureVisuals(material=material)
            visual.uv = np.zeros((len(mesh_vertices), 2))
            scene.add_geometry(trimesh.Trimesh(vertices=mesh_vertices, faces=mesh_faces,
                                               vertex_normals=mesh_normals, visual=visual))

    def add_path(mesh_):
        vertices = vertices_of(mesh_["LineStripVertices"])
        if not vertices:
            return
        strip_colors = colors_of(mesh_["LineStripColors"])
        entities, colors, start = [], [], 0
        for count in uints_of(mesh_["LineStripCounts"]):
            if count == 0:
                continue
            entities.append(trimesh.path.entities.Line(points=list(range(start, start + count))))
            colors.append(strip_colors[start])
            start += count
        if entities:  # trimesh cannot build a path without lines
                scene.add_geometry(trimesh.path.Path3D(entities=entities, vertices=vertices, colors=colors))

    def add_points(mesh_):
        vertices = vertices_of(mesh_["PointVertices"])
        if vertices:
            scene.add_geometry(trimesh.points.PointCloud(vertices=vertices,
                                                         colors=colors_of(mesh_["PointVertexColors"])))

    keep = None if filter is None else set(filter)
    for record in data:
        if keep and record["Id"].replace("-", "") not in keep:
            continue
        for entry in record["GeometryEntries"]:
            add_mesh(entry)
            add_path(entry)
            add_points(entry)
    return scene


def entry(triangles=(), normals=None, tri_colors=(), lines=(), line_colors=(), counts=(), points=(),
          point_colors=()):
    return {"TriangleVertices": f32(*triangles), "TriangleNormals": f32(*(triangles if normals is None else normals)),
            "TriangleVertexColors": u32(*tri_colors), "LineStripVertices": f32(*lines),
            "LineStripColors": u32(*line_colors), "LineStripCounts": u32(*counts), "PointVertices": f32(*points),
            "PointVertexColors": u32(*point_colors)}


RED, HALF_BLUE, GREEN = rgba(255, 0, 51, 128), rgba(0, 0, 255, 254), rgba(0, 255, 0, 255)
SIX = [0, 0, 0, 1, 0, 0, 0, 1, 0, 0.1, 0, 1, 1, 0, 1, 0, 1, 1]
NINE = SIX + [2, 2, 2, 3, 2, 2, 2, 3, 2]

DOCUMENTS = {
    "one colour": [{"Id": "a", "GeometryEntries": [entry(SIX, tri_colors=[RED] * 6)]}],
    "two colours": [{"Id": "a", "GeometryEntries": [entry(SIX, tri_colors=[RED] * 3 + [GREEN] * 3)]}],
    "first and third": [{"GeometryEntries": [entry(NINE, tri_colors=[GREEN] * 3 + [RED] * 3 + [GREEN] * 3)]}],
    "mixed corners": [{"GeometryEntries": [entry(SIX + [5, 5, 5], tri_colors=[RED, GREEN, HALF_BLUE, 7, 8, 9, 1])]}],
    "all kinds": [{"GeometryEntries": [entry(SIX, tri_colors=[HALF_BLUE] * 6, lines=SIX[:15],
                                             line_colors=range(5), counts=[2, 0, 3], points=SIX[:9],
                                             point_colors=[RED, GREEN, 5])]}],
    "strips left over": [{"GeometryEntries": [entry(lines=SIX, line_colors=range(6), counts=[3])]},
                         {"GeometryEntries": [entry(lines=SIX, counts=[0])]},
                         {"GeometryEntries": [entry(lines=SIX[:6])]}],
    "empty entries": [{"GeometryEntries": [{"TriangleVertices": "", "LineStripVertices": "", "PointVertices": ""}]},
                      {"GeometryEntries": []}],
    "many colours": [{"GeometryEntries": [entry([float(i) for i in range(900)],
                                                tri_colors=[rgba(i % 7, i % 5, i % 3, 200 + i % 2) for i in range(300)])]}],
}


def glb_of(file):
    return trimesh.load(io.BytesIO(file.getvalue_binary()), file_type="glb")


@pytest.mark.parametrize("name", DOCUMENTS)
def test_export_equals_the_plain_conversion(name):
    data = DOCUMENTS[name]
    source = File.from_data(json.dumps(data))
    out = convert_geometry_to_glb(source)
    expected = trimesh.exchange.gltf.export_glb(reference_scene(data))
    assert out.getvalue_binary() == expected
    assert source.getvalue_binary() == json.dumps(data).encode()


def test_glb_loads_back_with_the_same_counts():
    data = DOCUMENTS["two colours"] + DOCUMENTS["first and third"]
    loaded = glb_of(convert_geometry_to_glb(File.from_data(json.dumps(data))))
    meshes = [g for g in loaded.geometry.values() if isinstance(g, trimesh.Trimesh)]
    assert sum(len(m.faces) for m in meshes) == 5 and sum(len(m.vertices) for m in meshes) == 15
    materials = sorted((m.visual.material.alphaMode, m.visual.material.doubleSided) for m in meshes)
    assert materials == [("BLEND", True), ("BLEND", True), ("OPAQUE", True), ("OPAQUE", True)]


def test_sub_mesh_of_a_colour_keeps_its_triangles_in_order():
    # Checks the plain conversion the exports are compared with.
    scene = reference_scene(DOCUMENTS["first and third"])
    (green,) = [g for g in scene.geometry.values() if len(g.faces) == 2]
    expected = np.array(NINE, dtype=np.float32).astype(float).reshape(-1, 3)[[0, 1, 2, 6, 7, 8]]
    assert green.vertices.tolist() == expected.tolist()
    assert green.faces.tolist() == [[0, 1, 2], [3, 4, 5]]


def test_vertices_without_a_whole_triangle_add_nothing():
    data = [{"GeometryEntries": [entry([0, 0, 0, 1, 1, 1], tri_colors=[RED, RED])]}]
    out = convert_geometry_to_glb(File.from_data(json.dumps(data)))
    assert out.getvalue_binary() == trimesh.exchange.gltf.export_glb(trimesh.Scene())


@pytest.mark.parametrize("filter, kept", [
    (None, 3), ([], 3), (["ab12"], 1), (["ab-12"], 0), (["AB12"], 0), (("ab12", "cd"), 2), ("cd", 1),
])
def test_filter(filter, kept):
    data = [{"Id": "ab-1-2", "GeometryEntries": [entry(points=[1, 2, 3], point_colors=[RED])]},
            {"Id": "cd", "GeometryEntries": [entry(points=[4, 5, 6], point_colors=[RED])]},
            {"Id": "c", "GeometryEntries": [entry(points=[7, 8, 9], point_colors=[RED])]}]
    if filter:
        # A record the filter skips is not read further.
        data.append({"Id": "skipped", "GeometryEntries": [{"PointVertices": None}]})
    out = convert_geometry_to_glb(File.from_data(json.dumps(data)), filter)
    assert out.getvalue_binary() == trimesh.exchange.gltf.export_glb(reference_scene(data, filter))
    assert len(glb_of(out).geometry) == kept


def test_empty_document_exports_an_empty_scene():
    out = convert_geometry_to_glb(File.from_data(b"[]"))
    assert out.getvalue_binary() == trimesh.exchange.gltf.export_glb(trimesh.Scene())


def test_decoded_values():
    colors = base64.b64encode(bytes([0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0xFF])).decode()
    wrapped = f32(0.1, 2, 3, 4)
    wrapped = wrapped[:5] + "\n" + wrapped[5:]
    data = [{"GeometryEntries": [{"TriangleVertices": "", "LineStripVertices": "", "PointVertices": wrapped,
                                  "PointVertexColors": colors}]}]
    scene = glb_of(convert_geometry_to_glb(File.from_data(json.dumps(data))))
    (cloud,) = scene.geometry.values()
    assert cloud.vertices.tolist() == [[0.10000000149011612, 2.0, 3.0]]


@pytest.mark.parametrize("data, error", [
    (b"not json", json.JSONDecodeError),
    (b'{"a": 1}', TypeError),
    (json.dumps([{"Id": "a"}]).encode(), KeyError),
    (json.dumps([{"GeometryEntries": [{"TriangleVertices": ""}]}]).encode(), KeyError),
    (json.dumps([{"GeometryEntries": [entry(points=[1, 2, 3])]}]).encode(), (ValueError, IndexError)),
    (json.dumps([{"GeometryEntries": [{**entry(), "PointVertices": None}]}]).encode(), TypeError),
    (json.dumps([{"GeometryEntries": [{**entry(), "PointVertices": "é"}]}]).encode(), ValueError),
    (json.dumps([{"GeometryEntries": [{**entry(), "PointVertices": "AAAAAAAA"}]}]).encode(), struct.error),
    (json.dumps([{"GeometryEntries": [{**entry(), "PointVertices": "AAA"}]}]).encode(), ValueError),
    (json.dumps([{"GeometryEntries": [entry(SIX, normals=SIX[:9], tri_colors=[RED] * 6)]}]).encode(), IndexError),
    (json.dumps([{"GeometryEntries": [entry(SIX, tri_colors=[RED] * 4)]}]).encode(), IndexError),
    (json.dumps([{"GeometryEntries": [entry(lines=SIX, line_colors=[1], counts=[1, 1])]}]).encode(), IndexError),
])
def test_errors_propagate_and_the_logger_is_restored(data, error):
    logger = logging.getLogger("trimesh")
    filter = ["a"] if b'"Id"' in data else None
    try:
        for before in (False, True):
            logger.disabled = before
            with pytest.raises(error):
                convert_geometry_to_glb(File.from_data(data), filter=filter)
            assert logger.disabled is before
        if data != b"not json":
            with pytest.raises(error):  # the plain conversion fails alike
                reference_scene(json.loads(data), filter)
    finally:
        logger.disabled = False


def test_logger_state_is_kept_around_a_conversion():
    logger = logging.getLogger("trimesh")
    try:
        for before in (True, False):
            logger.disabled = before
            convert_geometry_to_glb(File.from_data(json.dumps(DOCUMENTS["one colour"])))
            assert logger.disabled is before
    finally:
        logger.disabled = False


def test_failed_write_is_an_error(monkeypatch):
    class Swallowing:
        def __init__(self):
            self.exited = False

        def __enter__(self):
            return self

        def write(self, content):
            raise OSError("disk full")

        def __exit__(self, *exc):
            self.exited = True
            return True

    writer = Swallowing()
    monkeypatch.setattr(File, "open_binary", lambda self: writer)
    with pytest.raises(OSError, match="disk full"):
        convert_geometry_to_glb(File.from_data(b"[]"))
    assert writer.exited and logging.getLogger("trimesh").disabled is False


ONE_TWO_THREE = f32(1, 2, 3, 4, 5, 6)


@pytest.mark.parametrize("text", [
    ONE_TWO_THREE,
    ONE_TWO_THREE[:7] + "\r\n " + ONE_TWO_THREE[7:],
    ONE_TWO_THREE + "====",
    ONE_TWO_THREE[:12] + "!*" + ONE_TWO_THREE[12:],
    f32(1, 2, 3)[:-1] + "=" + f32(4, 5, 6),  # a pad that ends the data early
    f32(1, 2, 3)[:-2] + "==",
    "A===",
    "AAA",
    "AAAAA",
    "AAAAAAAA====AAAA",
])
def test_packed_arrays_decode_as_the_standard_decoder(text):
    data = [{"GeometryEntries": [{**entry(), "PointVertices": text, "PointVertexColors": u32(*range(2))}]}]
    try:
        expected = trimesh.exchange.gltf.export_glb(reference_scene(data))
    except Exception as e:
        with pytest.raises(type(e)):
            convert_geometry_to_glb(File.from_data(json.dumps(data)))
    else:
        assert convert_geometry_to_glb(File.from_data(json.dumps(data))).getvalue_binary() == expected


P = f32(1, 2, 3)
C = u32(RED)
PLAIN = f'"TriangleVertices": "", "LineStripVertices": "", "PointVertices": "{P}", "PointVertexColors": "{C}"'
ESCAPED_KEY = PLAIN.replace("Point", "Po\\u0069nt")
ESCAPED_VALUE = PLAIN.replace(P, "\\u0041" + P[1:])


@pytest.mark.parametrize("text", [
    # read in place
    f'[{{"Id": "a-b", "GeometryEntries": [{{{PLAIN}}}]}}]',
    f' \r\n[ {{ "Other": {{"x": [1, -2.5e+3, 0.25, true, false, null, {{}}, []]}}, "Id" : "ab",\t"GeometryEntries":[{{{PLAIN}}}] }} ] \n',
    f'[{{"Id": "zz", "GeometryEntries": [], "Id": "ab", "GeometryEntries": [{{{PLAIN}, "PointVertices": "{f32(4, 5, 6)}"}}]}}]',
    f'[{{"Id": "ab", "GeometryEntries": [{{{PLAIN}}}], "GeometryEntries": []}}, {{"Id": "x", "n": -0}}]',
    # left to the interpreter's reader
    f'[{{"Id": "a\\u002db", "GeometryEntries": [{{{ESCAPED_KEY}}}]}}]',
    f'[{{"Id": "ab", "Name": "Größe", "GeometryEntries": [{{{PLAIN}}}]}}]',
    f'[{{"Id": "ab", "Scale": NaN, "GeometryEntries": [{{{PLAIN}, "Extra": 1}}]}}]',
    f'\ufeff[{{"Id": "ab", "GeometryEntries": [{{{PLAIN}}}]}}]',
    f'[{{"Id": "ab", "GeometryEntries": [{{{ESCAPED_VALUE}}}]}}]',
    f'[{{"Id": "ab", "Deep": {"[" * 100 + "]" * 100}, "GeometryEntries": [{{{PLAIN}}}]}}]',
    # errors
    f'[{{"Id": "ab", "GeometryEntries": [{{{PLAIN}}}]}}] x',
    f'[{{"Id": "ab", "GeometryEntries": [{{{PLAIN}}}],}}]',
    f'[{{"Id": "ab", "n": 01, "GeometryEntries": [{{{PLAIN}}}]}}]',
    f'[{{"Id": 5, "GeometryEntries": [{{{PLAIN}}}]}}]',
    f'[{{"Id": "ab", "GeometryEntries": [{{{PLAIN.replace(P, "AAAAAA")}}}]}}]',
    f'[{{"Id": "ab", "GeometryEntries": [{{"PointVertices": null}}]}}]',
    f'[{{"Id": "ab"}}]',
    f'[{{"GeometryEntries": []}}]',
    '[1]',
    '{"a": 1}',
])
@pytest.mark.parametrize("filter", [None, ["ab"]])
def test_documents_read_as_the_interpreter_reads_them(text, filter):
    content = text.encode("utf-8")
    try:
        expected = trimesh.exchange.gltf.export_glb(reference_scene(json.loads(content), filter))
    except Exception as e:
        with pytest.raises(type(e)) as ours:
            convert_geometry_to_glb(File.from_data(content), filter)
        assert str(ours.value) == str(e)
    else:
        assert convert_geometry_to_glb(File.from_data(content), filter).getvalue_binary() == expected


def test_plain_documents_are_read_in_place(monkeypatch):
    import korvel.external.dynamo as dynamo_module

    calls = []

    class CountingJson:
        @staticmethod
        def loads(content):
            calls.append(content)
            return json.loads(content)

    monkeypatch.setattr(dynamo_module, "json", CountingJson)
    convert_geometry_to_glb(File.from_data(f'[{{"Id": "ab", "GeometryEntries": [{{{PLAIN}}}]}}]'))
    assert calls == []
    convert_geometry_to_glb(File.from_data(f'[{{"Id": "ab", "GeometryEntries": [{{{ESCAPED_VALUE}}}]}}]'))
    assert len(calls) == 1
