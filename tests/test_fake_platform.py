"""The fake platform itself: tests of platform code are only as good as what it checks."""

import json

import pytest
import requests

from .platform import parse_multipart

AUTH = {"Authorization": "Bearer job-token"}


def run_job(platform, queue="generic", content=b'{"version": 1}', polls_wanted=1):
    """Drive one worker job through the protocol, returning the answers of each step."""
    created = requests.post(platform.url + f"jobs/{queue}/", json={}, headers=AUTH, timeout=10)
    if created.status_code != 200:
        return created, None, []
    job = created.json()
    upload = requests.post(job["upload_url"], data=job["upload_data"],
                           files={"file": content}, timeout=10)
    requests.post(platform.url + f"jobs/{queue}/{job['id']}/start/", headers=AUTH, timeout=10)
    polls = [requests.get(platform.url + f"jobs/{queue}/{job['id']}", headers=AUTH, timeout=10)
             for _ in range(polls_wanted)]
    return created, upload, polls


def test_worker_job_round_trip_is_recorded(platform):
    platform.worker.script(result={"files": [{"filename": "out.txt", "body": "eA=="}]}, polls=2)
    created, upload, polls = run_job(platform, content=b'{"files": []}', polls_wanted=3)

    assert upload.status_code == 204 and upload.content == b""
    assert [p.status_code for p in polls] == [404, 404, 200]
    record = polls[-1].json()
    assert set(record) == {"status", "message", "result_url"}
    assert record["status"] == "SUCCESS"
    result = requests.get(record["result_url"], timeout=10)
    assert result.json() == {"files": [{"filename": "out.txt", "body": "eA=="}]}
    assert result.headers["Content-Type"] == "application/json"

    (job,) = platform.jobs
    assert job.queue == "generic" and job.id == created.json()["id"] and job.started
    assert job.content_json() == {"files": []}
    assert job.form == created.json()["upload_data"]
    methods_paths = [(r.method, r.path) for r in platform.requests]
    assert methods_paths == [
        ("POST", "/api/jobs/generic/"),
        ("POST", f"/worker/upload/{job.id}"),
        ("POST", f"/api/jobs/generic/{job.id}/start/"),
        ("GET", f"/api/jobs/generic/{job.id}"),
        ("GET", f"/api/jobs/generic/{job.id}"),
        ("GET", f"/api/jobs/generic/{job.id}"),
        ("GET", f"/results/{job.id}"),
    ]
    assert platform.requests[0].json() == {}
    assert platform.requests[0].headers["authorization"] == "Bearer job-token"
    parts = platform.requests[1].parts
    assert [p.name for p in parts][-1] == "file"
    assert parts[-1].data == b'{"files": []}'


@pytest.mark.parametrize("script, expected", [
    (dict(status="FAILED", message="Error calling executable"),
     {"status": "FAILED", "message": "Error calling executable"}),
    (dict(poll_status=500), None),
])
def test_scripted_job_endings(platform, script, expected):
    platform.worker.script(**script)
    _, _, (poll,) = run_job(platform)
    if expected is None:
        assert poll.status_code == 500
    else:
        assert poll.status_code == 200
        assert {k: poll.json()[k] for k in expected} == expected


def test_refused_create_and_upload(platform):
    platform.worker.script(create_status=404, create_detail="No worker for queue")
    created, _, _ = run_job(platform)
    assert created.status_code == 404
    assert created.json() == {"detail": "No worker for queue"}
    assert platform.jobs == []

    platform.worker.script(upload_status=500)
    _, upload, (poll,) = run_job(platform)
    assert upload.status_code == 500
    assert poll.status_code == 404  # scripts are taken in order, one per created job


def test_never_finishing_job_and_unstarted_job(platform):
    platform.worker.script(never_finish=True)
    _, _, polls = run_job(platform, polls_wanted=3)
    assert [p.status_code for p in polls] == [404, 404, 404]

    created = requests.post(platform.url + "jobs/generic/", json={}, headers=AUTH, timeout=10)
    job_id = created.json()["id"]
    poll = requests.get(platform.url + f"jobs/generic/{job_id}", headers=AUTH, timeout=10)
    assert poll.status_code == 404  # never uploaded nor started


