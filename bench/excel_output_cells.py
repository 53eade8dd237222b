"""Excel `_fill_output_cells` matching 2,000 results to 2,000 direct output cells (each result is
compared with every cell, as the Python loop does), against that loop in Python.

Side by side with the build before the long loops let other threads in (0d15b75), a fresh process
per timing, alternated, CPU time, best of three (3.11): 1.08 s there, 0.71 s here, the Python loop
0.67 s. The check site each comparison gained cost a tenth of the call; it was won back, and more,
by calling `equals` as the interpreter calls a method, without making a bound method each time.

    PYTHONPATH=python python3 bench/excel_output_cells.py
"""

import io
import time

from korvel.external.excel import Excel
from korvel.external.spreadsheet import DirectOutputCell

CELLS = 2_000
WORKBOOK = b"PK\x03\x04 workbook"


def setup():
    cells = [DirectOutputCell("S", "A", row) for row in range(CELLS)]
    excel = Excel(io.BytesIO(WORKBOOK), direct_output_cells=cells)
    results = [{"sheet_name": "S", "column": "A", "row": row, "value": row} for row in range(CELLS)]
    return excel, cells, results


def twin(cells, results):
    for entry in results:
        for cell in cells:
            if cell.equals(entry):
                cell.result = entry["value"]


def best(f, repeat=3):
    times = []
    for _ in range(repeat):
        excel, cells, results = setup()  # a cell takes its result once
        began = time.process_time()
        f(excel, cells, results)
        times.append(time.process_time() - began)
    return min(times)


def main():
    ours = best(lambda excel, cells, results: excel._fill_output_cells(direct_cell_results=results))
    theirs = best(lambda excel, cells, results: twin(cells, results))
    print(f"_fill_output_cells, {CELLS:,} results x {CELLS:,} cells: {ours:.3f} s, the Python loop {theirs:.3f} s, "
          f"ratio {ours / theirs:.2f}")


if __name__ == "__main__":
    main()
