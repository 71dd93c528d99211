"""Where the input names come from besides the operands: the lists of --files and --files0, and the words of
XZ_DEFAULTS and XZ_OPT."""
from __future__ import annotations

import os
import sys

from .reporting import describe
from .xztexts import NAMES_FROM_STDIN, NAMES_NULL, NAMES_READ_ERROR, NAMES_UNEXPECTED_END, STDIN_NAME, current

TYPE_CHECKING = False  # not typing's, which -V and -h need not load (type checkers take TYPE_CHECKING as true)
if TYPE_CHECKING:
    from typing import IO, Iterator, List, Mapping, Tuple

    from .options import Options
    from .reporting import Reporter

# The variables xz reads before its command line, in its order.
ENVIRONMENT = ("XZ_DEFAULTS", "XZ_OPT")
# isspace() of the C locale: xz splits the variables' values on these.
_SPACES = str.maketrans("\t\n\v\f\r", "     ")
_PIECE = 1 << 12


def split_environment(environ: Mapping[str, str]) -> List[List[str]]:
    """The words of XZ_DEFAULTS and XZ_OPT, each variable's in a list of its own."""
    return [[word for word in environ[name].translate(_SPACES).split(" ") if word] for name in ENVIRONMENT
            if name in environ]


def names_of(opts: Options, report: Reporter) -> Iterator[Tuple[str, bool]]:
    """The input names in xz's order, each with whether it means standard input: the operands, then those of the
    --files or --files0 list. An operand "-" is refused while the list comes from standard input; a name in a list
    is always a file name."""
    for name in opts.files or ([] if opts.files_name is not None else ["-"]):
        if name == "-" and opts.files_name == STDIN_NAME:
            report.error(NAMES_FROM_STDIN)
            continue
        yield name, name == "-"
    if opts.files_name is not None:
        source = opts.files_file if opts.files_file is not None else sys.stdin.buffer
        try:
            yield from ((name, False) for name in _read_names(source, opts, report))
        finally:
            if opts.files_file is not None:
                opts.files_file.close()


def _read_names(source: IO[bytes], opts: Options, report: Reporter) -> Iterator[str]:
    """The names of the list, read as they are needed; empty ones are skipped. A name the list ends in before its
    terminator, a null byte in a list of lines or a read error end the list with xz's error."""
    delimiter, shown = opts.files_delimiter, current().printable(opts.files_name or "")
    name = bytearray()
    while True:
        try:
            piece = source.read1(_PIECE) if hasattr(source, "read1") else source.read(_PIECE)
        except OSError as error:
            report.error(NAMES_READ_ERROR % (shown, describe(error)))
            return
        if not piece:
            if name:
                report.error(NAMES_UNEXPECTED_END % shown)
            return
        start = 0
        while start < len(piece):
            end = piece.find(delimiter, start)
            part = piece[start:] if end < 0 else piece[start:end]
            if delimiter == b"\n" and b"\0" in part:
                name += part[:part.index(b"\0")]
                q = current().quote
                report.error(NAMES_NULL % (shown, q("--files0"), q("--files")))
                return
            name += part
            if end < 0:
                break
            start = end + 1
            if name:
                yield os.fsdecode(bytes(name))
                name = bytearray()
