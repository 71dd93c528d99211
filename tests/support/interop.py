"""The xz interoperability matrix and the XZ Utils corpus: the cases, and how each is judged against xz."""
import functools
from dataclasses import dataclass
from pathlib import Path

from support.coders import (ARM, ARMTHUMB, CHECK_CRC32, CHECK_CRC64, CHECK_LISTED, CHECK_NONE, CHECK_SHA256,
                            CHECK_WORDS, DELTA, FORMAT_ALONE, FORMAT_AUTO, FORMAT_RAW, FORMAT_XZ, IA64, LZMA1, LZMA2,
                            MF_BT2, MF_BT3, MF_BT4, MF_HC3, MF_HC4, MODE_FAST, MODE_NORMAL, POWERPC, PRESET_EXTREME,
                            SPARC, X86)
from support.drive import BAD_PADDING, ONE_CALL, TRUNCATED, Disagreement, Feed, compress, decode_file, piece_sizes
from support.samples import SMALL_SAMPLES, sample
from support.xz import Xz

FORMAT_WORDS = {FORMAT_AUTO: "auto", FORMAT_XZ: "xz", FORMAT_ALONE: "alone", FORMAT_RAW: "raw"}
XZ_FORMAT_OPTION = {"xz": "--format=xz", "alone": "--format=lzma", "raw": "--format=raw"}
BCJ_WORDS = {X86: "x86", POWERPC: "powerpc", IA64: "ia64", ARM: "arm", ARMTHUMB: "armthumb", SPARC: "sparc"}
MF_WORDS = {MF_HC3: "hc3", MF_HC4: "hc4", MF_BT2: "bt2", MF_BT3: "bt3", MF_BT4: "bt4"}
MODE_WORDS = {MODE_FAST: "fast", MODE_NORMAL: "normal"}
# Dictionary size of each preset level (the table in lzma/container.h).
PRESET_DICT = {0: 1 << 18, 1: 1 << 20, 2: 1 << 21, 3: 1 << 22, 4: 1 << 22, 5: 1 << 23, 6: 1 << 23,
               7: 1 << 24, 8: 1 << 25, 9: 1 << 26}


@functools.lru_cache(maxsize=None)
def xz_output(path, args, sample_name):
    """xz's compressed output of a sample; cached, since several readers decode the same file."""
    return Xz(path).ok(["-z", "-c", *args], sample(sample_name))


def xz_filter_options(filters):
    """xz options that name the filter chain `filters` (filter specifier dicts), in chain order."""
    args = []
    for entry in filters:
        fid = entry["id"]
        if fid in (LZMA1, LZMA2):
            words = []
            if "preset" in entry:
                level = entry["preset"]
                words.append("preset=%d%s" % (level & 0x1F, "e" if level & PRESET_EXTREME else ""))
            for key, word in (("dict_size", "dict"), ("lc", "lc"), ("lp", "lp"), ("pb", "pb"), ("mode", "mode"),
                              ("nice_len", "nice"), ("mf", "mf"), ("depth", "depth")):
                if key in entry:
                    value = {"mode": MODE_WORDS, "mf": MF_WORDS}.get(key, {}).get(entry[key], entry[key])
                    words.append("%s=%s" % (word, value))
            name = "--lzma1" if fid == LZMA1 else "--lzma2"
            args.append(name + "=" + ",".join(words) if words else name)
        elif fid == DELTA:
            args.append("--delta=dist=%d" % entry.get("dist", 1))
        else:
            start = entry.get("start_offset", 0)
            args.append("--%s=start=%d" % (BCJ_WORDS[fid], start) if start else "--" + BCJ_WORDS[fid])
    return args


def _size_word(value):
    for unit, shift in (("MiB", 20), ("KiB", 10)):
        if value % (1 << shift) == 0:
            return "%d%s" % (value >> shift, unit)
    return str(value)


def lzma2_dict_stored(size):
    """The dictionary size that LZMA2's one-byte property keeps of `size`: 2^n or 3 * 2^(n-1), at least 4 KiB."""
    return min(v for n in range(12, 32) for v in (1 << n, 3 << (n - 1)) if v >= max(size, 4096))


