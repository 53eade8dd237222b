"""Runs a generic executable job end to end against the local fake platform.

The fake worker "runs" the job by answering with an output file; a real platform hands the job
to a worker machine instead. Run it with `bash tools/example`.
"""

import base64
import os
import sys
from io import BytesIO
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # the fake platform lives in tests/

from tests.platform import FakePlatform  # noqa: E402

from korvel.core import _Context  # noqa: E402
from korvel.external import GenericAnalysis  # noqa: E402


def main():
    platform = FakePlatform().start()
    try:
        os.environ["KORVEL_API_ENDPOINT"] = platform.url
        _Context.job_token = "example-job-token"
        report = b"max displacement: 12.4 mm\n"
        platform.worker.script(result={"files": [
            {"filename": "report.txt", "body": base64.b64encode(report).decode()},
        ]})

        analysis = GenericAnalysis(
            files=[("input.txt", BytesIO(b"span = 6.0\nload = 12.5\n"))],
            executable_key="solver",
            output_filenames=["report.txt"],
        )
        analysis.execute(timeout=10)

        job = platform.jobs[0]
        print(f"job {job.id} on queue {job.queue!r} sent members {list(job.content_json())}")
        output = analysis.get_output_file("report.txt")
        print("report.txt:", output.getvalue().decode().strip())
    finally:
        platform.stop()


if __name__ == "__main__":
    main()
