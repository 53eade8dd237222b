import base64
import functools
import json

import pytest

from korvel.core import File
from korvel.errors import ExecutionError
from korvel.external import grasshopper as gh
from korvel.external.brevan import Brevan, _JobContent
from korvel.external.grasshopper import GrasshopperAnalysis, _convert_dict_to_gh_trees, _DataTree, _index_of_branch

from ..signature import assert_same_signature

EXAMPLE = {
    "my_int": 1,
    "my_bool": True,
    "my_string": "test",
    "my_list": [1, 2, 3],
    "my_dict": {"{0;0;0}": [1], "{0;1;1}": [1, 2, 3]},
}

EXAMPLE_TREES = (
    '[{"ParamName": "my_int", "InnerTree": {"{0}": [{"data": "1"}]}}, '
    '{"ParamName": "my_bool", "InnerTree": {"{0}": [{"data": true}]}}, '
    '{"ParamName": "my_string", "InnerTree": {"{0}": [{"data": "test"}]}}, '
    '{"ParamName": "my_list", "InnerTree": {"{0}": [{"data": 1}, {"data": 2}, {"data": 3}]}}, '
    '{"ParamName": "my_dict", "InnerTree": {"0;0;0": [{"data": "1"}], '
    '"0;1;1": [{"data": "1"}, {"data": "2"}, {"data": "3"}]}}]'
)


class Label(str):
    def __str__(self):
        return "label text"


def trees(d):
    return [t.data for t in _convert_dict_to_gh_trees(d)]


def test_declarations():
    assert gh.__all__ == ["GrasshopperAnalysis"]
    assert GrasshopperAnalysis.__bases__ == (Brevan,) and GrasshopperAnalysis._multipart_job_content is False
    assert GrasshopperAnalysis.__doc__.startswith("::version(v14.8.0)")
    assert '"my_dict": {"{0;0;0}": [1], "{0;1;1}": [1, 2, 3]}' in GrasshopperAnalysis.__doc__
    assert _DataTree.__bases__ == (object,)
    assert _index_of_branch.__doc__ == "Translate a branch index to a list of integers"


@pytest.mark.parametrize("qualname, signature", [
    ("GrasshopperAnalysis.__init__", "(self, *, script: 'File', input_parameters: 'Dict[str, Any]' = None)"),
    ("GrasshopperAnalysis._generate_job_content", "(self) -> '_JobContent'"),
    ("GrasshopperAnalysis.get_output", "(self) -> 'dict'"),
    ("_DataTree.append", "(self, path: 'list', items: 'list') -> 'None'"),
    ("_index_of_branch", "(branch_input: 'str') -> 'List[int]'"),
    ("_convert_dict_to_gh_trees", "(d: 'dict') -> 'List[_DataTree]'"),
])
def test_signatures(qualname, signature):
    function = functools.reduce(getattr, qualname.split("."), gh)
    assert_same_signature(function, signature, qualname=qualname, module="korvel.external.grasshopper")


def test_worked_example():
    assert json.dumps(trees(EXAMPLE)) == EXAMPLE_TREES


@pytest.mark.parametrize("value, inner", [
    ({}, {}),
    ([], {"{0}": []}),
    ([True, None], {"{0}": [{"data": True}, {"data": None}]}),
    ({"{0}": [True, {"data": 1}]}, {"0": [{"data": "True"}, {"data": "{'data': 1}"}]}),
    (False, {"{0}": [{"data": False}]}),
    (None, {"{0}": [{"data": "None"}]}),
    (1.5, {"{0}": [{"data": "1.5"}]}),
    ((1, 2), {"{0}": [{"data": "(1, 2)"}]}),
    (Label("value"), {"{0}": [{"data": "label text"}]}),  # str(), not the text object as given
    ({"{0;1}": [1], "{0; 1}": [2], "{9}": [3]}, {"0;1": [{"data": "2"}], "9": [{"data": "3"}]}),
    ({"{}": [1], "abc": [2]}, {"": [{"data": "2"}]}),
    ({"{00;01}": [1], "{-1}": [2]}, {"0;1": [{"data": "1"}], "1": [{"data": "2"}]}),
    ({"{0}": "abc"}, {"0": [{"data": "a"}, {"data": "b"}, {"data": "c"}]}),
    ({"{0}": [{"data": 5, "other": 6}, {"data": [1]}]}, {"0": [{"data": 5}, {"data": [1]}]}),
])
def test_conversion(value, inner):
    assert trees({"p": value}) == [{"ParamName": "p", "InnerTree": inner}]


def test_conversion_shares_items_not_containers():
    item, dict_item = object(), {"data": object()}
    source = {"a": [item], "b": {"{0}": [dict_item]}}
    (a, b) = trees(source)
    assert a["InnerTree"]["{0}"][0]["data"] is item
    assert b["InnerTree"]["0"][0]["data"] is dict_item["data"]
    assert trees({}) == []