def alone_header(entry):
    """(properties byte, dictionary size, size field) of the .lzma header our encoder writes for an LZMA1 filter:
    lc/lp/pb packed as (pb * 5 + lp) * 9 + lc, the dictionary rounded as LZMA2 rounds it, the size unknown."""
    lc, lp, pb = entry.get("lc", 3), entry.get("lp", 0), entry.get("pb", 2)
    size = entry.get("dict_size", PRESET_DICT[entry.get("preset", 6) & 0x1F])
    return (pb * 5 + lp) * 9 + lc, lzma2_dict_stored(size), b"\xff" * 8


def listed_chain(filters, preset):
    """A block's filter chain as `xz -lvv` prints it, for a block written with `filters` or else `preset`."""
    if filters is None:
        return "--lzma2=dict=%s" % _size_word(PRESET_DICT[(6 if preset is None else preset) & 0x1F])
    words = []
    for entry in filters:
        fid = entry["id"]
        if fid == LZMA2:
            size = entry.get("dict_size", PRESET_DICT[entry.get("preset", 6) & 0x1F])
            words.append("--lzma2=dict=%s" % _size_word(lzma2_dict_stored(size)))
        elif fid == DELTA:
            words.append("--delta=dist=%d" % entry.get("dist", 1))
        else:
            start = entry.get("start_offset", 0)
            words.append("--%s=start=%s" % (BCJ_WORDS[fid], _size_word(start)) if start else "--" + BCJ_WORDS[fid])
    return " ".join(words)


# ---------------------------------------------------------------------------------------------- the matrix

def _chain(*entries):
    return tuple(dict(entry) for entry in entries)


_L2 = {"id": LZMA2}
_L1 = {"id": LZMA1}
# Chains ending in LZMA2 (for .xz and raw streams), by name.
LZMA2_CHAINS = {
    "lzma2": _chain(_L2),
    "delta1+lzma2": _chain({"id": DELTA}, _L2),
    "delta4+lzma2": _chain({"id": DELTA, "dist": 4}, {"id": LZMA2, "preset": 1}),
    "delta256+lzma2": _chain({"id": DELTA, "dist": 256}, _L2),
    **{"%s+lzma2" % word: _chain({"id": fid}, _L2) for fid, word in BCJ_WORDS.items()},
    "x86@4096+lzma2": _chain({"id": X86, "start_offset": 4096}, _L2),
    "arm@65536+lzma2": _chain({"id": ARM, "start_offset": 65536}, _L2),
    "delta2+x86+lzma2": _chain({"id": DELTA, "dist": 2}, {"id": X86}, _L2),
    "sparc+armthumb+delta+lzma2": _chain({"id": SPARC}, {"id": ARMTHUMB}, {"id": DELTA}, _L2),
    "lzma2-dict4k": _chain({"id": LZMA2, "dict_size": 4096}),
    "lzma2-dict5000": _chain({"id": LZMA2, "dict_size": 5000}),
    "lzma2-lc0lp2pb0": _chain({"id": LZMA2, "lc": 0, "lp": 2, "pb": 0}),
    "lzma2-lc4lp0pb4": _chain({"id": LZMA2, "lc": 4, "lp": 0, "pb": 4}),
    "lzma2-fast-hc3-nice8": _chain({"id": LZMA2, "mode": MODE_FAST, "mf": MF_HC3, "nice_len": 8}),
    "lzma2-fast-hc4-depth4": _chain({"id": LZMA2, "mode": MODE_FAST, "mf": MF_HC4, "nice_len": 16, "depth": 4}),
    "lzma2-normal-bt2-nice273": _chain({"id": LZMA2, "mode": MODE_NORMAL, "mf": MF_BT2, "nice_len": 273}),
    "lzma2-bt3": _chain({"id": LZMA2, "mf": MF_BT3}),
    "lzma2-preset1e-dict64k": _chain({"id": LZMA2, "preset": 1 | PRESET_EXTREME, "dict_size": 65536}),
    "lzma2-preset9e": _chain({"id": LZMA2, "preset": 9 | PRESET_EXTREME}),
}
# Single-LZMA1 chains (for .lzma and raw streams), by name.
LZMA1_CHAINS = {
    "lzma1": _chain(_L1),
    "lzma1-preset0": _chain({"id": LZMA1, "preset": 0}),
    "lzma1-lc0lp0pb0": _chain({"id": LZMA1, "lc": 0, "lp": 0, "pb": 0}),
    "lzma1-lc4lp0pb4": _chain({"id": LZMA1, "lc": 4, "lp": 0, "pb": 4}),
    "lzma1-lc1lp3pb1": _chain({"id": LZMA1, "lc": 1, "lp": 3, "pb": 1}),
    "lzma1-dict4k": _chain({"id": LZMA1, "dict_size": 4096}),
    "lzma1-dict1m+1": _chain({"id": LZMA1, "dict_size": (1 << 20) + 1}),
    "lzma1-fast-hc4-nice16": _chain({"id": LZMA1, "mode": MODE_FAST, "mf": MF_HC4, "nice_len": 16}),
    "lzma1-normal-bt2-nice273": _chain({"id": LZMA1, "mode": MODE_NORMAL, "mf": MF_BT2, "nice_len": 273}),
    "lzma1-preset9e": _chain({"id": LZMA1, "preset": 9 | PRESET_EXTREME}),
}
RAW_CHAINS = {
    **{name: LZMA1_CHAINS[name] for name in ("lzma1", "lzma1-lc0lp0pb0", "lzma1-lc4lp0pb4", "lzma1-lc1lp3pb1",
                                             "lzma1-dict4k", "lzma1-fast-hc4-nice16")},
    **{name: LZMA2_CHAINS[name] for name in ("lzma2", "lzma2-dict4k", "lzma2-lc0lp2pb0", "delta4+lzma2",
                                             "x86@4096+lzma2", "sparc+armthumb+delta+lzma2")},
    **{"%s+lzma2" % word: LZMA2_CHAINS["%s+lzma2" % word] for word in BCJ_WORDS.values()},
    "delta2+x86+lzma1": _chain({"id": DELTA, "dist": 2}, {"id": X86}, _L1),
}
ALL_CHAINS = {**LZMA2_CHAINS, **LZMA1_CHAINS, **RAW_CHAINS}


