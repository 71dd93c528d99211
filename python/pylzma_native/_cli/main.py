"""The pyxz command: xz's operation modes over the package, its messages and exit statuses, and interrupts."""
from __future__ import annotations

import errno
import os
import signal
import stat
import sys
from types import FrameType
from typing import Any, Callable, List, Optional, Sequence, TextIO, cast

from .._lzma import LZMAError
from .coding import Meter, compress, decompress, planned_threads, reason
from .files import Destination, Skip, Source, describe, output_name
from .options import COMPRESS, LIST, TEST, Options, UsageError, parse_args
from .progress import LARGE_INPUT, Progress
from .xztexts import current

# Names the command may be installed under, and what each implies, as with xz's unxz and xzcat.
_IMPLIED = {"unxz": ["-d"], "pyunxz": ["-d"], "xzcat": ["-d", "-c"], "pyxzcat": ["-d", "-c"]}
_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


class Interrupted(BaseException):
    """A terminating signal arrived: the command stops, cleans up and ends by the same signal."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


class WriteError(Exception):
    """Writing the output failed (as opposed to reading or decoding the input)."""

    def __init__(self, name: str, error: OSError) -> None:
        super().__init__(name)
        self.name = current().printable(name)
        self.error = error


class Output:
    """Standard output or error for the command's own text (help, version, listings, messages, the progress line).
    As with C's stdio, a failed write is remembered and what follows is dropped, to count once at the end; a reader
    that went away still raises BrokenPipeError (the command ends as by SIGPIPE)."""

    def __init__(self, stream: Any) -> None:
        self.stream = stream
        self.error: Optional[OSError] = None

    def write(self, text: str) -> int:
        self.call(self.stream.write, text)
        return len(text)

    def flush(self) -> None:
        self.call(self.stream.flush)

    def fileno(self) -> int:
        return int(self.stream.fileno())

    def isatty(self) -> bool:
        return _isatty(self.stream)

    def call(self, action: Callable[..., Any], *args: Any) -> None:
        if self.error is not None:
            return
        try:
            action(*args)
        except BrokenPipeError:
            raise
        except OSError as error:
            self.error = error


class _Closed:
    """Standard output or error whose descriptor was closed when the command started (the interpreter then has no
    stream for it): every write fails as write(2) does."""

    def write(self, data: Any) -> int:
        raise OSError(errno.EBADF, os.strerror(errno.EBADF))

    def flush(self) -> None:
        pass  # nothing is held: only a write fails

    def fileno(self) -> int:
        return self.write(b"")

    @property
    def buffer(self) -> _Closed:
        return self


class Reporter:
    """Messages on standard error, prefixed with the program's name, and the exit status they add up to."""

    def __init__(self, prog: str) -> None:
        self.prog = prog
        self.quiet = 0
        self.no_warn = False
        self.errors = self.warnings = 0
        self.stdout, self.stderr = Output(sys.stdout or _Closed()), Output(sys.stderr or _Closed())

    def _say(self, text: str) -> None:
        # File names that are not valid in the locale's encoding come out as the bytes they are, as xz's do.
        self.stderr.flush()
        data = "".join("%s: %s\n" % (self.prog, line) for line in text.split("\n"))
        stream = getattr(self.stderr.stream, "buffer", None)
        if stream is None:
            self.stderr.write(data)
        else:
            self.stderr.call(stream.write, data.encode(getattr(sys.stderr, "encoding", None) or "utf-8",
                                                       "surrogateescape"))
        self.stderr.flush()

    def error(self, text: str) -> None:
        self.errors += 1
        if self.quiet < 2:
            self._say(text)

    def warning(self, text: str) -> None:
        self.warnings += 1
        if self.quiet < 1:
            self._say(text)

    def notice(self, text: str) -> None:
        """A warning that leaves the exit status alone."""
        if self.quiet < 1:
            self._say(text)

    def hint(self) -> None:
        if self.quiet < 1:
            self._say(current().try_help(self.prog))

    @property
    def status(self) -> int:
        return 1 if self.errors else 2 if self.warnings and not self.no_warn else 0

    def close(self, status: int) -> int:
        """`status` once the command's own text is flushed, as xz ends: unless an error is counted already, a failed
        standard output is one, with its message, and a failed standard error one without."""
        self.stdout.flush()
        if status != 1 and self.stdout.error is not None:
            self.error("Writing to standard output failed: %s" % describe(self.stdout.error))
            status = 1
        self.stderr.flush()
        if self.stderr.error is not None:
            status = 1
        for output in (self.stdout, self.stderr):
            if output.error is not None:
                _silence(output.stream)
        return status


