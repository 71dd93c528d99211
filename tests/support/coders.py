"""liblzma's identifiers and status messages, and the coder set-ups (format, check, preset, chain) tests share."""

# liblzma's identifiers (lzma/container.h, check.h, lzma12.h, delta.h, bcj.h), written out rather than taken from the
# module under test; test_interop_xz checks that the module carries the same values.
FORMAT_AUTO, FORMAT_XZ, FORMAT_ALONE, FORMAT_RAW = 0, 1, 2, 3
CHECK_NONE, CHECK_CRC32, CHECK_CRC64, CHECK_SHA256 = 0, 1, 4, 10
CHECK_ID_MAX, CHECK_UNKNOWN = 15, 16
LZMA1, LZMA2, DELTA = 0x4000000000000001, 0x21, 0x03
X86, POWERPC, IA64, ARM, ARMTHUMB, SPARC = 0x04, 0x05, 0x06, 0x07, 0x08, 0x09
BCJ_IDS = [X86, POWERPC, IA64, ARM, ARMTHUMB, SPARC]
LZMA_IDS = [LZMA1, LZMA2]
MF_HC3, MF_HC4, MF_BT2, MF_BT3, MF_BT4 = 0x03, 0x04, 0x12, 0x13, 0x14
MODE_FAST, MODE_NORMAL = 1, 2
PRESET_DEFAULT, PRESET_EXTREME = 6, 0x80000000
# The module's names for them.
MODULE_CONSTANTS = {
    "FORMAT_AUTO": FORMAT_AUTO, "FORMAT_XZ": FORMAT_XZ, "FORMAT_ALONE": FORMAT_ALONE, "FORMAT_RAW": FORMAT_RAW,
    "CHECK_NONE": CHECK_NONE, "CHECK_CRC32": CHECK_CRC32, "CHECK_CRC64": CHECK_CRC64, "CHECK_SHA256": CHECK_SHA256,
    "CHECK_ID_MAX": CHECK_ID_MAX, "CHECK_UNKNOWN": CHECK_UNKNOWN,
    "FILTER_LZMA1": LZMA1, "FILTER_LZMA2": LZMA2, "FILTER_DELTA": DELTA, "FILTER_X86": X86,
    "FILTER_POWERPC": POWERPC, "FILTER_IA64": IA64, "FILTER_ARM": ARM, "FILTER_ARMTHUMB": ARMTHUMB,
    "FILTER_SPARC": SPARC, "MF_HC3": MF_HC3, "MF_HC4": MF_HC4, "MF_BT2": MF_BT2, "MF_BT3": MF_BT3, "MF_BT4": MF_BT4,
    "MODE_FAST": MODE_FAST, "MODE_NORMAL": MODE_NORMAL, "PRESET_DEFAULT": PRESET_DEFAULT,
    "PRESET_EXTREME": PRESET_EXTREME,
}

# The integrity checks with the names `xz --robot --list` gives them and the `xz -C` words.
CHECKS = [
    (CHECK_NONE, "None", "none"),
    (CHECK_CRC32, "CRC32", "crc32"),
    (CHECK_CRC64, "CRC64", "crc64"),
    (CHECK_SHA256, "SHA-256", "sha256"),
]
CHECK_LISTED = {cid: listed for cid, listed, _ in CHECKS}
CHECK_WORDS = {cid: word for cid, _, word in CHECKS}

# LZMAError message for each failing liblzma status (LZMA_MEM_ERROR, 5, is a MemoryError instead).
# A stream object after a failed call that lost data, or that liblzma refused to go on with.
STREAM_FAILED = "%s stream cannot go on after an earlier error; call __init__() to start a new one"
COMPRESSOR_FAILED = STREAM_FAILED % "LZMACompressor"
DECOMPRESSOR_FAILED = STREAM_FAILED % "LZMADecompressor"

LIBRARY_MESSAGES = {
    3: "Unsupported integrity check",
    6: "Memory usage limit exceeded",
    7: "Input format not supported by decoder",
    8: "Invalid or unsupported options",
    9: "Corrupt input data",
    10: "Insufficient buffer space",
    11: "Internal error",
}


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
    raw_config("raw-lzma2", [{"id": LZMA2, "preset": 1}], ["--lzma2=preset=1"]),
    raw_config("raw-delta-lzma2", [{"id": DELTA, "dist": 4}, {"id": LZMA2, "preset": 0}],
               ["--delta=dist=4", "--lzma2=preset=0"]),
    raw_config("raw-x86-lzma2", [{"id": X86}, {"id": LZMA2, "preset": 1}], ["--x86", "--lzma2=preset=1"]),
    raw_config("raw-lzma1", [{"id": LZMA1, "preset": 1, "lc": 0, "pb": 0}], ["--lzma1=preset=1,lc=0,pb=0"]),
]

CONFIGS = [
    Config("xz", dict(preset=1), dict(format=FORMAT_XZ), ["--format=xz"], CHECK_CRC64),
    Config("xz-auto", dict(preset=1, check=CHECK_SHA256), dict(), ["--format=xz"], CHECK_SHA256),
    Config("alone", dict(format=FORMAT_ALONE, preset=1), dict(format=FORMAT_ALONE), ["--format=lzma"], CHECK_NONE),
    Config("alone-auto", dict(format=FORMAT_ALONE, filters=[{"id": LZMA1, "preset": 0}]), dict(), ["--format=lzma"],
           CHECK_NONE),
] + RAW_CONFIGS