@dataclass(frozen=True)
class Setting:
    """One way of making a compressed stream: container, sample, and check, preset or named filter chain."""

    container: str  # "xz", "alone" or "raw"
    sample: str
    check: int = -1
    preset: int = None
    chain: str = None
    threads: tuple = ()  # extra xz options for multi-threaded, multi-block output (xz as the writer only)
    min_blocks: int = 1

    @property
    def filters(self):
        if self.chain is None:
            return None
        return [dict(entry) for entry in ALL_CHAINS[self.chain]]

    @property
    def effective_check(self):
        if self.container != "xz":
            return CHECK_NONE
        return CHECK_CRC64 if self.check == -1 else self.check

    @property
    def words(self):
        parts = [self.container]
        if self.check != -1:
            parts.append(CHECK_WORDS[self.check])
        if self.preset is not None:
            parts.append("preset%d%s" % (self.preset & 0x1F, "e" if self.preset & PRESET_EXTREME else ""))
        if self.chain:
            parts.append(self.chain)
        if self.threads:
            parts.append("T2")
        parts.append(self.sample)
        return "-".join(parts)

    def xz_options(self):
        """xz options that write this stream."""
        args = [XZ_FORMAT_OPTION[self.container]]
        if self.container == "xz":
            args.append("--check=" + CHECK_WORDS[self.effective_check])
        if self.preset is not None:
            args += ["-%d" % (self.preset & 0x1F)] + (["-e"] if self.preset & PRESET_EXTREME else [])
        if self.chain is not None:
            args += xz_filter_options(self.filters)
        return args + list(self.threads)


