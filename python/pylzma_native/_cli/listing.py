"""The --list mode of pyxz: the tables of `xz -l`, `xz -lv[v]` and `xz --robot -l[v[v]]`, from each file's index
(and, for -vv, each block's header and check)."""
from __future__ import annotations

import os
import stat
from dataclasses import dataclass, field
from typing import BinaryIO, List, Optional, Sequence, TextIO, Tuple

from .._index import XzBlock, XzIndex, XzStream, read_index
from .._lzma import LZMAError
from .blockheaders import XZ_5_0_0, BlockDetails, BlockError, check_size, read_details, version_text
from .reporting import Reporter
from .units import ratio, size
from .xztexts import (CORRUPT, IS_DIRECTORY, LIST_NO_STDIN, LIST_REASONS, MEMORY_NEEDED, MINIMUM_VERSION,
                      NOT_REGULAR, READ_ERROR, SIZES_IN_HEADERS, STDIN_NAME, current)

STDIN = "-"

CHECK_NAMES = ["None", "CRC32", "Unknown-2", "Unknown-3", "CRC64", "Unknown-5", "Unknown-6", "Unknown-7",
               "Unknown-8", "Unknown-9", "SHA-256", "Unknown-11", "Unknown-12", "Unknown-13", "Unknown-14",
               "Unknown-15"]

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
# -vv widens the Check column and adds the header's columns; the CheckVal column fits the file's widest check.
DETAILED_HEADING = BLOCK_HEADING[:-1] + " " * 5 + " %-*s  %6s  %-5s %15s %11s  %s\n"
DETAILED_ROW = BLOCK_ROW[:-3] + "%-10s %-*s  %6s  %-5s %15s %7s MiB  %s\n"
ROBOT_BLOCK = "block" + "\t%s" * 9
ROBOT_DETAILS = "\t%s\t%d\t%s\t%d\t%d\t%s\n"
DETAIL_DEBUG = 2  # the count of -v from which blocks are shown in detail


def check_names(mask: int, separator: str) -> str:
    """The names of the check ids in a bit mask, in id order ("None" for an empty mask)."""
    names = [name for check, name in enumerate(CHECK_NAMES) if mask >> check & 1]
    return separator.join(names or CHECK_NAMES[:1])


def _mib(value: int) -> int:
    """Bytes in MiB, rounded up."""
    return (value + (1 << 20) - 1) >> 20


@dataclass
class Needs:
    """What the blocks shown in detail need of a decoder: memory (bytes, the most of any block), whether every
    header records both sizes, and the oldest XZ Utils version that decodes them all."""
    memusage: int = 0
    all_have_sizes: bool = True
    min_version: int = XZ_5_0_0

    def add(self, other: Needs) -> None:
        self.memusage = max(self.memusage, other.memusage)
        self.all_have_sizes &= other.all_have_sizes
        self.min_version = max(self.min_version, other.min_version)

    def add_block(self, details: BlockDetails) -> None:
        self.add(Needs(details.memusage, details.has_sizes, details.min_version))

    def lines(self) -> str:
        """The labelled lines of `xz -lvv` about them."""
        return (LABEL % (MEMORY_NEEDED, "%d MiB" % _mib(self.memusage))
                + LABEL % (SIZES_IN_HEADERS, "Yes" if self.all_have_sizes else "No")
                + "  %s %s\n" % (MINIMUM_VERSION, version_text(self.min_version)))

    def robot_cells(self) -> str:
        return "%d\t%s\t%d" % (self.memusage, "yes" if self.all_have_sizes else "no", self.min_version)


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
    needs: Needs = field(default_factory=Needs)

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
        return BASIC_ROW % (self.streams, self.blocks, size(self.compressed), size(self.uncompressed),
                            self.ratio, check_names(self.checks, ","), name)

    def robot_cells(self) -> str:
        """The fields of a robot "file" or "totals" line, joined by tabs."""
        return "%d\t%d\t%d\t%d\t%s\t%s\t%d" % (self.streams, self.blocks, self.compressed, self.uncompressed,
                                               self.ratio, check_names(self.checks, ","), self.padding)

    def summary(self) -> str:
        """The labelled lines of `xz -lv` about these files."""
        return "".join(LABEL % pair for pair in (
            ("Streams:", self.streams), ("Blocks:", self.blocks),
            ("Compressed size:", size(self.compressed, with_bytes=True)),
            ("Uncompressed size:", size(self.uncompressed, with_bytes=True)),
            ("Ratio:", self.ratio), ("Check:", check_names(self.checks, ", ")),
            ("Stream Padding:", size(self.padding, with_bytes=True))))


