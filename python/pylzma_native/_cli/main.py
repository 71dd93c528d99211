"""The pyxz command: its entry point, xz's operation modes over the inputs in turn, and the end by a signal."""
from __future__ import annotations

import os
import sys

from .namelists import names_of, split_environment
from .options import COMPRESS, LIST, TEST, Options, UsageError, parse_args
from .reporting import Reporter, isatty, silence
from .xztexts import NO_TERMINAL_INPUT, NO_TERMINAL_OUTPUT, current

# Not typing's, nor signal's at import: -V and -h need neither module (type checkers take TYPE_CHECKING as true).
TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import FrameType
    from typing import Any, Dict, List, Optional, Sequence, TextIO

    from .job import Job

# Names the command may be installed under, and what each implies, as with xz's unxz and xzcat.
_IMPLIED = {"unxz": ["-d"], "pyunxz": ["-d"], "xzcat": ["-d", "-c"], "pyxzcat": ["-d", "-c"]}


class Interrupted(BaseException):
    """A terminating signal arrived: the command stops, cleans up and ends by the same signal."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def _on_signal(signum: int, frame: Optional[FrameType]) -> None:
    raise Interrupted(signum)


class _SignalsInterrupt:
    """SIGINT, SIGTERM and SIGHUP raise Interrupted while the command codes or lists; a signal ignored when it
    started (nohup) stays ignored. Before that nothing needs cleaning up, and the signals act as they would."""

    def __enter__(self) -> None:
        import signal

        self.previous: Dict[int, Any] = {}
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            handler = signal.getsignal(signum)
            if handler is not signal.SIG_IGN:
                self.previous[signum] = handler
                signal.signal(signum, _on_signal)

    def __exit__(self, *exc: Any) -> None:
        import signal

        for signum, handler in self.previous.items():
            signal.signal(signum, handler)


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command with `argv` (default: the process's arguments) and returns its exit status."""
    prog = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "pyxz"
    implied = _IMPLIED.get(prog, [])
    if prog not in _IMPLIED and prog not in ("pyxz", "xz"):
        prog = "pyxz"  # run as python -m pylzma_native
    args = list(sys.argv[1:] if argv is None else argv)
    command = Command(Reporter(prog))
    try:
        command.run(implied + args)
        return command.report.close()
    except (Interrupted, KeyboardInterrupt) as stop:
        import signal

        command.abandon()
        number = stop.signum if isinstance(stop, Interrupted) else int(signal.SIGINT)
    except BrokenPipeError:
        import signal

        # The reader of standard output went away: end as a process killed by SIGPIPE, as xz does.
        command.abandon()
        number = signal.SIGPIPE
    _end_by_signal(number)
    return 128 + number


def _end_by_signal(signum: int) -> None:
    import signal

    try:
        sys.stderr.flush()
    except (AttributeError, OSError, ValueError):  # None when descriptor 2 was closed at start
        silence(sys.stderr)
    silence(sys.stdout)
    signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    os.kill(os.getpid(), signum)


class Command:
    """One run of the command: its messages and exit status, and the input being coded now."""

    def __init__(self, report: Reporter) -> None:
        self.report = report
        self.job: Optional["Job"] = None

    def abandon(self) -> None:
        """Removes the incomplete output of the input being coded, as the command stops."""
        if self.job is not None:
            self.job.discard()

    def run(self, args: List[str]) -> None:
        report = self.report
        try:
            opts = parse_args(args, split_environment(os.environ))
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
            report.stdout.flush()
            failure = current().action_write_failure(opts.action) if report.stdout.error is not None else None
            if failure is not None:
                report.error(failure)
        elif opts.mode == LIST:
            from typing import cast  # the listing loads typing anyway

            from .listing import list_files

            with _SignalsInterrupt():
                list_files([name for name, _ in names_of(opts, report)], robot=opts.robot, verbose=opts.verbose,
                           out=cast("TextIO", report.stdout), report=report)
        else:
            with _SignalsInterrupt():
                self._code(opts)

    def _code(self, opts: Options) -> None:
        report = self.report
        names = opts.files or ([] if opts.files_name is not None else ["-"])
        if opts.mode == TEST or (opts.single_stream and current().single_stream_keeps):
            opts.keep = True
        if opts.mode == COMPRESS and not opts.force and (opts.stdout or "-" in names) and isatty(sys.stdout):
            report.error(NO_TERMINAL_OUTPUT)
            report.hint()
            return
        if opts.mode != COMPRESS and "-" in names and isatty(sys.stdin):
            report.error(NO_TERMINAL_INPUT)
            return
        for text in opts.notices:
            report.notice(text)
        from .coding import Settled, settle_memory

        try:
            settle_memory(opts, report.notice)
        except Settled as failure:
            for text in failure.lines:
                report.error(text)
            return
        if opts.mode == COMPRESS:
            from .coding import planned_threads

            fewer = planned_threads(opts)
            if fewer is not None:
                report.notice(fewer)
        from .job import Job

        for number, (name, from_stdin) in enumerate(names_of(opts, report), 1):
            self.job = Job(name, opts, report, from_stdin)
            self.job.run(number, len(names))
            self.job = None


def _action_text(opts: Options, prog: str) -> str:
    """What --version, --help and --filters-help print."""
    from .. import __version__

    if opts.action == "version":
        return current().version_text(opts.robot, __version__)
    if opts.action == "info-memory":
        from .coding import memory_table

        return memory_table(opts)
    if opts.action == "filters-help":
        from .._filter_strings import list_filters

        return current().filters_help(list_filters(), opts.robot)
    return current().help_text(prog)