def _settings():
    xz = [Setting("xz", s, check=c) for c in CHECK_WORDS for s in SMALL_SAMPLES]
    xz += [Setting("xz", "text", preset=level | extreme) for extreme in (0, PRESET_EXTREME) for level in range(10)]
    xz += [Setting("xz", "binary", chain=name) for name in LZMA2_CHAINS]
    xz += [Setting("xz", "empty", chain="delta1+lzma2"), Setting("xz", "onebyte", chain="x86+lzma2"),
           Setting("xz", "text3m", preset=1)]
    alone = [Setting("alone", "text", preset=p) for p in (0, 6, 9 | PRESET_EXTREME)]
    alone += [Setting("alone", s) for s in SMALL_SAMPLES]
    alone += [Setting("alone", "text", chain=name) for name in LZMA1_CHAINS]
    alone += [Setting("alone", "binary3m", preset=0)]
    raw = [Setting("raw", "binary", chain=name) for name in RAW_CHAINS]
    raw += [Setting("raw", "empty", chain="lzma2"), Setting("raw", "onebyte", chain="lzma1"),
            Setting("raw", "random", chain="delta4+lzma2")]
    return xz + alone + raw


SETTINGS = _settings()
# Multi-block .xz output from xz's threaded encoder (only xz writes these).
THREADED = [
    Setting("xz", "text256k", threads=("-T2", "--block-size=32KiB"), min_blocks=8),
    Setting("xz", "random96k", check=CHECK_SHA256, threads=("-T2", "--block-size=16KiB"), min_blocks=6),
    Setting("xz", "text3m", preset=1, threads=("-T2", "--block-size=1MiB"), min_blocks=3),
    Setting("xz", "empty", threads=("-T2",)),
]
READERS = {"xz": (FORMAT_AUTO, FORMAT_XZ), "alone": (FORMAT_AUTO, FORMAT_ALONE), "raw": (FORMAT_RAW,)}


# xz-written .xz streams whose decoder memory use both sides must judge alike against a memory limit.
MEMLIMITED = [Setting("xz", "text", preset=0), Setting("xz", "text"), Setting("xz", "binary", chain="lzma2-dict5000"),
              Setting("xz", "binary", chain="delta1+lzma2"), THREADED[0]]


@dataclass(frozen=True)
class Combo:
    """One combination checked against xz: who writes (`ours` or `xz`), the setting, for xz-written streams
    the format our decoder reads them with, and whether it is the memory limit that is compared."""

    writer: str
    setting: Setting
    reader: int = None
    memlimit: bool = False

    @property
    def ident(self):
        if self.writer == "ours":
            return "ours>xz-" + self.setting.words
        return "xz>ours-%s%s-as-%s" % ("memlimit-" if self.memlimit else "", self.setting.words,
                                       FORMAT_WORDS[self.reader])


WRITE_COMBOS = [Combo("ours", s) for s in SETTINGS]
READ_COMBOS = [Combo("xz", s, fmt) for s in SETTINGS + THREADED for fmt in READERS[s.container]]
MEMLIMIT_COMBOS = [Combo("xz", s, fmt, memlimit=True) for s in MEMLIMITED for fmt in READERS["xz"]]
COMBOS = WRITE_COMBOS + READ_COMBOS + MEMLIMIT_COMBOS

_FORMAT_OF = {"xz": FORMAT_XZ, "alone": FORMAT_ALONE, "raw": FORMAT_RAW}


def check_written(mod, xz, combo):
    """Our encoder writes the setting's stream; xz must decode it to the sample (and list the expected
    check, one stream and each block's chain for .xz)."""
    s, data = combo.setting, sample(combo.setting.sample)
    blob = compress(mod, data, sizes=piece_sizes(len(data), seed=len(data)), format=_FORMAT_OF[s.container],
                    check=s.check, preset=s.preset, filters=s.filters)
    read_args = [XZ_FORMAT_OPTION[s.container]] + (xz_filter_options(s.filters) if s.container == "raw" else [])
    got = xz.ok(["-d", "-c", *read_args], blob)
    if got != data:
        raise Disagreement("xz decoded %d bytes, expected the %d of sample %s" % (len(got), len(data), s.sample))
    if s.container == "alone":
        seen = (blob[0], int.from_bytes(blob[1:5], "little"), blob[5:13])
        want = alone_header(s.filters[0] if s.filters else {"preset": 6 if s.preset is None else s.preset})
        if seen != want:
            raise Disagreement(".lzma header (properties, dictionary, size) %r, expected %r" % (seen, want))
    if s.container == "xz":
        info = xz.describe(blob)
        want = {"streams": 1, "check": CHECK_LISTED[s.effective_check],
                "chains": [listed_chain(s.filters, s.preset)] * info["blocks"]}
        seen = {key: info[key] for key in want}
        if seen != want:
            raise Disagreement("xz --robot -lvv reports %r, expected %r" % (seen, want))


