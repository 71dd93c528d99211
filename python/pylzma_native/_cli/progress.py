"""The progress line on a terminal and the summary line of --verbose: sizes, ratio, speed and time, as xz shows them."""
from __future__ import annotations

import os
import threading
import time
from typing import Callable, List, Optional, TextIO, Tuple

REDRAW_INTERVAL = 0.5  # seconds between redraws of the progress line
LARGE_INPUT = 8 << 20  # inputs from this size on get a progress line on a terminal even without --verbose


def nice_size(count: int) -> str:
    """A byte count as xz prints it in progress lines: bytes below 10000, else KiB, MiB, ... with one decimal and
    at most five digits."""
    if count < 10000:
        return "%d B" % count
    value = float(count)
    units = ("KiB", "MiB", "GiB", "TiB")
    unit = 0
    value /= 1024.0
    while value > 9999.9 and unit < len(units) - 1:
        value /= 1024.0
        unit += 1
    return "%.1f %s" % (value, units[unit])


def ratio(compressed: int, uncompressed: int) -> str:
    if uncompressed == 0:
        return "---"
    value = compressed / uncompressed
    return "---" if value > 9.999 else "%.3f" % value


def speed(count: int, seconds: float) -> str:
    """Uncompressed bytes a second, once there is enough time to tell."""
    if seconds < 3.0:
        return ""
    units = ("KiB/s", "MiB/s", "GiB/s", "TiB/s")
    unit = 0
    per_second = count / seconds / 1024.0
    while per_second > 9999.0 and unit < len(units) - 1:
        per_second /= 1024.0
        unit += 1
    return "%.1f %s" % (per_second, units[unit])


def clock(seconds: float) -> str:
    whole = int(seconds)
    hours, rest = divmod(whole, 3600)
    return "%d:%02d:%02d" % (hours, rest // 60, rest % 60) if hours else "%d:%02d" % (rest // 60, rest % 60)


def terminal_width(stream: TextIO) -> int:
    try:
        return os.get_terminal_size(stream.fileno()).columns
    except (AttributeError, OSError, ValueError):
        return 80


class Progress:
    """Draws one line on a terminal, redrawn in place and never wider than the terminal.

    `counts()` gives (input bytes, output bytes) as far as the coder has got; `compressing` tells which of them
    is the compressed side; `total` is the input's size when known. Once started, a thread of its own redraws
    the line, also while the command waits inside a call into the coder."""

    def __init__(self, stream: TextIO, counts: Callable[[], Tuple[int, int]], compressing: bool,
                 total: Optional[int], live: bool) -> None:
        self._stream = stream
        self._counts = counts
        self._compressing = compressing
        self._total = total
        self._live = live
        self._start = time.monotonic()
        self._next = self._start + REDRAW_INTERVAL
        self._drawn = 0  # characters of the line now on the terminal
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

    def tick(self) -> None:
        if not self._live:
            return
        with self._lock:
            now = time.monotonic()
            if now >= self._next and not self._done.is_set():
                self._next = now + REDRAW_INTERVAL
                self._draw(self.fields(now, final=False))

    def fields(self, now: float, final: bool) -> List[str]:
        """The parts of the line, most important first: percent, sizes and ratio, speed, time left, time taken."""
        read, written = self._counts()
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
        sizes = "%s / %s = %s" % (nice_size(compressed), nice_size(uncompressed), ratio(compressed, uncompressed))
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
