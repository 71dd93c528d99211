"""The --list mode of pyxz: the tables of `xz -l`, `xz -lv` and `xz --robot -l[v]`, from each file's index."""
from __future__ import annotations

import os
import stat
from dataclasses import dataclass
from typing import Callable, List, Optional, Sequence, TextIO

from .._index import XzIndex, XzStream
from .xzindex import ListError, read_xz
from .xztexts import current

STDIN = "-"
STDIN_NAME = "(stdin)"
NO_STDIN = "--list does not support reading from standard input"
IS_DIRECTORY = "Is a directory, skipping"
NOT_REGULAR = "Not a regular file, skipping"

# Exit statuses as xz's: an error outranks a warning.
OK, ERROR, WARNING = 0, 1, 2

CHECK_NAMES = ["None", "CRC32", "Unknown-2", "Unknown-3", "CRC64", "Unknown-5", "Unknown-6", "Unknown-7",
               "Unknown-8", "Unknown-9", "SHA-256", "Unknown-11", "Unknown-12", "Unknown-13", "Unknown-14",
               "Unknown-15"]
UNITS = ["B", "KiB", "MiB", "GiB", "TiB"]

BASIC_HEADING = "Strms  Blocks   Compressed Uncompressed  Ratio  Check   Filename\n"
BASIC_ROW = "%5s %7s  %11s  %11s  %5s  %-7s %s\n"
BASIC_RULE = "-" * 79 + "\n"
STREAM_ROW = "    %6s %9s %15s %15s %15s %15s  %5s  %-10s %7s\n"
BLOCK_ROW = "    %6s %9s %15s %15s %15s %15s  %5s  %s\n"
STREAM_HEADING = STREAM_ROW % ("Stream", "Blocks", "CompOffset", "UncompOffset", "CompSize", "UncompSize", "Ratio",
                               "Check", "Padding")
BLOCK_HEADING = BLOCK_ROW % ("Stream", "Block", "CompOffset", "UncompOffset", "TotalSize", "UncompSize", "Ratio",
                             "Check")
# The verbose table leaves out the block's number in the file, which the robot lines give third.
BLOCK_ROW_SKIPPING_FILE_NUMBER = BLOCK_ROW.replace("%6s %9s", "%6s %9s%.0s", 1)
LABEL = "  %-19s%s\n"


def ratio(compressed: int, uncompressed: int) -> str:
    """compressed/uncompressed to three decimals; "---" for no data or beyond 9.999."""
    if uncompressed == 0:
        return "---"
    value = compressed / uncompressed
    return "---" if value > 9.999 else "%.3f" % value


def human_size(value: int, *, with_bytes: bool = False) -> str:
    """A size as xz shows it: bytes below 10000, else the largest unit up to TiB that keeps it at most 9999.9,
    with one decimal; `with_bytes` adds the exact byte count to the rounded ones."""
    if value < 10000:
        return "%d B" % value
    amount = value / 1024
    unit = 1
    while amount > 9999.9 and unit < len(UNITS) - 1:
        amount /= 1024
        unit += 1
    text = "%.1f %s" % (amount, UNITS[unit])
    return text + " (%d B)" % value if with_bytes else text


def check_names(mask: int, separator: str) -> str:
    """The names of the check ids in a bit mask, in id order ("None" for an empty mask)."""
    names = [name for check, name in enumerate(CHECK_NAMES) if mask >> check & 1]
    return separator.join(names or CHECK_NAMES[:1])


@dataclass
class Totals:
    """Sums over one file, or over the files listed so far."""
    files: int = 0
    streams: int = 0
    blocks: int = 0
    compressed: int = 0
    uncompressed: int = 0
    padding: int = 0
    checks: int = 0

    @classmethod
    def of(cls, info: XzIndex) -> Totals:
        totals = cls()
        totals.add(info)
        return totals

    def add(self, info: XzIndex) -> None:
        self.files += 1
        self.streams += len(info.streams)
        self.blocks += info.block_count
        self.compressed += info.compressed_size
        self.uncompressed += info.uncompressed_size
        self.padding += info.padding
        self.checks |= info.checks

    @property
    def ratio(self) -> str:
        return ratio(self.compressed, self.uncompressed)

    def basic_row(self, name: str) -> str:
        """The line of `xz -l` about these files, `name` in its last column."""
        return BASIC_ROW % (self.streams, self.blocks, human_size(self.compressed), human_size(self.uncompressed),
                            self.ratio, check_names(self.checks, ","), name)

    def robot_cells(self) -> str:
        """The fields of a robot "file" or "totals" line, joined by tabs."""
        return "%d\t%d\t%d\t%d\t%s\t%s\t%d" % (self.streams, self.blocks, self.compressed, self.uncompressed,
                                             self.ratio, check_names(self.checks, ","), self.padding)

    def summary(self) -> str:
        """The labelled lines of `xz -lv` about these files."""
        return "".join(LABEL % pair for pair in (
            ("Streams:", self.streams), ("Blocks:", self.blocks),
            ("Compressed size:", human_size(self.compressed, with_bytes=True)),
            ("Uncompressed size:", human_size(self.uncompressed, with_bytes=True)),
            ("Ratio:", self.ratio), ("Check:", check_names(self.checks, ", ")),
            ("Stream Padding:", human_size(self.padding, with_bytes=True))))


