"""Building blocks of the fuzz targets: the Reader of the fuzzer's bytes, the tables of arguments, filter chains and limits they pick from, and the checks after every decompress call.

Every dictionary and block the coders get is small (256 KiB at most, save the 1 MiB that a generated specifier may
name), so that no case spends its time on memory it never fills: the dictionaries of the default preset (8 MiB)
and of the other presets above 0 are left to tests/.
"""
from subject import m

LZMA1, LZMA2, DELTA = m.FILTER_LZMA1, m.FILTER_LZMA2, m.FILTER_DELTA
BCJ = [m.FILTER_X86, m.FILTER_POWERPC, m.FILTER_IA64, m.FILTER_ARM, m.FILTER_ARMTHUMB, m.FILTER_SPARC]
EXTREME = m.PRESET_EXTREME
OUTPUT_CAP = 1 << 22  # output a case may produce before it stops decoding
OMIT = object()  # an argument left out of the call
SMALL_DICT = 1 << 16  # for LZMA specifiers that name no dictionary size (the preset's would be 8 MiB)

# Decoder chains for FORMAT_RAW.
RAW_CHAINS = [
    [{"id": LZMA2, "dict_size": 1 << 16}],
    [{"id": LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}],
    [{"id": DELTA, "dist": 1}, {"id": LZMA2, "dict_size": 1 << 16}],
    [{"id": DELTA, "dist": 256}, {"id": LZMA2, "dict_size": 1 << 18}],
    *[[{"id": bcj}, {"id": LZMA2, "dict_size": 1 << 16}] for bcj in BCJ],
    [{"id": m.FILTER_X86, "start_offset": 16}, {"id": DELTA, "dist": 4}, {"id": LZMA2, "dict_size": 1 << 16}],
    [{"id": LZMA1, "dict_size": 4096, "lc": 0, "lp": 4, "pb": 4}],
]
# The chains of RAW_CHAINS that .xz streams can hold (LZMA2 last).
XZ_CHAINS = [chain for chain in RAW_CHAINS if chain[-1]["id"] == LZMA2]
# Presets whose encoders stay small: preset 0 has a 256 KiB dictionary (1 and 2 would zero a hash table of 2 and
# 4 MiB for every encoder, and the module passes every preset number on the same way).
SMALL_PRESETS = [0, EXTREME]
FORMATS = [m.FORMAT_AUTO, m.FORMAT_XZ, m.FORMAT_ALONE, m.FORMAT_RAW]
MEMLIMITS = [1 << 24, None, 1 << 16, 1, 1 << 30]
MAX_LENGTHS = [OMIT, -1, 0, 1, 7, 64, 100, 1000, 8191, 8192, 8193, 20000, -5]
CHECKS = [m.CHECK_NONE, m.CHECK_CRC32, m.CHECK_CRC64, m.CHECK_SHA256]

IDS = [LZMA1, LZMA2, DELTA, *BCJ, 2, 0, 10, 2 ** 64 - 1, -1, "x", 2 ** 64]
OPTION_VALUES = {
    "preset": [0, 1, 2, 1 | EXTREME, 10, 2 ** 32, -1, "6", None],
    "dict_size": [4096, 1 << 16, 1 << 20, 0, 1, 2 ** 32, -1, "x"],
    "lc": [0, 1, 3, 4, 5, 8, 9],
    "lp": [0, 1, 2, 4, 5],
    "pb": [0, 2, 4, 5],
    "mode": [1, 2, 0, 3, 2 ** 32],
    "nice_len": [2, 8, 64, 273, 274, 1, 0],
    "mf": [3, 4, 18, 19, 20, 0, 99, 2 ** 32],
    "depth": [0, 1, 16, 200],
    "dist": [1, 2, 256, 257, 0, 2 ** 32],
    "start_offset": [0, 4, 16, 3, 2 ** 32, -1],
    "id": IDS,
    "bogus": [1],
}
KEYS = sorted(OPTION_VALUES)
DECODED_KEYS = {LZMA1: ["id", "lc", "lp", "pb", "dict_size"], LZMA2: ["id", "dict_size"],
                DELTA: ["id", "dist"], **{bcj: ["id", "start_offset"] for bcj in BCJ}}
CONSTRUCTOR_ERRORS = (ValueError, TypeError, OverflowError, m.LZMAError, MemoryError)

# threads= and block_size= of the coders: the documented range, its edges, and wrong types. Counts stay at most
# 4, and 0 (one per processor) is there once, so that a case is fast.
THREADS = [OMIT, 1, 2, 3, 4, 0, -1, 16385, 2 ** 64, True, 2.0, "2", None]
BLOCK_SIZES = [OMIT, 0, 1, 100, 4096, 1 << 16, 1 << 20, 2 ** 40, 2 ** 63, 2 ** 64 - 1, 2 ** 64, -1, -2 ** 70,
               1.5, "4096", None]


class Reader:
    """Reads the fuzzer's bytes; zeros once they run out."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def byte(self):
        value = self.data[self.pos] if self.pos < len(self.data) else 0
        self.pos += 1
        return value

    def number(self, size):
        value = int.from_bytes(self.data[self.pos:self.pos + size], "little")
        self.pos += size
        return value

    def pick(self, options):
        return options[self.byte() % len(options)]

    def take(self, size):
        piece = self.data[self.pos:self.pos + size]
        self.pos += size
        return piece

    def rest(self):
        return self.take(max(0, len(self.data) - self.pos))


def call(fn, args, kwargs):
    return fn(*args, **{k: v for k, v in kwargs.items() if v is not OMIT})


def gen_specifier(r, coder=True):
    """A filter specifier, good or bad; for a coder (`coder`), LZMA ones get a small dictionary unless they name one."""
    if r.byte() % 16 == 0:
        return r.pick([5, None, "specifier", [1], b"id"])
    specifier = {} if r.byte() % 32 == 0 else {"id": r.pick(IDS)}
    for _ in range(r.byte() % 4):
        key = r.pick(KEYS)
        specifier[key] = r.pick(OPTION_VALUES[key])
    if coder and specifier.get("id") in (LZMA1, LZMA2) and "dict_size" not in specifier:
        specifier["dict_size"] = SMALL_DICT
    return specifier


def gen_chain(r):
    count = r.byte() % 6
    return [gen_specifier(r) for _ in range(count)]


def gen_calls(r, count_mod=8):
    """(piece size, max_length) of a series of decompress calls."""
    return [(r.number(2) % 4096, r.pick(MAX_LENGTHS)) for _ in range(r.byte() % count_mod)]


def check_after_call(d, out, max_length):
    assert type(out) is bytes
    assert type(d.eof) is bool and type(d.needs_input) is bool
    assert 0 <= d.check <= m.CHECK_UNKNOWN
    if max_length is not OMIT and max_length >= 0:
        assert len(out) <= max_length, (len(out), max_length)
    if d.eof:
        assert d.needs_input is False
    else:
        # The loop stops short of the limit only once all input is consumed with room to spare.
        limit = -1 if max_length is OMIT else max_length
        assert d.needs_input is (len(out) != limit), (len(out), limit, d.needs_input)
        assert d.unused_data == b""
