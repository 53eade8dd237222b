"""Word template components and rendering against the fake platform."""

import base64
import io
import json

import pytest

from korvel.core import File
from korvel.errors import InternalError, WordFileError
from korvel.external.word import (WordFileComponent, WordFileImage, WordFileResult, WordFileTag, WordFileTemplate,
                                  render_word_file)

from ...platform.office import OfficeService

DOCX = b"PK\x03\x04 word document \x00\xff" * 40
IMAGE = b"\x89PNG\r\n\x1a\n image bytes"
RENDER = "fillwordfile/v3/jobs/"
INVALID = ("The identifier is invalid. The identifier should be a string that starts with a letter or underscore, "
           "followed by zero or more letters, digits, or underscores. This initial string can then be followed by "
           "zero or more occurrences of a dot (.) followed by another string with the same composition.")


def b64(data):
    return base64.b64encode(data).decode("ascii")


def in_the_middle(data):
    stream = io.BytesIO(data)
    stream.seek(len(data) // 2)
    return stream


# --- components ------------------------------------------------------------------------------


def test_tag_record():
    tag = WordFileTag("x", None)
    assert (tag.identifier, tag.value) == ("x", None)
    first, second = tag._serialize(), tag._serialize()
    assert first == second == {"x": {"value": None}} and first is not second
    value = {"nested": [1, 2]}
    assert WordFileTag("a.b", value)._serialize()["a.b"]["value"] is value
    assert WordFileTag("1x", 1).identifier == "1x"  # only rendering checks identifiers


def test_image_reads_the_whole_stream_and_puts_it_back():
    stream = in_the_middle(IMAGE)
    image = WordFileImage(stream, "fig", width=300)
    assert stream.tell() == len(IMAGE) // 2
    assert list(vars(image)) == ["identifier", "file_content", "width", "height"]
    record = image._serialize()
    assert record == {"fig": {"value": b64(IMAGE), "type": "image", "width": 300, "height": None}}
    assert list(record["fig"]) == ["value", "type", "width", "height"]
    stream.write(b"later")
    assert image._serialize() == record
    assert WordFileImage(io.BytesIO(), "e")._serialize()["e"]["value"] == ""


def test_image_from_path_is_the_image_of_the_open_file(tmp_path):
    path = tmp_path / "figure.png"
    path.write_bytes(IMAGE)
    with open(path, "rb") as file:
        expected = WordFileImage(file, "fig", 300)._serialize()
    assert WordFileImage.from_path(path, "fig", 300)._serialize() == expected

    seen = []

    class Mine(WordFileImage):
        @staticmethod
        def _get_file_content(file):
            seen.append(file.closed)
            return "mine"

    image = Mine.from_path(path, "fig")
    assert type(image) is Mine and image.file_content == "mine" and seen == [False]
    with pytest.raises(FileNotFoundError):
        WordFileImage.from_path(tmp_path / "missing.png", "fig")


def test_image_stream_errors():
    with pytest.raises(AttributeError):
        WordFileImage(b"bytes", "fig")
    with pytest.raises(TypeError):
        WordFileImage(io.StringIO("text"), "fig")


def test_base_serialize_raises_without_message():
    class Tag(WordFileTag):
        def _serialize(self):
            return super(WordFileTag, self)._serialize()

    with pytest.raises(NotImplementedError) as raised:
        Tag("x", 1)._serialize()
    assert raised.value.args == ()
    assert isinstance(WordFileTag("x", 1), WordFileComponent)


def test_word_file_result():
    assert WordFileResult(file_content=b"").file_content == b""
    with pytest.raises(ValueError) as raised:
        WordFileResult().file_content
    assert str(raised.value) == "This result does not have file_content"
    with pytest.raises(TypeError):
        WordFileResult(b"doc")


# --- rendering -------------------------------------------------------------------------------


def test_render_word_file_stages_one_payload_file(platform):
    service = OfficeService(platform, RENDER, fields_key="result_upload_kwargs", result=b"rendered document")
    template = in_the_middle(DOCX)
    components = [WordFileTag("title", "Report"), WordFileImage(io.BytesIO(IMAGE), "fig.main", height=20),
                  WordFileTag("_n", 3)]

    rendered = render_word_file(template, components)

    assert template.tell() == len(DOCX) // 2
    [(payload, staged_input)] = service.calls
    assert list(payload) == ["download_url", "result_upload_url", "result_upload_kwargs", "result_download_url"]
    document = json.loads(staged_input)
    assert list(document) == ["file_content", "tags"]
    assert base64.b64decode(document["file_content"]) == DOCX
    assert document["tags"] == {"title": {"value": "Report"},
                                "fig.main": {"value": b64(IMAGE), "type": "image", "width": None, "height": 20},
                                "_n": {"value": 3}}
    assert list(document["tags"]) == ["title", "fig.main", "_n"]
    assert staged_input == json.dumps(document).encode()  # the standard encoder, no options
    assert isinstance(rendered, File) and rendered.getvalue_binary() == b"rendered document"
    reserve, upload, reserve_result, call, download = platform.requests
    assert "Authorization" not in upload.headers and call.path == "/api/" + RENDER
    assert download.path == "/storage/download/" + payload["result_download_url"].rsplit("/", 1)[1]


def test_word_template_render_and_result(platform, tmp_path):
    path = tmp_path / "template.docx"
    path.write_bytes(DOCX)
    service = OfficeService(platform, RENDER, fields_key="result_upload_kwargs", result=b"first")
    components = []
    template = WordFileTemplate.from_path(path, components)
    with pytest.raises(WordFileError) as raised:
        template.result
    assert str(raised.value) == "Render template first before trying to get results"
    first = template.render()
    assert template.result is first and first.file_content == b"first"
    components.append(WordFileTag("later", 1))  # the list is read again at each render
    service.result = b"second"
    second = template.render()
    assert template.result is second and second.file_content == b"second"
    assert [json.loads(staged)["tags"] for _, staged in service.calls] == [{}, {"later": {"value": 1}}]
    assert all(base64.b64decode(json.loads(staged)["file_content"]) == DOCX for _, staged in service.calls)
    service.error = ("TemplateSyntaxError", "unexpected '}'")
    with pytest.raises(WordFileError, match="unexpected '}'"):
        template.render()
    assert template.result is second
    service.error = ("OtherError", "boom")
    with pytest.raises(InternalError):
        template.render()


@pytest.mark.parametrize("identifiers, error, message", [
    (["x", "x"], WordFileError, "There are two equal tags: x"),
    (["a", "1a"], ValueError, INVALID),
    (["a", "a", "1a"], WordFileError, "There are two equal tags: a"),
    (["1a", "1a"], ValueError, INVALID),
    (["a.", "b"], ValueError, INVALID),
    (["a\n"], ValueError, INVALID),
])
def test_identifiers_are_checked_in_order_before_anything_is_read(platform, identifiers, error, message):
    components = [WordFileTag(identifier, 1) for identifier in identifiers]

    class Unreadable(io.BytesIO):
        def read(self, *args):
            raise AssertionError("the template was read")

    with pytest.raises(error) as raised:
        render_word_file(Unreadable(DOCX), components)
    assert str(raised.value) == message
    assert platform.requests == []


def test_a_tag_and_an_image_may_not_share_an_identifier(platform):
    with pytest.raises(WordFileError, match="^There are two equal tags: x$"):
        render_word_file(io.BytesIO(DOCX), [WordFileTag("x", 1), WordFileImage(io.BytesIO(IMAGE), "x")])
    assert platform.requests == []


def test_a_value_json_cannot_write_fails_before_anything_is_sent(platform):
    template = in_the_middle(DOCX)
    with pytest.raises(TypeError):
        render_word_file(template, [WordFileTag("x", object())])
    assert platform.requests == [] and template.tell() == len(DOCX) // 2


def test_components_from_a_one_shot_iterator(platform):
    service = OfficeService(platform, RENDER, fields_key="result_upload_kwargs")
    template = WordFileTemplate(io.BytesIO(DOCX), iter([WordFileTag("x", 1)]))
    template.render()
    template.render()
    assert [json.loads(staged)["tags"] for _, staged in service.calls] == [{"x": {"value": 1}}, {}]
