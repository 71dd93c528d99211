"""Sample data, stream configurations and driver loops shared by the compressor and decompressor tests."""
import itertools
import random
import subprocess

import buildpaths

# Our build (conftest has loaded it by path before any test module is imported); its constants
# feed the parameter tables below.
_ours = buildpaths.load_lzma()

FORMAT_AUTO = _ours.FORMAT_AUTO
FORMAT_XZ = _ours.FORMAT_XZ
FORMAT_ALONE = _ours.FORMAT_ALONE
FORMAT_RAW = _ours.FORMAT_RAW
CHECK_NONE = _ours.CHECK_NONE
CHECK_CRC32 = _ours.CHECK_CRC32
CHECK_CRC64 = _ours.CHECK_CRC64
CHECK_SHA256 = _ours.CHECK_SHA256
CHECK_UNKNOWN = _ours.CHECK_UNKNOWN
FILTER_LZMA1 = _ours.FILTER_LZMA1
FILTER_LZMA2 = _ours.FILTER_LZMA2
FILTER_DELTA = _ours.FILTER_DELTA
FILTER_X86 = _ours.FILTER_X86
PRESET_DEFAULT = _ours.PRESET_DEFAULT
PRESET_EXTREME = _ours.PRESET_EXTREME

# The integrity checks with the names `xz --robot --list` gives them and the `xz -C` words.
CHECKS = [
    (CHECK_NONE, "None", "none"),
    (CHECK_CRC32, "CRC32", "crc32"),
    (CHECK_CRC64, "CRC64", "crc64"),
    (CHECK_SHA256, "SHA-256", "sha256"),
]


class Config:
    """One container set-up: compressor and decompressor arguments and the matching xz options."""

    def __init__(self, name, compressor, decompressor, xz_args, check):
        self.name = name
        self.compressor = compressor      # LZMACompressor keyword arguments
        self.decompressor = decompressor  # LZMADecompressor keyword arguments
        self.xz_args = xz_args            # xz options selecting the same format (and chain)
        self.check = check                # `check` of the decompressor once the stream is read

    def __repr__(self):
        return self.name


def raw_config(name, chain, xz_filters):
    return Config(name, dict(format=FORMAT_RAW, filters=chain), dict(format=FORMAT_RAW, filters=chain),
                  ["--format=raw"] + xz_filters, CHECK_NONE)


RAW_CONFIGS = [
    raw_config("raw-lzma2", [{"id": FILTER_LZMA2, "preset": 1}], ["--lzma2=preset=1"]),
    raw_config("raw-delta-lzma2", [{"id": FILTER_DELTA, "dist": 4}, {"id": FILTER_LZMA2, "preset": 0}],
               ["--delta=dist=4", "--lzma2=preset=0"]),
    raw_config("raw-x86-lzma2", [{"id": FILTER_X86}, {"id": FILTER_LZMA2, "preset": 1}],
               ["--x86", "--lzma2=preset=1"]),
    raw_config("raw-lzma1", [{"id": FILTER_LZMA1, "preset": 1, "lc": 0, "pb": 0}],
               ["--lzma1=preset=1,lc=0,pb=0"]),
]

CONFIGS = [
    Config("xz", dict(preset=1), dict(format=FORMAT_XZ), ["--format=xz"], CHECK_CRC64),
    Config("xz-auto", dict(preset=1, check=CHECK_SHA256), dict(), ["--format=xz"], CHECK_SHA256),
    Config("alone", dict(format=FORMAT_ALONE, preset=1), dict(format=FORMAT_ALONE), ["--format=lzma"],
           CHECK_NONE),
    Config("alone-auto", dict(format=FORMAT_ALONE, filters=[{"id": FILTER_LZMA1, "preset": 0}]), dict(),
           ["--format=lzma"], CHECK_NONE),
] + RAW_CONFIGS


def text(size, seed=0):
    """Compressible bytes: words drawn from a small vocabulary."""
    rng = random.Random(seed)
    words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet", b"consectetur", b"%d" % seed, b"\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def noise(size, seed=0):
    """Incompressible bytes. LZMA2 stores them in uncompressed chunks, so its decoder then consumes
    input at the rate it produces output."""
    return random.Random(seed).randbytes(size)


def compress(mod, data, pieces=(), **kwargs):
    """A whole stream from one compressor fed `data` cut at the offsets `pieces`."""
    comp = mod.LZMACompressor(**kwargs)
    bounds = [0] + sorted(pieces) + [len(data)]
    out = [comp.compress(data[a:b]) for a, b in zip(bounds, bounds[1:])]
    return b"".join(out) + comp.flush()


def cut(data, offsets):
    bounds = [0] + sorted(o for o in offsets if 0 <= o <= len(data)) + [len(data)]
    return [data[a:b] for a, b in zip(bounds, bounds[1:])]


def drain(dec, pieces, lengths=(-1,)):
    """Decodes `pieces` in order with max_length values taken from `lengths` in turn; after each piece it
    asks for more output (with empty data) until the decoder needs input or the stream ends. Checks the
    contract of every call on the way and returns the joined output.

    A limit of 0 is used only right after a call that produced output: a call without output room that
    follows a call that made no progress at all is refused by liblzma ("Insufficient buffer space")."""
    assert any(limit != 0 for limit in lengths), "a drain loop needs a limit that lets output through"
    limits = itertools.cycle(lengths)
    out = [b"?"]  # a fresh decoder accepts one call without progress

    def call(data):
        limit = next(limits)
        while limit == 0 and not out[-1]:
            limit = next(limits)
        got = dec.decompress(data, limit)
        assert isinstance(got, bytes)
        if limit >= 0:
            assert len(got) <= limit
        if limit < 0 or len(got) < limit:
            # Room was left: all input was consumed, or the stream ended.
            assert dec.needs_input != dec.eof
        if limit == 0:
            assert not dec.needs_input
        out.append(got)

    for piece in pieces:
        if dec.eof:
            assert piece == b"", "input left after the end of the stream"
            continue
        call(piece)
        while not dec.needs_input and not dec.eof:
            call(b"")
    return b"".join(out[1:])


def run_xz(tool, args, data):
    """stdout of `xz ARGS` fed `data`; fails on a non-zero exit."""
    done = subprocess.run([tool] + list(args), input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return done.stdout
