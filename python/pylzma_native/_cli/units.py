"""Sizes, ratios, speeds and times as xz prints them, for the --list tables and the progress line alike."""
from __future__ import annotations

TYPE_CHECKING = False  # not typing's, which costs the command's start-up (type checkers take it as true)
if TYPE_CHECKING:
    from typing import Tuple

SIZE_UNITS = ("KiB", "MiB", "GiB", "TiB")
SPEED_UNITS = ("KiB/s", "MiB/s", "GiB/s", "TiB/s")


def _scaled(amount: float, limit: float, units: Tuple[str, ...]) -> str:
    """`amount` (already in the first unit) in the first unit that keeps it at most `limit`, up to the last one,
    with one decimal."""
    unit = 0
    while amount > limit and unit < len(units) - 1:
        amount /= 1024
        unit += 1
    return "%.1f %s" % (amount, units[unit])


def size(value: int, *, with_bytes: bool = False) -> str:
    """A size: bytes below 10000, else the largest unit up to TiB that keeps it at most 9999.9, with one decimal;
    `with_bytes` adds the exact byte count to the rounded ones."""
    if value < 10000:
        return "%d B" % value
    text = _scaled(value / 1024, 9999.9, SIZE_UNITS)
    return text + " (%d B)" % value if with_bytes else text


def ratio(compressed: int, uncompressed: int) -> str:
    """compressed/uncompressed to three decimals; "---" for no data or beyond 9.999."""
    if uncompressed == 0:
        return "---"
    value = compressed / uncompressed
    return "---" if value > 9.999 else "%.3f" % value


def speed(count: int, seconds: float) -> str:
    """Bytes a second, once there are three seconds to tell from ("" before)."""
    if seconds < 3.0:
        return ""
    return _scaled(count / seconds / 1024, 9999.0, SPEED_UNITS)


def clock(seconds: float) -> str:
    """A duration as M:SS, or H:MM:SS from an hour on."""
    hours, rest = divmod(int(seconds), 3600)
    return "%d:%02d:%02d" % (hours, rest // 60, rest % 60) if hours else "%d:%02d" % (rest // 60, rest % 60)