def check_read(mod, xz, combo):
    """xz writes the setting's stream; our decoder, in the combination's format, must give back the sample
    with the check that xz used, in one call and fed in irregular pieces with output limits."""
    s, data = combo.setting, sample(combo.setting.sample)
    blob = xz_output(xz.path, tuple(s.xz_options()), s.sample)
    if s.min_blocks > 1 and xz.describe(blob)["blocks"] < s.min_blocks:
        raise Disagreement("xz %s wrote fewer than %d blocks" % (" ".join(s.xz_options()), s.min_blocks))
    for feed in (ONE_CALL, Feed.moderate()):
        result = decode_file(mod, blob, combo.reader, s.filters if s.container == "raw" else None, feed)
        if result.payload != data:
            raise Disagreement("decoded %d bytes, expected the %d of sample %s" % (len(result.payload), len(data),
                                                                                  s.sample))
        if result.checks != [s.effective_check]:
            raise Disagreement("check %r, expected [%d]" % (result.checks, s.effective_check))


def check_memlimit(mod, xz, combo):
    """Just below the memory that `xz -lvv` says an xz-written stream needs, xz and our decoder both refuse it
    ("Memory usage limit exceeded"); at exactly that limit both decode it."""
    s, data = combo.setting, sample(combo.setting.sample)
    blob = xz_output(xz.path, tuple(s.xz_options()), s.sample)
    need = xz.describe(blob)["memory"]
    for limit, fits in ((need - 1, False), (need, True)):
        code, out, err = xz.run(["-d", "-c", "--memlimit=%d" % limit], blob)
        if (code, out == data) != ((0, True) if fits else (1, False)):
            raise Disagreement("xz --memlimit=%d exited with %d: %s" % (limit, code, err))
        try:
            got = mod.LZMADecompressor(combo.reader, limit).decompress(blob)
        except mod.LZMAError as exc:
            if fits or str(exc) != "Memory usage limit exceeded":
                raise Disagreement("memlimit=%d: LZMAError %r, xz %s" % (limit, str(exc), "decodes" if fits else
                                                                         "refuses")) from exc
        else:
            if not fits or got != data:
                raise Disagreement("memlimit=%d: decoded %d bytes, xz %s" % (limit, len(got), "decodes the sample"
                                                                             if fits else "refuses"))


def check_combo(mod, xz, combo):
    if combo.memlimit:
        check_memlimit(mod, xz, combo)
    else:
        (check_written if combo.writer == "ours" else check_read)(mod, xz, combo)


# ---------------------------------------------------------------------------------------------- the corpus

CORPUS_SUFFIXES = (".xz", ".lzma", ".lz")
CORPUS_READERS = {".xz": (FORMAT_AUTO, FORMAT_XZ), ".lzma": (FORMAT_AUTO, FORMAT_ALONE), ".lz": (FORMAT_AUTO,)}
CORPUS_FEEDS = (ONE_CALL, Feed.tiny(0), Feed.tiny(1))
CHECK_IDS = {name: cid for cid, name in CHECK_LISTED.items()}
# The file format lets a decoder decode a stream whose check it does not know, without verifying it; xz -dc does,
# with a warning and exit status 2, and so do our decoders, which are not asked to report unsupported checks.
DECODED_UNVERIFIED = {"unsupported-check.xz": 2}
# Our LZMAError message for each refusal that xz reports (liblzma's status behind both).
XZ_REFUSALS = {
    "Compressed data is corrupt": "Corrupt input data",
    "File format not recognized": "Input format not supported by decoder",
    "Unsupported options": "Invalid or unsupported options",
    "Unexpected end of input": TRUNCATED,
}
# Files that are bad only because of what follows the first stream. xz's decoder, which reads concatenated
# streams itself, calls all of them corrupt; the careful client finds the padding or the next stream bad.
AFTER_FIRST_STREAM = {
    "bad-0pad-empty.xz": BAD_PADDING,
    "bad-0catpad-empty.xz": BAD_PADDING,
    "bad-0cat-header_magic.xz": "Input format not supported by decoder",
    "bad-0cat-alone.xz": "Input format not supported by decoder",
}
# liblzma's LZMA1 decoder (5.4.1 and 5.8.1 alike) refuses a known-size stream with an end marker when its input arrives in small
# pieces (lzma_code itself returns LZMA_DATA_ERROR: seen with liblzma alone, pieces of 1, 2 and 5 bytes); the
# same file in one call decodes. Fed in pieces, such a file may end in this message instead of its content.
SPLIT_INPUT_LIMITATION = {"good-known_size-with_eopm.lzma": "Corrupt input data"}


