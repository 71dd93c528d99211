"""The progress line on a terminal and the summary line of --verbose: sizes, ratio, speed and time, as xz shows them."""
from __future__ import annotations

import os
import threading
import time

from .units import clock, ratio, size, speed

TYPE_CHECKING = False  # not typing's, which costs the command's start-up (type checkers take it as true)
if TYPE_CHECKING:
    from typing import Callable, List, Optional, Tuple

    from .reporting import Output

REDRAW_INTERVAL = 0.5  # seconds between redraws of the progress line
LARGE_INPUT = 8 << 20  # inputs from this size on get a progress line on a terminal even without --verbose


def terminal_width(stream: Output) -> int:
    try:
        return os.get_terminal_size(stream.fileno()).columns
    except (AttributeError, OSError, ValueError):
        return 80


class Progress:
    """The figures of one input being coded (bytes read from it, bytes of output) and, on a terminal when `live`,
    their line, redrawn in place and never wider than the terminal. `compressing` tells which side is the
    compressed one; `total` is the input's size when known. While the coder runs, `coder` gives its own figures
    (input taken in, output made), which with threads run ahead of what is read and lag what is written. Once
    started, a thread of its own redraws the line, also while the command waits inside a call into the coder."""

    def __init__(self, stream: Output, compressing: bool, total: Optional[int], live: bool) -> None:
        self._stream = stream
        self._compressing = compressing
        self._total = total
        self._live = live
        self._start = time.monotonic()
        self._next = self._start + REDRAW_INTERVAL
        self._drawn = 0  # characters of the line now on the terminal
        self.read_bytes = 0
        self.written_bytes = 0
        self.coder: Optional[Callable[[], Tuple[int, int]]] = None
        self._lock = threading.Lock()  # one drawer at a time
        self._done = threading.Event()
        self._ticker: Optional[threading.Thread] = None

    def start(self) -> None:
        if self._live and self._ticker is None:
            self._ticker = threading.Thread(target=self._redraw, name="pyxz progress", daemon=True)
            self._ticker.start()

    def _redraw(self) -> None:
        while not self._done.wait(max(self._next - time.monotonic(), 0.0)):
            self.tick()

    def read(self, count: int) -> None:
        """Counts `count` bytes read from the input and redraws the line when it is due."""
        self.read_bytes += count
        self.tick()

    def tick(self) -> None:
        if not self._live:
            return
        with self._lock:
            now = time.monotonic()
            if now >= self._next and not self._done.is_set():
                self._next = now + REDRAW_INTERVAL
                self._draw(self.fields(now, final=False))

    def position(self) -> Tuple[int, int]:
        """(input, output) as far as the coder has got: the coder's own figures while it runs (they may be read
        from another thread), then the bytes read and written."""
        coder = self.coder
        if coder is not None:
            try:
                return coder()
            except ValueError:  # the coder's file was closed meanwhile
                pass
        return self.read_bytes, self.written_bytes

    def wrote(self, count: int) -> None:
        self.written_bytes += count

    def fields(self, now: float, final: bool) -> List[str]:
        """The parts of the line, most important first: percent, sizes and ratio, speed, time left, time taken."""
        read, written = (self.read_bytes, self.written_bytes) if final else self.position()
        compressed, uncompressed = (written, read) if self._compressing else (read, written)
        elapsed = now - self._start
        if final:
            percent = "100 %"
        elif self._total:
            percent = "%.1f %%" % min(99.9, 100.0 * read / self._total)
        else:
            percent = ""
        left = ""
        if not final and self._total and read and elapsed >= 1.0:
            left = clock(elapsed * (self._total - read) / read) + " left"
        sizes = "%s / %s = %s" % (size(compressed), size(uncompressed), ratio(compressed, uncompressed))
        return [percent.rjust(6) if percent else "", sizes, speed(uncompressed, elapsed), left, clock(elapsed)]

    def _draw(self, fields: List[str]) -> None:
        width = max(terminal_width(self._stream) - 1, 1)  # the last column would wrap on some terminals
        parts = [f for f in fields if f]
        line = "   ".join(parts)
        while len(line) > width and len(parts) > 1:
            parts.pop()
            line = "   ".join(parts)
        line = line[:width]
        pad = max(self._drawn - len(line), 0)
        self._stream.write("\r" + line + " " * pad)
        self._stream.flush()
        self._drawn = len(line)

    def finish(self, keep: bool) -> None:
        """Ends the line: the final figures stay on the terminal when `keep`, else the line is erased."""
        self._done.set()
        if self._ticker is not None:
            self._ticker.join()
        if not self._live or (not keep and not self._drawn):
            return
        with self._lock:
            if keep:
                self._draw(self.fields(time.monotonic(), final=True))
                self._stream.write("\n")
            else:
                self._stream.write("\r" + " " * self._drawn + "\r")
            self._stream.flush()
            self._drawn = 0

    def summary(self, name: str) -> str:
        """The line --verbose prints for a finished file when standard error is no terminal."""
        now = time.monotonic()
        _, sizes, rate, _, taken = self.fields(now, final=True)
        tail = ", %s, %s" % (rate, taken) if rate else ""
        return "%s: %s%s" % (name, sizes, tail)
