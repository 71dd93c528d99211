"""Writes the Markdown coverage report of tools/coverage.sh from gcovr's and coverage.py's JSON, with the notes merged.

Usage: python tools/coverage_report.py --title T --repo DIR --notes FILE --native GCOVR_JSON --python COVERAGE_JSON
       --host X.Y [--remark TEXT] > report.md
The notes file has a line per place that tests cannot reach, `path | regular expression | reason`, with
`| from X.Y` at the end when it holds only from that Python version on; a note explains every line of that
file the expression matches, and the block indented under it. A note whose expression matches nothing, or only
lines that are reached, is reported as stale, so the notes follow the code as line numbers move.
"""
import argparse
import json
import os
import re
import sys
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Set, Tuple


@dataclass
class FileCoverage:
    """What one source file reached: totals, and the lines never run or with a branch never taken."""

    path: str
    lines: Tuple[int, int]  # (covered, total)
    branches: Tuple[int, int]
    missed_lines: Set[int] = field(default_factory=set)
    missed_branch_lines: Set[int] = field(default_factory=set)
    measured: Set[int] = field(default_factory=set)  # lines with code, run or not


@dataclass
class Note:
    path: str
    pattern: "re.Pattern[str]"
    reason: str
    number: int  # line of the notes file


def read_native(path: str) -> List[FileCoverage]:
    """Files of gcovr's JSON (format 0.x): a line may appear once per function instantiation."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    files = []
    for entry in data["files"]:
        counts: Dict[int, int] = {}
        branches: Dict[Tuple[int, int], int] = {}
        for line in entry["lines"]:
            if line.get("gcovr/noncode"):
                continue
            number = line["line_number"]
            counts[number] = counts.get(number, 0) + line["count"]
            for index, branch in enumerate(line.get("branches", [])):
                key = (number, index)
                branches[key] = branches.get(key, 0) + branch["count"]
        covered_branches = sum(1 for count in branches.values() if count)
        files.append(FileCoverage(
            path=entry["file"],
            lines=(sum(1 for count in counts.values() if count), len(counts)),
            branches=(covered_branches, len(branches)),
            missed_lines={n for n, count in counts.items() if not count},
            missed_branch_lines={n for (n, _), count in branches.items() if not count and counts.get(n)},
            measured=set(counts)))
    return sorted(files, key=lambda f: f.path)


def read_python(path: str, repo: str) -> List[FileCoverage]:
    """Files of coverage.py's JSON report, named relative to the repository."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    files = []
    for name, entry in data["files"].items():
        summary = entry["summary"]
        files.append(FileCoverage(
            path=os.path.relpath(os.path.join(repo, name), repo),
            lines=(summary["covered_lines"], summary["num_statements"]),
            branches=(summary.get("covered_branches", 0), summary.get("num_branches", 0)),
            missed_lines=set(entry["missing_lines"]),
            missed_branch_lines={source for source, _ in entry.get("missing_branches", [])},
            measured=set(entry["executed_lines"]) | set(entry["missing_lines"])))
    return sorted(files, key=lambda f: f.path)


def version(text: str) -> Tuple[int, ...]:
    return tuple(int(part) for part in text.split("."))


def read_notes(path: str, host: Tuple[int, ...]) -> List[Note]:
    """The notes that hold on the host Python version `host`."""
    notes = []
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            text = text.strip()
            if not text or text.startswith("#"):
                continue
            parts = [part.strip() for part in text.split(" | ")]
            since = re.fullmatch(r"from (\d+\.\d+)", parts[-1]) if len(parts) == 4 else None
            if not (len(parts) == 3 or since) or not all(parts):
                raise SystemExit("%s:%d: expected `path | regular expression | reason [| from X.Y]`" % (path, number))
            if since is None or host >= version(since.group(1)):
                notes.append(Note(parts[0], re.compile(parts[1]), parts[2], number))
    return notes


def percent(covered: int, total: int) -> str:
    return "%.1f%%" % (100.0 * covered / total) if total else "-"


def ratio(pair: Tuple[int, int]) -> str:
    return "%d/%d" % pair


def table(files: List[FileCoverage]) -> Iterable[str]:
    yield "| file | lines | line % | branches | branch % |"
    yield "| --- | ---: | ---: | ---: | ---: |"
    for f in files:
        yield "| `%s` | %s | %s | %s | %s |" % (f.path, ratio(f.lines), percent(*f.lines), ratio(f.branches),
                                             percent(*f.branches))


