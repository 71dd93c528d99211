"""pyxz's own output and messages: standard output and error as C's stdio treats them, and the exit status."""
from __future__ import annotations

import errno
import os
import sys
from .xztexts import STDOUT_FAILED, current

TYPE_CHECKING = False  # not typing's, which -V and -h need not load (type checkers take TYPE_CHECKING as true)
if TYPE_CHECKING:
    from typing import Any, Callable, Optional

# Exit statuses as xz's: an error outranks a warning.
OK, ERROR, WARNING = 0, 1, 2


def describe(error: OSError) -> str:
    """The system's text for a failed file operation, as xz prints it."""
    if error.strerror:
        return error.strerror
    return os.strerror(error.errno) if error.errno else str(error)


def isatty(stream: Any) -> bool:
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError):
        return False


def silence(stream: Any) -> None:
    """Points `stream`'s descriptor at /dev/null: the interpreter's last flush of what it still holds must not fail."""
    try:
        fd = stream.fileno()
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, fd)
        os.close(devnull)
    except (AttributeError, OSError, ValueError):
        pass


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
    """Messages on standard error, prefixed with the program's name, and the exit status they add up to: every
    mode counts its errors and warnings here (-q and -qq silence them, -Q keeps warnings out of the status)."""

    def __init__(self, prog: str, stdout: Any = None, stderr: Any = None) -> None:
        self.prog = prog
        self.quiet = 0
        self.no_warn = False
        self.errors = self.warnings = 0
        # The interpreter's standard output or error is None when its descriptor was closed at the start.
        self.stdout = Output(stdout if stdout is not None else sys.stdout or _Closed())
        self.stderr = Output(stderr if stderr is not None else sys.stderr or _Closed())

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
        return ERROR if self.errors else WARNING if self.warnings and not self.no_warn else OK

    def close(self) -> int:
        """The exit status once the command's own text is flushed, as xz ends: unless an error is counted already,
        a failed standard output is one, with its message, and a failed standard error one without."""
        self.stdout.flush()
        if not self.errors and self.stdout.error is not None:
            self.error(STDOUT_FAILED % describe(self.stdout.error))
        self.stderr.flush()
        if self.stderr.error is not None:
            self.errors += 1
        for output in (self.stdout, self.stderr):
            if output.error is not None:
                silence(output.stream)
        return self.status