class Job:
    """The file being coded now: what an interrupt has to remove."""

    destination: Optional[Destination] = None


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command with `argv` (default: the process's arguments) and returns its exit status."""
    prog = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "pyxz"
    implied = _IMPLIED.get(prog, [])
    if prog not in _IMPLIED and prog not in ("pyxz", "xz"):
        prog = "pyxz"  # run as python -m pylzma_native
    args = list(sys.argv[1:] if argv is None else argv)
    report = Reporter(prog)
    job = Job()
    previous = {}

    def on_signal(signum: int, frame: Optional[FrameType]) -> None:
        raise Interrupted(signum)

    for signum in _SIGNALS:
        handler = signal.getsignal(signum)
        if handler is not signal.SIG_IGN:  # a signal ignored when we started (nohup) stays ignored
            previous[signum] = handler
            signal.signal(signum, on_signal)
    try:
        return report.close(_run(implied + args, report, job))
    except (Interrupted, KeyboardInterrupt) as stop:
        if job.destination is not None:
            job.destination.discard()
        number = stop.signum if isinstance(stop, Interrupted) else int(signal.SIGINT)
        _end_by_signal(number)
        return 128 + number
    except BrokenPipeError:
        # The reader of standard output went away: end as a process killed by SIGPIPE, as xz does.
        if job.destination is not None:
            job.destination.discard()
        _end_by_signal(signal.SIGPIPE)
        return 128 + signal.SIGPIPE
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def _end_by_signal(signum: int) -> None:
    try:
        sys.stderr.flush()
    except (AttributeError, OSError, ValueError):  # None when descriptor 2 was closed at start
        _silence(sys.stderr)
    _silence(sys.stdout)
    signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    os.kill(os.getpid(), signum)


def _silence(stream: Any) -> None:
    """Points `stream`'s descriptor at /dev/null: the interpreter's last flush of what it still holds must not fail."""
    try:
        fd = stream.fileno()
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, fd)
        os.close(devnull)
    except (AttributeError, OSError, ValueError):
        pass


def _run(args: List[str], report: Reporter, job: Job) -> int:
    try:
        opts = parse_args(args)
    except UsageError as error:
        report.quiet = error.quiet
        for text in error.notices:
            report.notice(text)
        report.error(error.message)
        if error.hint:
            report.hint()
        return 1
    report.quiet, report.no_warn = opts.quiet, opts.no_warn
    if opts.action is not None:
        report.stdout.write(_action_text(opts, report.prog))
        return 0
    if opts.mode == LIST:
        return _list(opts, report)
    names = opts.files or ["-"]
    if opts.mode == TEST:
        opts.keep = True
    if opts.mode == COMPRESS and not opts.force and (opts.stdout or "-" in names) and _isatty(sys.stdout):
        report.error("Compressed data cannot be written to a terminal")
        report.hint()
        return 1
    if opts.mode != COMPRESS and "-" in names and _isatty(sys.stdin):
        report.error("Compressed data cannot be read from a terminal")
        return 1
    for text in opts.notices:
        report.notice(text)
    if opts.mode == COMPRESS:
        fewer = planned_threads(opts)
        if fewer is not None:
            report.notice(fewer)
    for index, name in enumerate(names):
        _code_one(name, index, len(names), opts, report, job)
    return report.status


def _isatty(stream: Any) -> bool:
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError):
        return False


def _list(opts: Options, report: Reporter) -> int:
    from .listing import list_files

    status: int = list_files(opts.files, robot=opts.robot, verbose=opts.verbose, out=cast(TextIO, report.stdout),
                             error=report.error, warning=report.warning)
    return status