def total(files: List[FileCoverage], name: str) -> str:
    lines = (sum(f.lines[0] for f in files), sum(f.lines[1] for f in files))
    branches = (sum(f.branches[0] for f in files), sum(f.branches[1] for f in files))
    return "**Total %s**: lines %s (%s), branches %s (%s)" % (name, ratio(lines), percent(*lines), ratio(branches),
                                                            percent(*branches))


def ranges(numbers: Iterable[int]) -> str:
    spans: List[List[int]] = []
    for n in sorted(numbers):
        if spans and n == spans[-1][1] + 1:
            spans[-1][1] = n
        else:
            spans.append([n, n])
    return ", ".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in spans)


def source_lines(repo: str, path: str) -> List[str]:
    try:
        with open(os.path.join(repo, path), encoding="utf-8") as f:
            return f.read().splitlines()
    except OSError:
        return []


def indent(text: str) -> int:
    return len(text) - len(text.lstrip())


def matched(note: Note, lines: List[str]) -> Set[int]:
    """The lines a note explains: each line its expression matches, with the block (the lines indented deeper,
    up to the next line that is not) that follows it."""
    found = set()
    for n, text in enumerate(lines, 1):
        if not note.pattern.search(text):
            continue
        found.add(n)
        for k in range(n + 1, len(lines) + 1):
            following = lines[k - 1]
            if following.strip() and indent(following) <= indent(text):
                break
            found.add(k)
    return found


def unreached(files: List[FileCoverage], notes: List[Note], repo: str) -> Iterable[str]:
    """Per file, what is not reached; lines a note explains are listed apart, with its reason."""
    for f in files:
        missed = f.missed_lines | f.missed_branch_lines
        if not missed:
            continue
        lines = source_lines(repo, f.path)
        explained: Dict[int, Note] = {}
        for note in notes:
            if note.path == f.path:
                explained.update((n, note) for n in matched(note, lines) & missed)
        open_lines = f.missed_lines - set(explained)
        open_branches = f.missed_branch_lines - set(explained)
        yield "- `%s`" % f.path
        if open_lines:
            yield "  - lines never run: %s" % ranges(open_lines)
        if open_branches:
            yield "  - lines with a branch never taken: %s" % ranges(open_branches)
        for note in notes:
            mine = sorted(n for n, n_note in explained.items() if n_note is note)
            if mine:
                yield "  - explained, line(s) %s: %s" % (ranges(mine), note.reason)


def stale(files: List[FileCoverage], notes: List[Note], repo: str) -> Iterable[str]:
    """Notes that no longer describe an unreached line: found nowhere, or every match now reached. A note on code
    that this build does not measure (another host's branch of compat.hpp, say) is not judged."""
    by_path = {f.path: f for f in files}
    for note in notes:
        f = by_path.get(note.path)
        where = matched(note, source_lines(repo, note.path))
        if not where:
            yield "- notes line %d (`%s`): `%s` matches no line" % (note.number, note.path, note.pattern.pattern)
        elif f is not None and where & f.measured and not where & (f.missed_lines | f.missed_branch_lines):
            yield "- notes line %d (`%s`): line(s) %s are reached now" % (note.number, note.path, ranges(where))


def report(title: str, remark: Optional[str], native: List[FileCoverage], python: List[FileCoverage],
           notes: List[Note], repo: str) -> Iterable[str]:
    yield "# Coverage under %s" % title
    yield ""
    if remark:
        yield remark
        yield ""
    yield total(native, "src/")
    yield ""
    yield total(python, "python/pylzma_native")
    yield ""
    yield "## src/ (gcc's counters through gcovr; HTML: html/src/index.html)"
    yield ""
    yield from table(native)
    yield ""
    yield "## python/pylzma_native (coverage.py; HTML: html/python/index.html)"
    yield ""
    yield from table(python)
    yield ""
    yield "## Not reached"
    yield ""
    yield "Lines never run and lines with a branch never taken; \"explained\" ones come with the reason from"
    yield "tools/coverage_notes.txt (\"allocation failure\": reachable only through the failing allocator of the test hooks)."
    yield ""
    yield from unreached(native + python, notes, repo)
    gone = list(stale(native + python, notes, repo))
    if gone:
        yield ""
        yield "## Stale notes (tools/coverage_notes.txt)"
        yield ""
        yield from gone


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--title", required=True)
    parser.add_argument("--repo", required=True)
    parser.add_argument("--notes", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--python", required=True)
    parser.add_argument("--host", required=True, help="the Python version measured, X.Y")
    parser.add_argument("--remark")
    args = parser.parse_args()
    repo = os.path.abspath(args.repo)
    lines = report(args.title, args.remark, read_native(args.native), read_python(args.python, repo),
                   read_notes(args.notes, version(args.host)), repo)
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
