"""The command's arguments: xz's options, parsed as getopt_long parses them, into an Options record."""
from __future__ import annotations

import dataclasses
import os
from typing import Callable, Dict, Iterator, List, Optional, Sequence, Tuple

COMPRESS, DECOMPRESS, TEST, LIST = "compress", "decompress", "test", "list"
FORMATS = {"auto": "auto", "xz": "xz", "lzma": "lzma", "alone": "lzma", "raw": "raw"}
CHECKS = ("none", "crc32", "crc64", "sha256")
MAX_THREADS = 16384
MAX_SIZE = (1 << 63) - 1


class UsageError(Exception):
    """A command line that cannot be run. `hint` adds xz's pointer to --help after the message."""

    def __init__(self, message: str, hint: bool = True) -> None:
        super().__init__(message)
        self.message = message
        self.hint = hint
        self.quiet = 0


@dataclasses.dataclass
class Options:
    """What the command line asks for; the defaults are xz's."""

    mode: str = COMPRESS
    files: List[str] = dataclasses.field(default_factory=list)
    stdout: bool = False
    keep: bool = False
    force: bool = False
    format: str = "auto"  # for compression "auto" means .xz
    check: Optional[str] = None  # None: CRC64, as xz
    preset: int = 6
    extreme: bool = False
    threads: int = 1
    block_size: int = 0
    memlimit: int = 0  # 0: no limit
    memlimit_compress: int = 0  # 0: none given; the threads of -T0 fit a quarter of the memory, as in xz
    suffix: Optional[str] = None
    quiet: int = 0
    no_warn: bool = False
    verbose: int = 0
    robot: bool = False
    action: Optional[str] = None  # "help", "long-help" or "version": print and stop


# An option's key, whether it takes an argument, and for flags the value it sets.
_Long = Tuple[str, bool]
LONG: Dict[str, _Long] = {
    "compress": ("z", False), "decompress": ("d", False), "uncompress": ("d", False), "test": ("t", False),
    "list": ("l", False), "keep": ("k", False), "force": ("f", False), "stdout": ("c", False),
    "to-stdout": ("c", False), "suffix": ("S", True), "no-sparse": ("no-sparse", False), "format": ("F", True), "check": ("C", True),
    "threads": ("T", True), "block-size": ("block-size", True), "memlimit": ("M", True),
    "memory": ("M", True), "memlimit-decompress": ("memlimit-decompress", True),
    "memlimit-compress": ("memlimit-compress", True), "no-adjust": ("no-adjust", False),
    "extreme": ("e", False), "fast": ("0", False), "best": ("9", False), "quiet": ("q", False),
    "no-warn": ("Q", False), "robot": ("robot", False), "verbose": ("v", False), "version": ("V", False),
    "help": ("h", False), "long-help": ("H", False),
}
SHORT_WITH_ARGUMENT = set("CFMST")
SHORT_FLAGS = set("cdefhHklqQtvVz0123456789")


def parse_args(argv: Sequence[str]) -> Options:
    """The Options of a command line (without the program name). Raises UsageError for one that xz refuses."""
    opts = Options()
    try:
        for key, value in _getopt(list(argv), opts.files):
            _apply(opts, key, value)
            if opts.action is not None:
                return opts  # --help and --version act at once, as in xz
    except UsageError as error:
        error.quiet = opts.quiet  # a -q before the fault already silences the pointer to --help
        raise
    if opts.mode == LIST and opts.format not in ("auto", "xz"):
        raise UsageError("--list works only on .xz files (--format=xz or --format=auto)", hint=False)
    if opts.suffix is not None and ("/" in opts.suffix or opts.suffix == ""):
        raise UsageError("%s: Invalid filename suffix" % opts.suffix, hint=False)
    return opts


def _getopt(argv: List[str], operands: List[str]) -> Iterator[Tuple[str, Optional[str]]]:
    """(key, argument) pairs in command-line order, operands appended to `operands`; GNU getopt_long's rules:
    options and operands may mix, "--" ends the options, long options may be abbreviated to a unique prefix."""
    i = 0
    while i < len(argv):
        word = argv[i]
        i += 1
        if word == "--":
            operands.extend(argv[i:])
            break
        if word.startswith("--"):
            name, eq, value = word[2:].partition("=")
            key, takes = _long_option(name)
            full = _full_name(name)
            if takes:
                if not eq:
                    if i >= len(argv):
                        raise UsageError("option '--%s' requires an argument" % full)
                    value = argv[i]
                    i += 1
                yield key, value
            else:
                if eq:
                    raise UsageError("option '--%s' doesn't allow an argument" % full)
                yield key, None
            continue
        if word.startswith("-") and word != "-":
            j = 1
            while j < len(word):
                letter = word[j]
                j += 1
                if letter in SHORT_WITH_ARGUMENT:
                    if j < len(word):
                        value = word[j:]
                    elif i < len(argv):
                        value = argv[i]
                        i += 1
                    else:
                        raise UsageError("option requires an argument -- '%s'" % letter)
                    yield letter, value
                    break
                if letter not in SHORT_FLAGS:
                    raise UsageError("invalid option -- '%s'" % letter)
                yield letter, None
            continue
        operands.append(word)


