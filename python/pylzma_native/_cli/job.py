"""One input being compressed, decompressed or tested: its source, its output, its progress line, its messages."""
from __future__ import annotations

import os
import stat
import sys

from .._lzma import LZMAError
from .coding import Meter, compress, decompress, memory_required, reason
from .files import Destination, Skip, Source, output_name
from .options import COMPRESS, TEST, Options
from .progress import LARGE_INPUT, Progress
from .reporting import Reporter, describe, isatty
from .xztexts import CANNOT_REMOVE, STDIN_NAME, STDOUT_NAME, WRITE_ERROR, current

TYPE_CHECKING = False  # not typing's, which costs the command's start-up (type checkers take it as true)
if TYPE_CHECKING:
    from typing import Any, Callable, Optional, Tuple

    Write = Callable[[Any], Any]


class WriteError(Exception):
    """Writing the output failed (as opposed to reading or decoding the input)."""

    def __init__(self, name: str, error: OSError) -> None:
        super().__init__(name)
        self.name = current().printable(name)
        self.error = error


def _guarded(action: Callable[..., Any], name: str) -> Callable[..., Any]:
    """`action` (a write or a flush), with its failures reported as write errors of `name` (a broken pipe stays
    itself)."""

    def guarded(*args: Any) -> Any:
        try:
            return action(*args)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise WriteError(name, error) from None

    return guarded


class Job:
    """The input `name` ("-": standard input) as the command codes it; `destination` is the output file while it is
    incomplete (what an interrupt has to remove)."""

    def __init__(self, name: str, opts: Options, report: Reporter, from_stdin: Optional[bool] = None) -> None:
        self.name = name
        self.opts = opts
        self.report = report
        # "-" is standard input as an operand; in a --files list it is a file's name
        from_stdin = name == "-" if from_stdin is None else from_stdin
        self.from_stdin = from_stdin
        self.label = STDIN_NAME if from_stdin else current().printable(name)  # the name in messages
        self.writes_file = opts.mode != TEST and not (opts.stdout or from_stdin)
        self.source: Optional[Source] = None
        self.output_name: Optional[str] = None  # known once the input has proved to be what it is to be
        self.destination: Optional[Destination] = None

    def run(self, number: int, count: int) -> None:
        """Codes the input (the `number`th of `count`, from 1), reporting what goes wrong; never raises for bad
        input."""
        try:
            raw, size = self._open()
            # xz names a decompressed file once the input has proved to be compressed data (raw data has no header
            # to prove anything).
            if self.writes_file and (self.opts.mode == COMPRESS or self.opts.format == "raw"):
                self.output_name = output_name(self.name, self.opts)
        except Skip as skip:
            self._skipped(skip)
            self._close()
            return
        try:
            self._code(raw, size, number, count)
        finally:
            self._close()

    def _open(self) -> Tuple[Any, Optional[int]]:
        """The input as a raw binary stream, and its size when it is a regular file."""
        if not self.from_stdin:
            self.source = Source(self.name, self.opts, self.writes_file)
            return open(self.source.fd, "rb", buffering=0, closefd=False), self.source.size
        raw = getattr(sys.stdin.buffer, "raw", sys.stdin.buffer)
        try:
            st = os.fstat(raw.fileno())
        except OSError:
            return raw, None
        return raw, st.st_size if stat.S_ISREG(st.st_mode) else None

    def _close(self) -> None:
        if self.source is not None:
            os.close(self.source.fd)

    def _skipped(self, skip: Skip) -> None:
        (self.report.warning if skip.warning else self.report.error)("%s: %s" % (skip.name or self.label,
                                                                                 skip.message))

    def start(self) -> Optional[Write]:
        """Where the output goes, once the input has proved to be what it is to be coded from: nowhere (None) for
        --test, standard output, or a new file."""
        if self.opts.mode == TEST:
            return None
        if not self.writes_file:
            return _guarded(self.report.stdout.stream.buffer.write, STDOUT_NAME)
        if self.output_name is None:
            self.output_name = output_name(self.name, self.opts)
        self.destination = Destination(self.output_name, self.opts.force)
        return _guarded(self.destination.write, self.output_name)

    def discard(self) -> None:
        """Removes the output file if it is incomplete."""
        if self.destination is not None:
            self.destination.discard()
            self.destination = None

    def _code(self, raw: Any, size: Optional[int], number: int, count: int) -> None:
        opts, report = self.opts, self.report
        live = (not opts.quiet and isatty(sys.stderr)
                and (opts.verbose > 0 or (size is not None and size >= LARGE_INPUT)))
        progress = Progress(report.stderr, opts.mode == COMPRESS, size, live)
        meter = Meter(raw, progress)
        if live and opts.verbose:
            report.stderr.write("%s (%d/%d)\n" % (self.label, number, count))
            report.stderr.flush()
        progress.start()
        ok = False
        notice: Optional[str] = None
        try:
            if opts.mode == COMPRESS:
                write = self.start()
                assert write is not None
                flush = None if self.writes_file else _guarded(self.report.stdout.stream.buffer.flush, STDOUT_NAME)
                compress(meter, write, opts, flush)
            else:
                notice = decompress(meter, self.start, opts)
            self._finish()
            ok = True
        except Skip as skip:
            self._skipped(skip)
        except WriteError as failure:
            report.error("%s: %s" % (failure.name, WRITE_ERROR % describe(failure.error)))
        except BrokenPipeError:
            raise
        except (OSError, MemoryError, LZMAError) as error:
            report.error("%s: %s" % (self.label, reason(error)))
            required = memory_required(error, meter, None if self.source is None else self.source.fd, opts)
            if required is not None:
                report.error(required)
        finally:
            progress.finish(keep=ok and opts.verbose > 0)
            self.discard()
        if not ok:
            return
        if notice is not None:
            report.warning("%s: %s" % (self.label, notice))
        if opts.verbose and not live and not opts.quiet:
            report.stderr.write(progress.summary(self.label) + "\n")
            report.stderr.flush()
        if self.output_name is not None and self.source is not None and not opts.keep:
            try:
                os.unlink(self.name)
            except OSError as error:
                report.error("%s: %s" % (self.label, CANNOT_REMOVE % describe(error)))

    def _finish(self) -> None:
        """Makes the output complete: standard output flushed, or the new file given the input's metadata."""
        if self.opts.mode != TEST and not self.writes_file:
            _guarded(self.report.stdout.stream.buffer.flush, STDOUT_NAME)()
        if self.destination is not None and self.source is not None:
            try:
                self.destination.finish(self.source)
            except OSError as error:
                raise WriteError(self.destination.name, error) from None
            self.destination = None
