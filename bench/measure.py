"""Runs the workloads under the kit, the detector and their peers, and prints the results as Markdown.

A cell holds the median wall time as a multiple of the native 64-bit time, and the peak resident memory.
"""

import argparse
import itertools
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import NamedTuple

BUILD = Path(__file__).resolve().parent.parent / "build"
PROGRAMS = BUILD / "bench"
KIT = BUILD / "bin/kit"
TANDREL = BUILD / "bin/tandrel"

MAX_RUNS = 5
SECONDS_PER_CELL = 3  # no further run starts after this, so the slowest peers run once
TIMEOUT_SECONDS = 300

# Gives every pair of a workload's routines a value that turns sampling off. The thread started last is still checked.
SAMPLING_OFF = "".join(f"{a}\t{b}\t50\n" for a, b in itertools.combinations_with_replacement(range(32), 2))


class Column(NamedTuple):
    build: str  # the suffix of the program's name
    launcher: tuple = ()
    map_file: str = ""  # what the detector finds in its workspace


COLUMNS = {
    "native": Column("64"),
    "qemu": Column("32", ("qemu-i386",)),
    "kit": Column("32", (KIT, "--")),
    "counting": Column("32", (KIT, "-t", PROGRAMS / "libcounting-tool.so", "--")),
    "detector": Column("32", (TANDREL, "--")),
    "sampled": Column("32", (TANDREL, "--"), SAMPLING_OFF),
    "tsan": Column("tsan"),
    "drd": Column("64", ("valgrind", "-q", "--tool=drd")),
    "helgrind": Column("64", ("valgrind", "-q", "--tool=helgrind")),
}
WORKLOADS = ["arithmetic", "arrays", "calls", "mutex", "rwlock", "barrier", "unoptimised"]


class Result(NamedTuple):
    seconds: float
    peak_mib: float
    output: str


class NoResult(Exception):
    """Its text stands in the place of the figure."""


def run_once(command, map_file):
    with tempfile.TemporaryDirectory() as scratch:
        workspace, peak_file = Path(scratch, "workspace"), Path(scratch, "peak")
        workspace.mkdir()
        if map_file:
            (workspace / "mapOut.log").write_text(map_file)
        start = time.perf_counter()
        # A direct child's peak would start from this interpreter's own, hence time(1) in between.
        with subprocess.Popen(["time", "-f", "%M", "-o", peak_file, *command], cwd=scratch, start_new_session=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as process:
            try:
                output, errors = process.communicate(timeout=TIMEOUT_SECONDS)
            except subprocess.TimeoutExpired:
                raise NoResult("timed out") from None
            finally:
                if process.poll() is None:
                    os.killpg(process.pid, signal.SIGKILL)
        seconds = time.perf_counter() - start
        if process.returncode != 0:
            print(output + errors, end="", file=sys.stderr)
            raise NoResult("failed")
        if (workspace / "races.log").exists():
            raise NoResult("false race")
        return Result(seconds, int(peak_file.read_text()) / 1024, output)


def measure(program, column_name, *arguments, max_runs=MAX_RUNS):
    print(f"bench: {' '.join([program, *arguments])}: {column_name}", file=sys.stderr)
    column = COLUMNS[column_name]
    path = PROGRAMS / f"{program}-{column.build}"
    command = [*column.launcher, path, *arguments]
    if not path.exists() or not shutil.which(command[0]):
        raise NoResult("missing")
    runs = []
    while len(runs) < max_runs and sum(run.seconds for run in runs) < SECONDS_PER_CELL:
        runs.append(run_once(command, column.map_file))
    if len({run.output for run in runs}) > 1:
        raise NoResult("wrong output")
    return Result(statistics.median(run.seconds for run in runs), max(run.peak_mib for run in runs), runs[0].output)


def print_table(rows):
    widths = [max(map(len, column)) for column in zip(*rows)]
    for row in [rows[0], ["-" * width for width in widths], *rows[1:]]:
        print("| " + " | ".join(cell.ljust(width) for cell, width in zip(row, widths)) + " |")
    print()


def compare(workloads, columns):
    """The table of workloads by columns, with the geometric mean of each complete column."""
    rows = [["workload", "native", *columns]]
    slowdowns = {column: [] for column in columns}
    for workload in workloads:
        native = measure(workload, "native")
        row = [workload, f"{native.seconds:.2f} s, {native.peak_mib:.0f} MiB"]
        for column in columns:
            try:
                result = measure(workload, column)
                if result.output != native.output:
                    raise NoResult("wrong output")
                slowdowns[column].append(result.seconds / native.seconds)
                row.append(f"{slowdowns[column][-1]:.1f}x, {result.peak_mib:.0f} MiB")
            except NoResult as reason:
                row.append(str(reason))
        rows.append(row)
    means = [f"{statistics.geometric_mean(values):.2f}x" if len(values) == len(workloads) else "incomplete"
             for values in slowdowns.values()]
    return rows + [["geometric mean", "", *means]]


def start_up():
    """start-up of a dynamically linked hello world"""
    results = {column: measure("hello", column, max_runs=50) for column in ("qemu", "kit", "detector")}
    return "; ".join(f"{column} {result.seconds * 1000:.0f} ms, {result.peak_mib:.0f} MiB"
                     for column, result in results.items())


def scaling():
    """private arrays: four threads against one with a quarter of the work"""
    return "; ".join(f"{column} {measure('arrays', column, '4').seconds / measure('arrays', column, '1').seconds:.2f}x"
                     for column in ("native", "detector"))


def shadow():
    """the detector on a program that writes every word of 256 MiB"""
    bare, checked = measure("dense", "kit"), measure("dense", "detector")
    bytes_per_word = (checked.peak_mib - bare.peak_mib) * 2**20 / int(checked.output)
    return f"{checked.seconds:.1f} s, {checked.peak_mib:.0f} MiB; {bytes_per_word:.1f} shadow bytes a word"


PROBES = {"start-up": start_up, "scaling": scaling, "shadow": shadow}


def probe_row(probe):
    try:
        return [probe.__doc__, probe()]
    except NoResult as reason:
        return [probe.__doc__, str(reason)]


def machine():
    processor = re.search(r"model name\s*: (.*)", Path("/proc/cpuinfo").read_text()).group(1)
    return f"{processor}, {len(os.sched_getaffinity(0))} cores, Linux {os.uname().release}"


def main():
    parser = argparse.ArgumentParser(prog="bench/run", description=__doc__)
    parser.add_argument("names", nargs="*", metavar="NAME",
                        help=f"measure only these workloads ({', '.join(WORKLOADS)}), columns ({', '.join(COLUMNS)}) "
                             f"or probes ({', '.join(PROBES)})")
    names = parser.parse_args().names or [*WORKLOADS, *COLUMNS, *PROBES]
    for name in names:
        if name not in [*WORKLOADS, *COLUMNS, *PROBES]:
            parser.error(f"nothing is named {name}; --help lists the names")
    workloads, columns, probes = ([name for name in kind if name in names] for kind in (WORKLOADS, COLUMNS, PROBES))

    tables = []
    if workloads or columns:
        tables.append(compare(workloads or WORKLOADS, [name for name in columns or COLUMNS if name != "native"]))
    if probes:
        tables.append([["probe", "result"], *(probe_row(PROBES[name]) for name in probes)])
    for table in tables:
        print_table(table)
    print(f"Measured on: {machine()}")


if __name__ == "__main__":
    main()