@pytest.mark.parametrize("text, expected", [
    ("{0;1;1}", [0, 1, 1]), ("{0;01}", [0, 1]), ("{-2}", [2]), ("{}", []), ("", []), ("a12b3", [12, 3]),
])
def test_index_of_branch(text, expected):
    assert _index_of_branch(text) == expected


@pytest.mark.parametrize("path, key", [
    ([0, 1, 1], "0;1;1"), (["{0}"], "{0}"), (["", "a"], "a"), (["a", "", "b"], "a;;b"), ([], ""),
])
def test_branch_key(path, key):
    tree = _DataTree("p")
    tree.append(path, iter([1]))
    assert tree.data == {"ParamName": "p", "InnerTree": {key: [{"data": 1}]}}


def test_append_replaces_in_place():
    tree = _DataTree(7)
    tree.append([0], [1])
    tree.append([1], [2])
    tree.append([0], [3, 4])
    assert tree.data == {"ParamName": 7, "InnerTree": {"0": [{"data": 3}, {"data": 4}], "1": [{"data": 2}]}}
    assert _DataTree("x").data["InnerTree"] is not _DataTree("x").data["InnerTree"]


@pytest.mark.parametrize("d, error", [
    (None, AttributeError),
    ([1], AttributeError),
    ({"p": {"{0}": []}}, IndexError),
    ({"p": {"{0}": 5}}, TypeError),
    ({"p": {"{0}": [{"data": 1}, {"x": 2}]}}, KeyError),
    ({"p": {"{0}": [{"data": 1}, 3]}}, TypeError),
    ({"p": {0: [1]}}, TypeError),
    ({"p": {b"{0}": [1]}}, TypeError),
])
def test_conversion_errors(d, error):
    with pytest.raises(error):
        _convert_dict_to_gh_trees(d)
    if isinstance(d, dict):
        with pytest.raises(error):
            GrasshopperAnalysis(script=File.from_data(b""), input_parameters=d)


def test_constructor_binding():
    with pytest.raises(TypeError):
        GrasshopperAnalysis()
    with pytest.raises(TypeError):
        GrasshopperAnalysis(File.from_data(b""))
    job = GrasshopperAnalysis(script="anything")
    assert (job.script, job._queue_name, job._version, job._result_content) == ("anything", "grasshopper", 1, None)


def test_job_content(platform):
    definition = bytes(range(256)) * 3 + b"\xff\xfe"
    source = dict(EXAMPLE)
    job = GrasshopperAnalysis(script=File.from_data(b"old"), input_parameters=source)
    source["my_int"] = 2  # converted at construction: later changes are not sent
    del source["my_list"]
    job.script = File.from_data(definition)
    content = job._generate_job_content()
    assert isinstance(content, _JobContent) and list(content._serialize()) == ["algo", "pointer", "values"]
    platform.worker.script(result={"output": {"values": []}})
    job.execute(timeout=10)
    (sent,) = platform.jobs
    assert sent.queue == "grasshopper"
    assert sent.content == (
        '{"algo": "%s", "pointer": null, "values": %s, "version": 1, "execution_timeout": 10}'
        % (base64.b64encode(definition).decode(), EXAMPLE_TREES)).encode()


@pytest.mark.parametrize("parameters", [None, {}, [], 0])
def test_no_parameters_send_no_values(platform, parameters):
    GrasshopperAnalysis(script=File.from_data(b""), input_parameters=parameters).execute()
    assert platform.jobs[0].content_json() == {
        "algo": "", "pointer": None, "values": [], "version": 1, "execution_timeout": 25}


def test_separate_trees_per_job():
    first = GrasshopperAnalysis(script=None, input_parameters=EXAMPLE)
    second = GrasshopperAnalysis(script=None, input_parameters=EXAMPLE)
    assert first._input_trees[0].data == second._input_trees[0].data
    assert first._input_trees[0].data is not second._input_trees[0].data


def test_get_output(platform):
    job = GrasshopperAnalysis(script=File.from_data(b"gh"))
    with pytest.raises(ValueError, match=r"first call \.execute\(\)"):
        job.get_output()
    platform.worker.script(result={"output": [1, "two"]})
    job.execute()
    assert job.get_output() == [1, "two"] and job.get_output() is job.get_output()
    platform.worker.script(status="FAILED", message="anything")
    with pytest.raises(ExecutionError, match="Something went wrong during the execution."):
        job.execute()
    assert job.get_output() == [1, "two"]
    platform.worker.script(result={})
    job.execute()
    with pytest.raises(KeyError):
        job.get_output()


def test_unencodable_items_fail_execute(platform):
    job = GrasshopperAnalysis(script=File.from_data(b""), input_parameters={"p": [object()]})
    with pytest.raises(TypeError):
        job.execute()