def _code_one(name: str, index: int, count: int, opts: Options, report: Reporter, job: Job) -> None:
    """Compresses, decompresses or tests one input, reporting what goes wrong; never raises for bad input."""
    from_stdin = name == "-"
    label = "(stdin)" if from_stdin else current().printable(name)  # the name in messages
    to_stdout = opts.stdout or from_stdin
    writes_file = opts.mode != TEST and not to_stdout
    source: Optional[Source] = None
    try:
        if from_stdin:
            raw: Any = getattr(sys.stdin.buffer, "raw", sys.stdin.buffer)
            try:
                st = os.fstat(raw.fileno())
                size = st.st_size if stat.S_ISREG(st.st_mode) else None
            except OSError:
                size = None
        else:
            source = Source(name, opts, writes_file)
            raw = open(source.fd, "rb", buffering=0, closefd=False)
            size = source.size
        # xz names a decompressed file once the input has proved to be compressed data (raw data has no header
        # to prove anything).
        eager = opts.mode == COMPRESS or opts.format == "raw"
        dest_name = output_name(name, opts) if writes_file and eager else None
    except Skip as skip:
        _skipped(report, label, skip)
        if source is not None:
            os.close(source.fd)
        return
    try:
        _code(raw, label, dest_name, writes_file, size, index, count, source, opts, report, job)
    finally:
        if source is not None:
            os.close(source.fd)


def _skipped(report: Reporter, label: str, skip: Skip) -> None:
    (report.warning if skip.warning else report.error)("%s: %s" % (skip.name or label, skip.message))


def _code(raw: Any, label: str, dest_name: Optional[str], writes_file: bool, size: Optional[int], index: int,
          count: int, source: Optional[Source], opts: Options, report: Reporter, job: Job) -> None:
    live = (not opts.quiet and _isatty(sys.stderr)
            and (opts.verbose > 0 or (size is not None and size >= LARGE_INPUT)))
    meter = Meter(raw, lambda: progress.tick())
    progress = Progress(cast(TextIO, report.stderr), meter.position, opts.mode == COMPRESS, size, live)
    if live and opts.verbose:
        report.stderr.write("%s (%d/%d)\n" % (label, index + 1, count))
        report.stderr.flush()
    progress.start()

    def start() -> Optional[Callable[[Any], Any]]:
        nonlocal dest_name
        if opts.mode == TEST:
            return None
        if not writes_file:
            return _guarded(report.stdout.stream.buffer.write, "(stdout)")
        if dest_name is None:
            assert source is not None
            dest_name = output_name(source.name, opts)
        job.destination = Destination(dest_name, opts.force)
        return _guarded(job.destination.write, dest_name)

    ok = False
    notice: Optional[str] = None
    try:
        if opts.mode == COMPRESS:
            write = start()
            assert write is not None
            compress(meter, write, opts)
        else:
            notice = decompress(meter, start, opts)
        if opts.mode != TEST and not writes_file:
            _guarded(lambda _: report.stdout.stream.buffer.flush(), "(stdout)")(b"")
        if job.destination is not None and source is not None:
            try:
                job.destination.finish(source)
            except OSError as error:
                raise WriteError(job.destination.name, error) from None
            job.destination = None
        ok = True
    except Skip as skip:
        _skipped(report, label, skip)
    except WriteError as failure:
        report.error("%s: Write error: %s" % (failure.name, describe(failure.error)))
    except BrokenPipeError:
        raise
    except (OSError, MemoryError, LZMAError) as error:
        report.error("%s: %s" % (label, reason(error)))
    finally:
        progress.finish(keep=ok and opts.verbose > 0)
        if job.destination is not None:
            job.destination.discard()
            job.destination = None
    if not ok:
        return
    if notice is not None:
        report.warning("%s: %s" % (label, notice))
    if opts.verbose and not live:
        if not opts.quiet:
            report.stderr.write(progress.summary(label) + "\n")
            report.stderr.flush()
    if dest_name is not None and source is not None and not opts.keep:
        try:
            os.unlink(source.name)
        except OSError as error:
            report.error("%s: Cannot remove: %s" % (label, describe(error)))


def _guarded(write: Callable[[Any], Any], name: str) -> Callable[[Any], Any]:
    """`write`, with its failures reported as write errors of `name` (a broken pipe stays itself)."""

    def guarded(data: Any) -> Any:
        try:
            return write(data)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise WriteError(name, error) from None

    return guarded


def _action_text(opts: Options, prog: str) -> str:
    """What --version, --help and --filters-help print."""
    from .. import __version__

    if opts.action == "version":
        return current().version_text(opts.robot, __version__)
    if opts.action == "filters-help":
        from .._filter_strings import list_filters

        return current().filters_help(list_filters(), opts.robot)
    return current().help_text(prog)