def _matches(name: str) -> List[str]:
    if name in LONG:
        return [name]
    return [full for full in LONG if full.startswith(name)] if name else []


def _full_name(name: str) -> str:
    return _matches(name)[0]


def _long_option(name: str) -> _Long:
    matches = _matches(name)
    if not matches:
        raise UsageError("unrecognized option '--%s'" % name)
    if len(matches) > 1 and len({LONG[m] for m in matches}) > 1:
        raise UsageError("option '--%s' is ambiguous; possibilities: %s"
                         % (name, " ".join("'--%s'" % m for m in matches)))
    return LONG[matches[0]]


_MODES = {"z": COMPRESS, "d": DECOMPRESS, "t": TEST, "l": LIST}
_FLAGS = {"c": "stdout", "k": "keep", "f": "force", "e": "extreme", "robot": "robot"}


def _apply(opts: Options, key: str, value: Optional[str]) -> None:
    if key in _MODES:
        opts.mode = _MODES[key]
    elif key in _FLAGS:
        setattr(opts, _FLAGS[key], True)
    elif key.isdigit():
        opts.preset = int(key)
    elif key == "q":
        opts.quiet += 1
        opts.verbose = 0
    elif key == "v":
        opts.verbose += 1
        opts.quiet = 0
    elif key == "Q":
        opts.no_warn = True
    elif key in ("h", "H", "V"):
        opts.action = {"h": "help", "H": "long-help", "V": "version"}[key]
    elif key in ("no-sparse", "no-adjust"):
        pass  # output files are never sparse; the memory limit never changes the compression settings
    else:
        assert value is not None
        _VALUED[key](opts, value)


def _format(opts: Options, value: str) -> None:
    if value not in FORMATS:
        raise UsageError("%s: Unknown file format type" % value, hint=False)
    opts.format = FORMATS[value]


def _check(opts: Options, value: str) -> None:
    if value not in CHECKS:
        raise UsageError("%s: Unsupported integrity check type" % value, hint=False)
    opts.check = value


def _threads(opts: Options, value: str) -> None:
    opts.threads = parse_number(value, "threads", 0, MAX_THREADS)


def _block_size(opts: Options, value: str) -> None:
    opts.block_size = parse_number(value, "block-size", 0, MAX_SIZE)


def _memlimit(opts: Options, value: str) -> None:
    opts.memlimit = parse_memlimit(value)


def _memlimits(opts: Options, value: str) -> None:
    opts.memlimit = opts.memlimit_compress = parse_memlimit(value)


def _suffix(opts: Options, value: str) -> None:
    opts.suffix = value


def _compress_memlimit(opts: Options, value: str) -> None:
    # Only the number of threads is lowered to fit, as xz lowers it first; the settings never are.
    opts.memlimit_compress = parse_memlimit(value)


_VALUED: Dict[str, Callable[[Options, str], None]] = {
    "F": _format, "C": _check, "T": _threads, "block-size": _block_size, "M": _memlimits,
    "memlimit-decompress": _memlimit, "memlimit-compress": _compress_memlimit, "S": _suffix,
}

_MULTIPLIERS = {"k": 10, "m": 20, "g": 30}
_SUFFIX_TAILS = ("", "i", "iB", "B")


def parse_number(value: str, name: str, low: int, high: int) -> int:
    """A decimal number with an optional KiB/MiB/GiB multiplier (k, K, Ki, KiB, KB, kB, ...), as xz reads one."""
    text = value.lstrip(" \t")
    digits = len(text) - len(text.lstrip("0123456789"))
    if not digits:
        raise UsageError("%s: Value is not a non-negative decimal integer" % value, hint=False)
    significant = text[:digits].lstrip("0")
    # Past 20 digits a number is out of every range; the interpreter would not even convert a long enough one.
    number = int(significant or "0") if len(significant) <= 20 else high + 1
    rest = text[digits:]
    if rest:
        shift = _MULTIPLIERS.get(rest[0].lower(), 0)
        if not shift or rest[1:] not in _SUFFIX_TAILS:
            raise UsageError("%s: Invalid multiplier suffix\n"
                             "Valid suffixes are `KiB' (2^10), `MiB' (2^20), and `GiB' (2^30)." % rest, hint=False)
        number <<= shift
    if not low <= number <= high:
        raise UsageError("Value of the option `%s' must be in the range [%d, %d]" % (name, low, high), hint=False)
    return number


def parse_memlimit(value: str) -> int:
    """A memory limit in bytes: a size, "max" (no limit, as 0) or a percentage of the physical memory."""
    if value == "max":
        return 0
    if value.endswith("%"):
        percent = parse_number(value[:-1], "memlimit%", 1, 100)
        return max(physical_memory() * percent // 100, 1)
    return parse_number(value, "memlimit", 0, (1 << 64) - 1)


def physical_memory() -> int:
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError):
        return 0