@pytest.mark.parametrize("result, body", [(None, b"null"), (b"\x00raw", b"\x00raw"),
                                          ([1, 2], b"[1, 2]")])
def test_result_documents_are_sent_as_scripted(platform, result, body):
    platform.worker.script(result=result)
    _, _, (poll,) = run_job(platform)
    assert requests.get(poll.json()["result_url"], timeout=10).content == body


def test_result_status_and_protocol_guards(platform):
    platform.worker.script(result_status=403)
    _, _, (poll,) = run_job(platform)
    result_url = poll.json()["result_url"]
    assert requests.get(result_url, timeout=10).status_code == 403

    # The platform's own addresses need a token; the signed ones refuse it.
    assert requests.post(platform.url + "jobs/generic/", json={}, timeout=10).status_code == 401
    assert requests.get(result_url, headers=AUTH, timeout=10).status_code == 400
    # No slash normalisation: the poll address has none, the create address needs one.
    job_id = platform.jobs[0].id
    assert requests.get(platform.url + f"jobs/generic/{job_id}/", headers=AUTH,
                        timeout=10).status_code == 404
    assert requests.post(platform.url + "jobs/generic", headers=AUTH,
                         timeout=10).status_code == 404


def test_upload_must_carry_the_handed_out_fields_and_one_file(platform):
    created = requests.post(platform.url + "jobs/generic/", json={}, headers=AUTH, timeout=10)
    job = created.json()
    wrong = dict(job["upload_data"], signature="forged")
    assert requests.post(job["upload_url"], data=wrong, files={"file": b"{}"},
                         timeout=10).status_code == 403
    assert requests.post(job["upload_url"], data=job["upload_data"],
                         timeout=10).status_code == 400
    assert requests.post(job["upload_url"], data=job["upload_data"], files={"file": b"{}"},
                         headers=AUTH, timeout=10).status_code == 400
    assert platform.jobs[0].content is None


def test_requests_record_query_headers_and_chunked_bodies(platform):
    platform.services["echo/v1/jobs/"] = lambda payload: (200, payload)
    answer = requests.post(platform.url + "echo/v1/jobs/?a=1&a=2&view_type=x y",
                           data=iter([b'{"k": ', b'"v"}']), headers=AUTH, timeout=10)
    assert answer.json() == {"k": "v"}
    (request,) = platform.requests
    assert request.path == "/api/echo/v1/jobs/"
    assert request.query == {"a": ["1", "2"], "view_type": ["x y"]}
    assert request.headers["TRANSFER-ENCODING"] == "chunked"
    assert request.json() == {"k": "v"}
    assert request.parts == []


def test_a_failing_service_handler_answers_500_and_is_kept(platform):
    platform.services["broken/v1/jobs/"] = lambda payload: 1 / 0
    answer = requests.post(platform.url + "broken/v1/jobs/", json={}, headers=AUTH, timeout=10)
    assert answer.status_code == 500
    assert "ZeroDivisionError" in platform.errors[0]


@pytest.mark.parametrize("body", [
    b"no boundary at all",
    b"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated",
    b"--B\r\nContent-Disposition: form-data; name=\"a\"\r\nno blank line",
    b"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--B--trailing junk",
])
def test_multipart_reader_rejects_malformed_bodies(body):
    with pytest.raises(ValueError):
        parse_multipart(body, "multipart/form-data; boundary=B")


def test_multipart_reader_reads_quoted_parameters():
    body = (b'--B\r\nContent-Disposition: form-data; name="f"; filename="a \\"b\\".txt"\r\n'
            b"Content-Type: text/plain\r\n\r\nx\r\ny\r\n--B--\r\n")
    (part,) = parse_multipart(body, 'multipart/form-data; boundary="B"')
    assert (part.name, part.filename, part.data) == ("f", 'a "b".txt', b"x\r\ny")
    assert part.headers["content-type"] == "text/plain"
    assert json.dumps(part.name)
