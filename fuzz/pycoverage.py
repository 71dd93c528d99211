"""Coverage of the package's Python code for libFuzzer: line-to-line steps counted in the driver's extra counters.

The driver (driver.cpp) registers the built-in module _fuzz_python_counters, whose `counters` is a writable view of
counters that libFuzzer reads as features after every input. While a target that runs the package's Python code is
traced, each step from one line of pylzma_native to the next bumps the counter of that pair, as an instrumented
edge would. Outside the driver (fuzz/build_seeds.py) there are no counters and tracing does nothing.
"""
import os
import sys
import zlib

from subject import lz

try:
    import _fuzz_python_counters
except ImportError:
    COUNTERS = None
else:
    COUNTERS = _fuzz_python_counters.counters
PACKAGE_DIR = os.path.dirname(os.path.abspath(lz.__file__)) + os.sep
MASK = (1 << 16) - 1


class _Tracer:
    def __init__(self, counters):
        self.counters, self.previous, self.codes = counters, 0, {}

    def on_call(self, frame, event, arg):
        code = frame.f_code
        key = self.codes.get(code)
        if key is None:
            # The same in every process (str hashes are not), so that forked fuzzers count alike.
            key = self.codes[code] = (zlib.crc32(code.co_filename.encode()) + code.co_firstlineno) * 2654435761 \
                if code.co_filename.startswith(PACKAGE_DIR) else 0
        return self.on_line if key else None

    def on_line(self, frame, event, arg):
        if event == "line":
            here = (self.codes[frame.f_code] + frame.f_lineno * 40503) & MASK
            index = here ^ self.previous
            self.previous = here >> 1
            counters = self.counters
            if counters[index] < 255:
                counters[index] += 1
        return self.on_line


def traced(target):
    """`target` run with the package's Python steps counted (as it is, without the driver's counters)."""
    if COUNTERS is None:
        return target
    tracer = _Tracer(COUNTERS)

    def run(r):
        tracer.previous = 0
        sys.settrace(tracer.on_call)
        try:
            target(r)
        finally:
            sys.settrace(None)
    run.__name__ = target.__name__
    return run