def _stream_cells(stream: XzStream) -> List[object]:
    return [stream.number, stream.block_count, stream.compressed_offset, stream.uncompressed_offset,
            stream.compressed_size, stream.uncompressed_size, ratio(stream.compressed_size, stream.uncompressed_size),
            CHECK_NAMES[stream.check], stream.padding]


def _write_blocks(out: TextIO, info: XzIndex, row: str) -> None:
    """The block table rows, written a stream at a time."""
    for stream in info.streams:
        check = CHECK_NAMES[stream.check]
        out.write("".join([row % (stream.number, block.number_in_stream, block.number, block.compressed_offset,
                                  block.uncompressed_offset, block.total_size, block.uncompressed_size,
                                  ratio(block.total_size, block.uncompressed_size), check)
                           for block in stream.blocks()]))


class _Lister:
    """Writes the listing of one file after another and keeps the totals and the exit status."""

    def __init__(self, robot: bool, verbose: int, out: TextIO, error: Callable[[str], None],
                 warning: Callable[[str], None], count: int) -> None:
        self.robot = robot
        self.verbose = verbose
        self.out = out
        self.callbacks = {ERROR: error, WARNING: warning}
        self.count = count
        self.position = 0
        self.totals = Totals()
        self.status = OK
        self.heading_written = False

    def fail(self, message: str, status: int = ERROR) -> None:
        self.callbacks[status](message)
        if status == ERROR or self.status == OK:
            self.status = status

    def list(self, name: str) -> None:
        self.position += 1
        shown = current().printable(name)  # the name as the output and the messages show it
        if self.verbose and not self.robot and (self.count != 1 or name != STDIN):
            # every file named gets its heading, even one that cannot be listed
            blank = "\n" if self.position > 1 else ""
            self.out.write("%s%s (%d/%d)\n" % (blank, STDIN_NAME if name == STDIN else shown, self.position,
                                              self.count))
        if name == STDIN:
            self.fail(NO_STDIN)
            return
        info = self.read(name, shown)
        if info is None:
            return
        self.totals.add(info)
        if self.robot:
            self.write_robot(shown, info)
        elif self.verbose:
            self.write_verbose(info)
        else:
            if not self.heading_written:
                self.out.write(BASIC_HEADING)
                self.heading_written = True
            self.out.write(Totals.of(info).basic_row(shown))

    def read(self, name: str, shown: str) -> Optional[XzIndex]:
        """The file's structure, or None after reporting why there is none (about `shown`, the name as shown)."""
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError as exc:
            self.fail("%s: %s" % (shown, os.strerror(exc.errno or 0)))
            return None
        try:
            mode = os.fstat(fd).st_mode
            if stat.S_ISDIR(mode):
                self.fail("%s: %s" % (shown, IS_DIRECTORY), WARNING)
            elif not stat.S_ISREG(mode):
                self.fail("%s: %s" % (shown, NOT_REGULAR), WARNING)
            else:
                os.set_blocking(fd, True)
                with open(fd, "rb", buffering=0, closefd=False) as file:
                    return read_xz(file)
        except ListError as exc:
            self.fail("%s: %s" % (shown, exc))
        except OSError as exc:
            self.fail("%s: Read error: %s" % (shown, os.strerror(exc.errno or 0)))
        finally:
            os.close(fd)
        return None

    def write_verbose(self, info: XzIndex) -> None:
        self.out.write(Totals.of(info).summary() + "  Streams:\n" + STREAM_HEADING)
        self.out.write("".join(STREAM_ROW % tuple(_stream_cells(stream)) for stream in info.streams))
        if info.block_count:
            self.out.write("  Blocks:\n" + BLOCK_HEADING)
            _write_blocks(self.out, info, BLOCK_ROW_SKIPPING_FILE_NUMBER)

    def write_robot(self, name: str, info: XzIndex) -> None:
        self.out.write("name\t%s\nfile\t%s\n" % (name, Totals.of(info).robot_cells()))
        if self.verbose:
            self.out.write("".join("stream\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n" % tuple(_stream_cells(stream))
                                   for stream in info.streams))
            _write_blocks(self.out, info, "block" + "\t%s" * 9 + "\n")

    def write_totals(self) -> None:
        totals = self.totals
        if self.robot:
            self.out.write("totals\t%s\t%d\n" % (totals.robot_cells(), totals.files))
        elif totals.files > 1 and self.verbose:
            self.out.write("\nTotals:\n" + LABEL % ("Number of files:", totals.files) + totals.summary())
        elif totals.files > 1:
            self.out.write(BASIC_RULE + totals.basic_row("%d files" % totals.files))


def list_files(names: Sequence[str], *, robot: bool, verbose: int, out: TextIO, error: Callable[[str], None],
               warning: Optional[Callable[[str], None]] = None) -> int:
    """Lists the .xz files `names` in order as `xz --list` does (`robot` for --robot, `verbose` the count of -v;
    -vv lists as -v), writing to `out` and passing each failure to `error` as "FILE: reason", or to `warning`
    (default: `error`) for what xz only warns about (a directory, a special file). No name, or "-", means
    standard input, which cannot be listed. Returns xz's exit status: 0, 1 after an error, 2 after only
    warnings."""
    lister = _Lister(robot, verbose, out, error, warning or error, len(names) or 1)
    for name in names or [STDIN]:
        lister.list(name)
    lister.write_totals()
    out.flush()
    return lister.status
