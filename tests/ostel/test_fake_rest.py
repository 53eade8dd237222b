"""The fake platform's REST routes themselves: what they refuse is what the client's tests rely on."""

import requests

AUTH = {"Authorization": "Bearer job-token"}


def test_temporary_storage_is_signed(platform, rest):
    reserved = requests.post(platform.url + "storage/temporary_file/", json={"file_name": ""}, headers=AUTH,
                             timeout=10).json()
    upload, fields = reserved["temporary_upload_url"], reserved["temporary_upload_kwargs"]["data"]
    assert requests.post(upload, data=fields, files={"file": b"x"}, headers=AUTH, timeout=10).status_code == 400
    assert requests.post(upload, data={**fields, "key": "other"}, files={"file": b"x"},
                         timeout=10).status_code == 403
    assert requests.get(reserved["temporary_download_url"], timeout=10).status_code == 404  # nothing stored yet
    assert requests.post(upload, data=fields, files={"file": b"data"}, timeout=10).status_code == 204
    assert requests.get(reserved["temporary_download_url"], timeout=10).content == b"data"


def test_scripts_run_out_and_odd_ids_name_nothing(platform, rest):
    rest.add_entity(1, 5, "Beam")
    rest.script("GET", "workspaces/1/entities/5/", 503, times=2)
    statuses = [requests.get(platform.url + "workspaces/1/entities/5/", headers=AUTH, timeout=10).status_code
                for _ in range(3)]
    assert statuses == [503, 503, 200]
    assert requests.get(platform.url + "workspaces/1/entities/5%2F/", headers=AUTH, timeout=10).status_code == 404
    assert requests.get(platform.url + "workspaces/1/entities/5/", timeout=10).status_code == 401
    assert platform.errors == []