def _stream_cells(stream: XzStream) -> List[object]:
    return [stream.number, stream.block_count, stream.compressed_offset, stream.uncompressed_offset,
            stream.compressed_size, stream.uncompressed_size, ratio(stream.compressed_size, stream.uncompressed_size),
            CHECK_NAMES[stream.check], stream.padding]


def _block_cells(block: XzBlock) -> Tuple[object, ...]:
    return (block.stream, block.number_in_stream, block.number, block.compressed_offset, block.uncompressed_offset,
            block.total_size, block.uncompressed_size, ratio(block.total_size, block.uncompressed_size),
            CHECK_NAMES[block.check])


def _write_blocks(out: TextIO, info: XzIndex, row: str) -> None:
    """The block table rows, written a stream at a time."""
    for stream in info.streams:
        out.write("".join([row % _block_cells(block) for block in stream.blocks()]))


class _Lister:
    """Writes the listing of one file after another and keeps the totals; what goes wrong goes to `report`."""

    def __init__(self, robot: bool, verbose: int, out: TextIO, report: Reporter, count: int) -> None:
        self.robot = robot
        self.verbose = verbose
        self.out = out
        self.report = report
        self.count = count
        self.position = 0
        self.totals = Totals()
        self.heading_written = False

    def list(self, name: str) -> None:
        self.position += 1
        shown = current().printable(name)  # the name as the output and the messages show it
        if self.verbose and not self.robot and (self.count != 1 or name != STDIN):
            # every file named gets its heading, even one that cannot be listed
            blank = "\n" if self.position > 1 else ""
            heading = STDIN_NAME if name == STDIN else shown
            self.out.write("%s%s (%d/%d)\n" % (blank, heading, self.position, self.count))
        if name == STDIN:
            self.report.error(LIST_NO_STDIN)
            return
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError as exc:
            self.report.error("%s: %s" % (shown, os.strerror(exc.errno or 0)))
            return
        try:
            file = self.open(fd, shown)
            if file is not None:
                with file:
                    info = self.read(file, shown)
                    if info is not None:
                        self.show(file, info, shown)
        finally:
            os.close(fd)

    def open(self, fd: int, shown: str) -> Optional[BinaryIO]:
        """The regular file open as `fd` as a file object, or None after reporting why it is not listed (about
        `shown`, the name as shown)."""
        try:
            mode = os.fstat(fd).st_mode
            if stat.S_ISDIR(mode):
                self.report.warning("%s: %s" % (shown, IS_DIRECTORY))
            elif not stat.S_ISREG(mode):
                self.report.warning("%s: %s" % (shown, NOT_REGULAR))
            else:
                os.set_blocking(fd, True)
                return open(fd, "rb", buffering=0, closefd=False)
        except OSError as exc:
            self.report.error("%s: %s" % (shown, READ_ERROR % os.strerror(exc.errno or 0)))
        return None

    def read(self, file: BinaryIO, shown: str) -> Optional[XzIndex]:
        """The structure of `file`, or None after reporting why there is none."""
        try:
            return read_index(file)
        except LZMAError as exc:
            self.report.error("%s: %s" % (shown, LIST_REASONS.get(str(exc), CORRUPT)))
        except OSError as exc:
            self.report.error("%s: %s" % (shown, READ_ERROR % os.strerror(exc.errno or 0)))
        return None

    def show(self, file: BinaryIO, info: XzIndex, shown: str) -> None:
        """Writes the listing of one file; a block that cannot be shown ends it, and the file counts in no total."""
        needs = Needs()
        try:
            if self.robot:
                self.write_robot(shown, info, file, needs)
            elif self.verbose:
                self.write_verbose(info, file, needs)
            else:
                if not self.heading_written:
                    self.out.write(BASIC_HEADING)
                    self.heading_written = True
                self.out.write(Totals.of(info).basic_row(shown))
        except BlockError as exc:
            self.report.error("%s: %s" % (shown, exc))
            return
        self.totals.add(info)
        self.totals.needs.add(needs)

    @property
    def detailed(self) -> bool:
        return self.verbose >= DETAIL_DEBUG

    def write_verbose(self, info: XzIndex, file: BinaryIO, needs: Needs) -> None:
        self.out.write(Totals.of(info).summary() + "  Streams:\n" + STREAM_HEADING)
        self.out.write("".join(STREAM_ROW % tuple(_stream_cells(stream)) for stream in info.streams))
        if info.block_count and not self.detailed:
            self.out.write("  Blocks:\n" + BLOCK_HEADING)
            _write_blocks(self.out, info, BLOCK_ROW_SKIPPING_FILE_NUMBER)
        elif info.block_count:
            width = max(8, 2 * max(check_size(stream.check) for stream in info.streams))
            self.out.write("  Blocks:\n" + DETAILED_HEADING % (width, "CheckVal", "Header", "Flags", "CompSize",
                                                               "MemUsage", "Filters"))
            for block in info.blocks():
                details = read_details(file, block)
                needs.add_block(details)
                cells = _block_cells(block)
                self.out.write(DETAILED_ROW % (*cells[:2], *cells[3:], width, details.check_value,
                                               details.header_size, details.flags, details.compressed_size,
                                               _mib(details.memusage), details.chain))
        if self.detailed:
            self.out.write(needs.lines())

    def write_robot(self, name: str, info: XzIndex, file: BinaryIO, needs: Needs) -> None:
        self.out.write("name\t%s\nfile\t%s\n" % (name, Totals.of(info).robot_cells()))
        if self.verbose:
            self.out.write("".join("stream\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n" % tuple(_stream_cells(stream))
                                   for stream in info.streams))
        if self.verbose and not self.detailed:
            _write_blocks(self.out, info, ROBOT_BLOCK + "\n")
        elif self.detailed:
            for block in info.blocks():
                details = read_details(file, block)
                needs.add_block(details)
                self.out.write(ROBOT_BLOCK % _block_cells(block) + ROBOT_DETAILS % (
                    details.check_value, details.header_size, details.flags, details.compressed_size,
                    details.memusage, details.chain))
            self.out.write("summary\t%s\n" % needs.robot_cells())

    def write_totals(self) -> None:
        totals = self.totals
        if self.robot:
            details = "\t" + totals.needs.robot_cells() if self.detailed else ""
            self.out.write("totals\t%s\t%d%s\n" % (totals.robot_cells(), totals.files, details))
        elif totals.files > 1 and self.verbose:
            self.out.write("\nTotals:\n" + LABEL % ("Number of files:", totals.files) + totals.summary())
            if self.detailed:
                self.out.write(totals.needs.lines())
        elif totals.files > 1:
            self.out.write(BASIC_RULE + totals.basic_row("%d files" % totals.files))


def list_files(names: Sequence[str], *, robot: bool, verbose: int, out: TextIO, report: Reporter) -> None:
    """Lists the .xz files `names` in order as `xz --list` does (`robot` for --robot, `verbose` the count of -v;
    -vv adds each block's header, check and memory figures), writing to `out` and giving each failure to
    `report` as "FILE: reason": an error, or a warning for what xz only warns about (a directory, a special
    file). No name, or "-", means standard input, which cannot be listed."""
    lister = _Lister(robot, verbose, out, report, len(names) or 1)
    for name in names or [STDIN]:
        lister.list(name)
    lister.write_totals()
    out.flush()
