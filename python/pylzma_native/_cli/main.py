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
from .coding import Meter, compress, decompress, reason
from .files import Destination, Skip, Source, output_name
from .options import COMPRESS, LIST, TEST, Options, UsageError, parse_args
from .progress import LARGE_INPUT, Progress
from .reporting import Reporter, describe, isatty, silence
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
        _run(implied + args, report, job)
        return report.close()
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
        silence(sys.stderr)
    silence(sys.stdout)
    signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    os.kill(os.getpid(), signum)


def _run(args: List[str], report: Reporter, job: Job) -> None:
    try:
        opts = parse_args(args)
    except UsageError as error:
        report.quiet = error.quiet
        for text in error.notices:
            report.notice(text)
        report.error(error.message)
        if error.hint:
            report.hint()
        return
    report.quiet, report.no_warn = opts.quiet, opts.no_warn
    if opts.action is not None:
        report.stdout.write(_action_text(opts, report.prog))
        return
    if opts.mode == LIST:
        from .listing import list_files

        list_files(opts.files, robot=opts.robot, verbose=opts.verbose, out=cast(TextIO, report.stdout), report=report)
        return
    names = opts.files or ["-"]
    if opts.mode == TEST:
        opts.keep = True
    if opts.mode == COMPRESS and not opts.force and (opts.stdout or "-" in names) and isatty(sys.stdout):
        report.error("Compressed data cannot be written to a terminal")
        report.hint()
        return
    if opts.mode != COMPRESS and "-" in names and isatty(sys.stdin):
        report.error("Compressed data cannot be read from a terminal")
        return
    for text in opts.notices:
        report.notice(text)
    for index, name in enumerate(names):
        _code_one(name, index, len(names), opts, report, job)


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
    live = (not opts.quiet and isatty(sys.stderr)
            and (opts.verbose > 0 or (size is not None and size >= LARGE_INPUT)))
    meter = Meter(raw, lambda: progress.tick())
    progress = Progress(cast(TextIO, report.stderr), lambda: (meter.read_bytes, meter.written_bytes),
                        opts.mode == COMPRESS, size, live)
    if live and opts.verbose:
        report.stderr.write("%s (%d/%d)\n" % (label, index + 1, count))
        report.stderr.flush()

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