def corpus_files(folder):
    return sorted(p for p in Path(folder).iterdir()
                  if p.suffix in CORPUS_SUFFIXES and p.name.startswith(("good-", "bad-", "unsupported-")))


@dataclass
class Expected:
    """What decoding a corpus file must give: the payload and each stream's check, or a refusal's message."""

    payload: bytes = None
    checks: list = None
    message: str = None


def corpus_expectation(xz, path):
    """The expected outcome for one corpus file, from what `xz -dc` (and `xz -lvv`) make of it."""
    code, out, err = xz.run(["-d", "-c", str(path)])
    name = path.name
    if name.startswith("good-") or name in DECODED_UNVERIFIED:
        if code != (2 if name in DECODED_UNVERIFIED else 0):
            raise Disagreement("xz -dc %s exited with %d: %s" % (name, code, err))
        if name in DECODED_UNVERIFIED:
            checks = [DECODED_UNVERIFIED[name]]
        elif path.suffix == ".xz":
            checks = [CHECK_IDS[c] for c in xz.describe(path.read_bytes())["stream_checks"]]
        elif path.suffix == ".lzma":
            checks = [CHECK_NONE]
        else:  # lzip members carry a CRC32; "good-N-..." holds N members
            checks = [CHECK_CRC32] * int(name.split("-")[1])
        return Expected(payload=out, checks=checks)
    if code != 1:
        raise Disagreement("xz -dc %s exited with %d, expected 1 (%s)" % (name, code, err))
    return Expected(message=AFTER_FIRST_STREAM.get(name) or XZ_REFUSALS[err.rsplit(": ", 1)[-1]])


def check_corpus_file(mod, xz, path):
    """Decodes one corpus file in every fitting format, in one call and in tiny pieces with small output
    limits: the payload and checks must be what xz reports, or the refusal the expected LZMAError."""
    blob, want = path.read_bytes(), corpus_expectation(xz, path)
    for fmt in CORPUS_READERS[path.suffix]:
        for feed in CORPUS_FEEDS:
            how = "%s as %s, %s" % (path.name, FORMAT_WORDS[fmt], "one call" if feed is ONE_CALL else "tiny pieces")
            try:
                result = decode_file(mod, blob, fmt, feed=feed)
            except mod.LZMAError as exc:
                if str(exc) == want.message:
                    continue
                if feed is not ONE_CALL and str(exc) == SPLIT_INPUT_LIMITATION.get(path.name):
                    continue
                expected = repr(want.message) if want.payload is None else "%d bytes" % len(want.payload)
                raise Disagreement("%s: LZMAError %r, expected %s" % (how, str(exc), expected)) from exc
            if want.payload is None:
                raise Disagreement("%s: decoded %d bytes, expected LZMAError %r" % (how, len(result.payload),
                                                                                   want.message))
            if result.payload != want.payload:
                raise Disagreement("%s: %d bytes that differ from the %d of xz -dc" % (how, len(result.payload),
                                                                                     len(want.payload)))
            if result.checks != want.checks:
                raise Disagreement("%s: checks %r, expected %r" % (how, result.checks, want.checks))
