"""The pyxz command: xz's operation modes over the package, its messages and exit statuses, and interrupts."""
from __future__ import annotations

import os
import signal
import stat
import sys
from types import FrameType
from typing import Any, Callable, List, Optional, Sequence

from .._lzma import LZMAError
from .coding import Meter, compress, decompress, planned_threads, reason
from .files import Destination, Skip, Source, describe, output_name
from .options import COMPRESS, LIST, TEST, Options, UsageError, parse_args
from .progress import LARGE_INPUT, Progress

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
        self.name = name
        self.error = error


class Reporter:
    """Messages on standard error, prefixed with the program's name, and the exit status they add up to."""

    def __init__(self, prog: str) -> None:
        self.prog = prog
        self.quiet = 0
        self.no_warn = False
        self.errors = self.warnings = 0

    def _say(self, text: str) -> None:
        # File names that are not valid in the locale's encoding come out as the bytes they are, as xz's do.
        sys.stderr.flush()
        data = "".join("%s: %s\n" % (self.prog, line) for line in text.split("\n"))
        stream = getattr(sys.stderr, "buffer", None)
        if stream is None:
            sys.stderr.write(data)
        else:
            stream.write(data.encode(sys.stderr.encoding or "utf-8", "surrogateescape"))
        sys.stderr.flush()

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
            self._say("Try `%s --help' for more information." % self.prog)

    @property
    def status(self) -> int:
        return 1 if self.errors else 2 if self.warnings and not self.no_warn else 0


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
        return _run(implied + args, report, job)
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
    sys.stderr.flush()
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())  # the interpreter's last flush of stdout must not fail
    except (OSError, ValueError):
        pass
    signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    os.kill(os.getpid(), signum)


def _run(args: List[str], report: Reporter, job: Job) -> int:
    try:
        opts = parse_args(args)
    except UsageError as error:
        report.quiet = error.quiet
        report.error(error.message)
        if error.hint:
            report.hint()
        return 1
    report.quiet, report.no_warn = opts.quiet, opts.no_warn
    if opts.action is not None:
        sys.stdout.write(_version() if opts.action == "version" else _help(report.prog))
        sys.stdout.flush()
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
    if opts.format == "raw":
        report.notice("Using a preset in raw mode is discouraged.\n"
                      "The exact options of the presets may vary between software versions.")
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

    status: int = list_files(opts.files, robot=opts.robot, verbose=opts.verbose, out=sys.stdout, error=report.error,
                             warning=report.warning)
    sys.stdout.flush()
    return status


def _code_one(name: str, index: int, count: int, opts: Options, report: Reporter, job: Job) -> None:
    """Compresses, decompresses or tests one input, reporting what goes wrong; never raises for bad input."""
    from_stdin = name == "-"
    label = "(stdin)" if from_stdin else name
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
    progress = Progress(sys.stderr, meter.position, opts.mode == COMPRESS, size, live)
    if live and opts.verbose:
        sys.stderr.write("%s (%d/%d)\n" % (label, index + 1, count))
        sys.stderr.flush()
    progress.start()

    def start() -> Optional[Callable[[Any], Any]]:
        nonlocal dest_name
        if opts.mode == TEST:
            return None
        if not writes_file:
            return _guarded(sys.stdout.buffer.write, "(stdout)")
        if dest_name is None:
            dest_name = output_name(label, opts)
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
            _guarded(lambda _: sys.stdout.buffer.flush(), "(stdout)")(b"")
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
            sys.stderr.write(progress.summary(label) + "\n")
            sys.stderr.flush()
    if dest_name is not None and source is not None and not opts.keep:
        try:
            os.unlink(label)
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


def _version() -> str:
    from .. import LIBLZMA_VERSION, __version__

    return "pyxz (pylzma-native) %s\nliblzma %s\n" % (__version__, LIBLZMA_VERSION)


def _help(prog: str) -> str:
    return HELP.format(prog=prog)


HELP = """\
Usage: {prog} [OPTION]... [FILE]...
Compress or decompress FILEs in the .xz format.

  -z, --compress      force compression
  -d, --decompress    force decompression (also --uncompress)
  -t, --test          test compressed file integrity
  -l, --list          list information about .xz files
  -k, --keep          keep (don't delete) input files
  -f, --force         force overwrite of output file and (de)compress links
  -c, --stdout        write to standard output and don't delete input files
  -S, --suffix=.SUF   use the suffix `.SUF' on compressed files
  -0 ... -9           compression preset; default is 6 (also --fast = -0, --best = -9)
  -e, --extreme       try to improve compression ratio by using more CPU time
  -F, --format=FMT    file format to encode or decode; possible values are
                      `auto' (default), `xz', `lzma' (or `alone') and `raw'
  -C, --check=CHECK   integrity check type: `none', `crc32', `crc64' (default)
                      or `sha256'
  -T, --threads=NUM   use at most NUM threads; the default is 1; set to 0
                      to use as many threads as there are processor cores
      --block-size=SIZE
                      start a new .xz block after every SIZE bytes of input
                      (KiB, MiB and GiB suffixes as in xz); blocks of a
                      multi-threaded stream can be decompressed in parallel
  -M, --memlimit=LIMIT
                      set the memory usage limit for decompression (a size,
                      a percentage of RAM such as 50%, or 0 or max for none)
      --robot         use machine-parsable messages (with --list)
  -q, --quiet         suppress warnings; specify twice to suppress errors too
  -Q, --no-warn       make warnings not affect the exit status
  -v, --verbose       be verbose; a progress line on a terminal
  -h, --help          display this help and exit
  -V, --version       display the version number and exit

With no FILE, or when FILE is -, read standard input.
Exit status: 0 success, 1 error, 2 warning.
"""
