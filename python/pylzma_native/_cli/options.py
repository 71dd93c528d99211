"""The command's arguments: xz's options, parsed as getopt_long parses them, into an Options record."""
from __future__ import annotations

import os

from .._physmem import physical_memory
from .xztexts import (FILTER_RISCV, GETOPT_AMBIGUOUS, GETOPT_INVALID, GETOPT_NEEDS_ARGUMENT,
                      GETOPT_SHORT_NEEDS_ARGUMENT, GETOPT_TAKES_NO_ARGUMENT, GETOPT_UNRECOGNIZED, INVALID_MULTIPLIER,
                      INVALID_OPTION_NAME, INVALID_OPTION_VALUE, INVALID_SUFFIX, LCLP_TOO_BIG, LZMA1_NOT_IN_XZ,
                      LZMA_PRESET, LZMA_TAKES_LZMA1, NOT_A_NUMBER, NOT_CODED, RAW_NEEDS_SUFFIX, RAW_PRESET,
                      TOO_MANY_FILTERS, UNKNOWN_CHECK, UNKNOWN_FORMAT, current)
from .xztexts import BLOCK_LIST_IGNORED, BLOCK_LIST_INVALID, BLOCK_LIST_NO_SIZE, BLOCK_LIST_ZERO
from .xztexts import LZIP_COMPRESSION, ONE_FILE_LIST, STDIN_NAME
from .reporting import describe

# Neither typing nor the coders at import: -V and -h need neither (type checkers take TYPE_CHECKING as true). The
# coders' constants are imported where an option needs them.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import IO, Callable, Dict, Iterator, List, Optional, Sequence, Set, Tuple

COMPRESS, DECOMPRESS, TEST, LIST = "compress", "decompress", "test", "list"
CHECK_NAMES = ("none", "crc32", "crc64", "sha256")
MAX_SIZE = (1 << 63) - 1
MAX_FILTERS = 4
FilterChain = list[dict[str, int]]  # the built-in generics: typing's would load typing


class UsageError(Exception):
    """A command line that cannot be run. `hint` adds xz's pointer to --help after the message."""

    def __init__(self, message: str, hint: bool = True) -> None:
        super().__init__(message)
        self.message = message
        self.hint = hint
        self.quiet = 0
        self.notices: List[str] = []  # xz's warnings that come before this error


class GetoptError(UsageError):
    """A refusal of getopt_long itself, which prints it whatever -q says (-q still drops the pointer to --help)."""


def check_ids() -> Dict[str, int]:
    """The module's check of each name of --check."""
    from .._lzma import CHECK_CRC32, CHECK_CRC64, CHECK_NONE, CHECK_SHA256

    return dict(zip(CHECK_NAMES, (CHECK_NONE, CHECK_CRC32, CHECK_CRC64, CHECK_SHA256)))


class Options:
    """What the command line asks for; the defaults are xz's. Each field has its default in the class; a list,
    set or dict default is copied for each record, and the thread count is the xz release's."""

    mode: str = COMPRESS
    files: List[str] = []
    stdout: bool = False
    keep: bool = False
    force: bool = False
    format: str = "auto"  # for compression "auto" means .xz
    check: Optional[str] = None  # None: CRC64, as xz
    preset: int = 6
    extreme: bool = False
    threads: int  # set when made: 0 or 1, as the xz release followed
    block_size: int = 0
    memlimit: int = 0  # 0: no limit
    memlimit_compress: int = 0  # 0: none given; the threads of -T0 fit a quarter of the memory, as in xz
    memlimit_mt: int = 0  # threaded decompression (0: a quarter of the memory; UINT64_MAX: none)
    suffix: Optional[str] = None
    quiet: int = 0
    no_warn: bool = False
    verbose: int = 0
    robot: bool = False
    action: Optional[str] = None  # "help", "long-help", "version" or "filters-help": print and stop
    filters: Optional[FilterChain] = None  # a custom filter chain (instead of the preset)
    filter_options: bool = False  # the chain comes from filter options (--riscv), not from --filters
    no_sync: bool = False
    single_stream: bool = False  # decode the first stream only and ignore what follows it
    ignore_check: bool = False  # decode without verifying the streams' integrity checks
    files_name: Optional[str] = None  # --files/--files0: where more input names come from ("(stdin)": stdin)
    files_file: Optional[IO[bytes]] = None
    files_delimiter: bytes = b"\n"
    # --block-list: (filter chain number, size) of each block; the last is repeated, UINT64_MAX for "0"
    block_list: Optional[List[Tuple[int, int]]] = None
    block_list_chains: Set[int] = set()  # the chains it uses (0: the default one)
    block_chains: Dict[int, FilterChain] = {}  # --filters1= ... --filters9=
    flush_timeout: int = 0  # --flush-timeout, in milliseconds (0: none)
    adjust: bool = True  # --no-adjust: a compression memory limit that the settings exceed is an error
    notices: List[str] = []  # xz's warnings about the command line

    def __init__(self) -> None:
        for name, value in vars(Options).items():
            if isinstance(value, (list, set, dict)) and not name.startswith("__"):
                setattr(self, name, value.copy())
        self.threads = current().default_threads


# An option's key and whether it takes an argument (OPTIONAL_ARGUMENT: only as --name=value). These are the
# options of every xz release pyxz follows, in xz's order; xztexts adds those of the newer ones.
OPTIONAL_ARGUMENT = 2
_Long = tuple[str, int]
LONG: Dict[str, _Long] = {
    "compress": ("z", False), "decompress": ("d", False), "uncompress": ("d", False), "test": ("t", False),
    "list": ("l", False), "keep": ("k", False), "force": ("f", False), "stdout": ("c", False),
    "to-stdout": ("c", False), "single-stream": ("single-stream", False), "suffix": ("S", True), "no-sparse": ("no-sparse", False),
    "files": ("files", OPTIONAL_ARGUMENT), "files0": ("files0", OPTIONAL_ARGUMENT), "format": ("F", True),
    "check": ("C", True),
    "ignore-check": ("ignore-check", False),
    "threads": ("T", True), "block-size": ("block-size", True),
    "block-list": ("block-list", True), "memlimit": ("M", True),
    "memory": ("M", True), "memlimit-decompress": ("memlimit-decompress", True),
    "memlimit-compress": ("memlimit-compress", True), "memlimit-mt-decompress": ("memlimit-mt", True),
    "no-adjust": ("no-adjust", False), "flush-timeout": ("flush-timeout", True),
    "extreme": ("e", False), "fast": ("0", False), "best": ("9", False),
    "lzma1": ("lzma1", OPTIONAL_ARGUMENT), "lzma2": ("lzma2", OPTIONAL_ARGUMENT), "x86": ("x86", OPTIONAL_ARGUMENT),
    "powerpc": ("powerpc", OPTIONAL_ARGUMENT), "ia64": ("ia64", OPTIONAL_ARGUMENT), "arm": ("arm", OPTIONAL_ARGUMENT),
    "armthumb": ("armthumb", OPTIONAL_ARGUMENT), "arm64": ("arm64", OPTIONAL_ARGUMENT),
    "sparc": ("sparc", OPTIONAL_ARGUMENT), "delta": ("delta", OPTIONAL_ARGUMENT), "quiet": ("q", False),
    "no-warn": ("Q", False), "robot": ("robot", False), "info-memory": ("info-memory", False),
    "verbose": ("v", False), "version": ("V", False),
    "help": ("h", False), "long-help": ("H", False),
}
SHORT_WITH_ARGUMENT = set("CFMST")
SHORT_FLAGS = set("cdefhHklqQtvVz0123456789")


def parse_args(argv: Sequence[str], environment: Sequence[Sequence[str]] = ()) -> Options:
    """The Options of a command line (without the program name), after the words of the variables in
    `environment` (XZ_DEFAULTS, then XZ_OPT; their operands are ignored, as xz ignores them). Raises UsageError
    for one that xz refuses."""
    opts = Options()
    try:
        for key, value in _environment_options(environment):
            _apply(opts, key, value)
            if opts.action is not None:
                return opts
        for key, value in _getopt(list(argv), opts.files):
            _apply(opts, key, value)
            if opts.action is not None:
                return opts  # --help and --version act at once, as in xz
        _check_command_line(opts)
    except UsageError as error:
        # a -q before the fault already silences the pointer to --help
        error.quiet = min(opts.quiet, 1) if isinstance(error, GetoptError) else opts.quiet
        error.notices = opts.notices
        raise
    return opts


def _environment_options(environment: Sequence[Sequence[str]]) -> Iterator[Tuple[str, Optional[str]]]:
    for words in environment:
        yield from _getopt(list(words), [])


def _file_list(opts: Options, key: str, value: Optional[str]) -> None:
    """--files[=FILE] and --files0[=FILE]: more input names, one a line or each ended by a null byte, from FILE
    (opened now, as xz opens it) or from standard input."""
    if opts.files_name is not None:
        raise UsageError(ONE_FILE_LIST % (current().quote("--files"), current().quote("--files0")), hint=False)
    opts.files_delimiter = b"\n" if key == "files" else b"\0"
    if value is None:
        opts.files_name, opts.files_file = STDIN_NAME, None
        return
    try:
        opts.files_file = open(value, "rb")
    except OSError as error:
        raise UsageError("%s: %s" % (value, describe(error)), hint=False) from None
    opts.files_name = value


def _check_command_line(opts: Options) -> None:
    """The checks xz makes of the whole command line, in the order of the release followed."""
    release = current()
    raw_preset = opts.format == "raw" and opts.filters is None
    if raw_preset and not release.raw_suffix_first:
        opts.notices.append(RAW_PRESET)
    if opts.mode == COMPRESS and opts.format == "lzip":
        raise UsageError(LZIP_COMPRESSION, hint=False)
    if opts.block_list is not None and (opts.mode != COMPRESS or opts.format not in ("auto", "xz")):
        if release.block_list_warning:
            opts.notices.append(BLOCK_LIST_IGNORED)
        opts.block_list = None
    if opts.mode == LIST and opts.format not in ("auto", "xz"):
        raise UsageError(release.list_refusal(opts.format), hint=False)
    if opts.suffix is not None and ("/" in opts.suffix or opts.suffix == ""):
        raise UsageError(INVALID_SUFFIX % opts.suffix, hint=False)
    if release.raw_suffix_first and opts.format == "raw" and opts.suffix is None and not opts.stdout \
            and opts.mode in (COMPRESS, DECOMPRESS) and any(name != "-" for name in opts.files):
        raise UsageError(RAW_NEEDS_SUFFIX, hint=False)
    if opts.filters is not None:
        _check_chain(opts)
    if raw_preset and release.raw_suffix_first:
        opts.notices.append(RAW_PRESET)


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
            key, takes = _long_option(name, word)
            full = _full_name(name)
            if takes == OPTIONAL_ARGUMENT:
                yield key, value if eq else None
            elif takes:
                if not eq:
                    if i >= len(argv):
                        raise GetoptError(GETOPT_NEEDS_ARGUMENT % full)
                    value = argv[i]
                    i += 1
                yield key, value
            else:
                if eq:
                    raise GetoptError(GETOPT_TAKES_NO_ARGUMENT % full)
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
                        raise GetoptError(GETOPT_SHORT_NEEDS_ARGUMENT % letter)
                    yield letter, value
                    break
                if letter not in SHORT_FLAGS:
                    raise GetoptError(GETOPT_INVALID % letter)
                yield letter, None
            continue
        operands.append(word)


_TABLES: List[Dict[str, _Long]] = []


def _table() -> Dict[str, _Long]:
    """The long options of the xz release followed (made once)."""
    if not _TABLES:
        _TABLES.append(current().long_options(LONG))
    return _TABLES[0]


def _matches(name: str) -> List[str]:
    table = _table()
    if name in table:
        return [name]
    return [full for full in table if full.startswith(name)] if name else []


def _full_name(name: str) -> str:
    return _matches(name)[0]


def _long_option(name: str, word: str) -> _Long:
    """The entry of the long option `name`; getopt's refusals name the whole `word`, argument included."""
    matches = _matches(name)
    if not matches:
        raise GetoptError(GETOPT_UNRECOGNIZED % word)
    table = _table()
    if len(matches) > 1 and len({table[m] for m in matches}) > 1:
        raise GetoptError(GETOPT_AMBIGUOUS % (word, " ".join("'--%s'" % m for m in matches)))
    return table[matches[0]]


_MODES = {"z": COMPRESS, "d": DECOMPRESS, "t": TEST, "l": LIST}
_FLAGS = {"c": "stdout", "k": "keep", "f": "force", "robot": "robot", "no-sync": "no_sync",
          "single-stream": "single_stream", "ignore-check": "ignore_check"}
_ACTIONS = {"h": "help", "H": "long-help", "V": "version", "filters-help": "filters-help",
            "info-memory": "info-memory"}


def _apply(opts: Options, key: str, value: Optional[str]) -> None:
    if key in _MODES:
        opts.mode = _MODES[key]
    elif key in _FLAGS:
        setattr(opts, _FLAGS[key], True)
    elif key.isdigit() or key == "e":
        # A preset forgets the custom filter chain given before it.
        if key == "e":
            opts.extreme = True
        else:
            opts.preset = int(key)
        opts.filters = None
    elif key == "q":
        opts.quiet += 1
        opts.verbose = 0
    elif key == "v":
        opts.verbose += 1
        opts.quiet = 0
    elif key == "Q":
        opts.no_warn = True
    elif key in _ACTIONS:
        opts.action = _ACTIONS[key]
    elif key in ("files", "files0"):
        _file_list(opts, key, value)
    elif key in BCJ_NAMES:
        _add_filter(opts, {"id": bcj_filters()[key], "start_offset": _bcj_start(value)})
    elif key in ("lzma1", "lzma2"):
        from .._lzma import FILTER_LZMA1, FILTER_LZMA2

        _add_filter(opts, lzma_options(FILTER_LZMA1 if key == "lzma1" else FILTER_LZMA2, value))
    elif key == "delta":
        from .._lzma import FILTER_DELTA

        _add_filter(opts, {"id": FILTER_DELTA, "dist": _delta_dist(value)})
    elif key == "no-adjust":
        opts.adjust = False
    elif key == "no-sparse":
        pass  # output files are never sparse
    else:
        assert value is not None
        if key.startswith("filters"):
            _filter_string(opts, key, value)
        else:
            _VALUED[key](opts, value)


def _format(opts: Options, value: str) -> None:
    from .formats import NAMES

    if value not in NAMES:
        raise UsageError(UNKNOWN_FORMAT % value, hint=False)
    opts.format = NAMES[value]


def _check(opts: Options, value: str) -> None:
    if value not in CHECK_NAMES:
        raise UsageError(UNKNOWN_CHECK % value, hint=False)
    opts.check = value


def _threads(opts: Options, value: str) -> None:
    from .._arguments import MAX_THREADS

    opts.threads = parse_number(value, "threads", 0, MAX_THREADS)


def _block_size(opts: Options, value: str) -> None:
    opts.block_size = parse_number(value, "block-size", 0, MAX_SIZE)


def _block_list(opts: Options, value: str) -> None:
    """--block-list=ITEMS: comma-separated block sizes (an empty item repeats the one before it, a last 0 ends
    the list with one block for the rest); from the 5.6 line on an item "N:SIZE" codes its block with the chain of
    --filtersN. A later --block-list replaces an earlier one."""
    if not value or value[0] == ",":
        raise UsageError(BLOCK_LIST_INVALID % value, hint=False)
    items = value.split(",")
    blocks: List[Tuple[int, int]] = []
    opts.block_list_chains = set()
    for number, item in enumerate(items):
        chain = 0
        if current().filter_strings and len(item) >= 2 and item[0].isdigit() and item[0].isascii() \
                and item[1] == ":":
            if len(item) == 2:
                raise UsageError(BLOCK_LIST_NO_SIZE % item[0], hint=False)
            chain, item = int(item[0]), item[2:]
        opts.block_list_chains.add(chain)  # an empty item counts the default chain as used, as in xz
        if not item:
            blocks.append(blocks[-1])  # xz repeats the whole item before, its chain included
            continue
        size = parse_number(item, "block-list", 0, UINT64_MAX)
        if size == 0:
            if number + 1 != len(items):
                raise UsageError(BLOCK_LIST_ZERO, hint=False)
            size = UINT64_MAX
        blocks.append((chain, size))
    opts.block_list = blocks


def _flush_timeout(opts: Options, value: str) -> None:
    opts.flush_timeout = parse_number(value, "flush-timeout", 0, UINT64_MAX)


def _memlimit(opts: Options, value: str) -> None:
    opts.memlimit = parse_memlimit(value)


def _memlimits(opts: Options, value: str) -> None:
    opts.memlimit = opts.memlimit_compress = parse_memlimit(value)


def _suffix(opts: Options, value: str) -> None:
    opts.suffix = value


def _compress_memlimit(opts: Options, value: str) -> None:
    opts.memlimit_compress = parse_memlimit(value)


def _mt_memlimit(opts: Options, value: str) -> None:
    opts.memlimit_mt = parse_memlimit(value) if value != "max" else (1 << 64) - 1


_VALUED: Dict[str, Callable[[Options, str], None]] = {
    "F": _format, "C": _check, "T": _threads, "block-size": _block_size, "M": _memlimits,
    "memlimit-decompress": _memlimit, "memlimit-compress": _compress_memlimit, "S": _suffix,
    "memlimit-mt": _mt_memlimit, "block-list": _block_list, "flush-timeout": _flush_timeout,
}

# ------------------------------------------------------------------------------------------ filter chains
FILTER_ARM64 = 0x0A  # LZMA_FILTER_ARM64
FILTER_NAMES = {FILTER_ARM64: "arm64", FILTER_RISCV: "riscv"}
UINT32_MAX = (1 << 32) - 1
UINT64_MAX = (1 << 64) - 1


def _filter_string(opts: Options, key: str, value: str) -> None:
    """--filters=FILTERS sets the chain; --filters1= ... --filters9= set the chains that --block-list names, checked
    as xz checks them: for the .xz format."""
    from .._filter_strings import parse

    try:
        chain = parse(os.fsencode(value), key == "filters")
    except ValueError as refusal:
        message, position = refusal.args
        raise UsageError(current().filters_error(key, value, position, message), hint=False) from None
    if key == "filters":
        _custom_chain(opts, chain, from_options=False)
    else:
        opts.block_chains[int(key[len("filters"):])] = chain


def _custom_chain(opts: Options, chain: FilterChain, from_options: bool) -> None:
    # A custom chain forgets the preset options given before it, -e included.
    opts.filters, opts.filter_options = chain, from_options
    opts.preset, opts.extreme = 6, False


def _add_filter(opts: Options, entry: Dict[str, int]) -> None:
    """A filter option (--riscv) adds its filter to the chain of the filter options before it."""
    chain = opts.filters if opts.filters is not None and opts.filter_options else []
    if len(chain) == MAX_FILTERS:
        raise UsageError(TOO_MANY_FILTERS, hint=False)
    _custom_chain(opts, chain + [entry], from_options=True)


BCJ_NAMES = ("x86", "powerpc", "ia64", "arm", "armthumb", "arm64", "sparc", "riscv")


def bcj_filters() -> Dict[str, int]:
    """The filter of each BCJ filter option."""
    from .._lzma import FILTER_ARM, FILTER_ARMTHUMB, FILTER_IA64, FILTER_POWERPC, FILTER_SPARC, FILTER_X86

    ids = (FILTER_X86, FILTER_POWERPC, FILTER_IA64, FILTER_ARM, FILTER_ARMTHUMB, FILTER_ARM64, FILTER_SPARC,
           FILTER_RISCV)
    return dict(zip(BCJ_NAMES, ids))


_LZMA_MODES = {"fast": 1, "normal": 2}  # LZMA_MODE_FAST, LZMA_MODE_NORMAL
_LZMA_FINDERS = {"hc3": 0x03, "hc4": 0x04, "bt2": 0x12, "bt3": 0x13, "bt4": 0x14}  # LZMA_MF_*
# The numeric LZMA options: the key of the filter specifier and xz's range.
_LZMA_NUMBERS = {"dict": ("dict_size", 4096, (1 << 30) + (1 << 29)), "lc": ("lc", 0, 4), "lp": ("lp", 0, 4),
                 "pb": ("pb", 0, 4), "nice": ("nice_len", 2, 273), "depth": ("depth", 0, UINT32_MAX)}
_LZMA_NAMES = ("preset", "dict", "lc", "lp", "pb", "mode", "nice", "mf", "depth")


def _pairs(value: Optional[str], names: Sequence[str]) -> Iterator[Tuple[str, str]]:
    """The name=value pairs of a filter option's argument, as xz splits them: comma-separated, empty pieces
    ignored; a piece that is not a pair names the whole argument, an unknown name itself."""
    for piece in (value or "").split(","):
        if not piece:
            continue
        name, eq, setting = piece.partition("=")
        if not eq or not setting:
            raise UsageError(current().name_value_pairs(value or ""), hint=False)
        if name not in names:
            raise UsageError(INVALID_OPTION_NAME % name, hint=False)
        yield name, setting


def _bcj_start(value: Optional[str]) -> int:
    """The start offset in a BCJ filter's options ("start=NUM")."""
    start = 0
    for name, setting in _pairs(value, ("start",)):
        start = parse_number(setting, name, 0, UINT32_MAX)
    return start


def _delta_dist(value: Optional[str]) -> int:
    dist = 1
    for name, setting in _pairs(value, ("dist",)):
        dist = parse_number(setting, name, 1, 256)
    return dist


def _lzma_preset(setting: str) -> Dict[str, int]:
    """The options of the LZMA preset "N" or "Ne", from liblzma."""
    if not (len(setting) in (1, 2) and setting[0].isdigit() and setting[1:] in ("", "e")):
        raise UsageError(LZMA_PRESET % setting, hint=False)
    from .._filter_strings import parse

    return parse(b"lzma2:preset=" + setting.encode("ascii"), False)[0]


def lzma_options(filter_id: int, value: Optional[str]) -> Dict[str, int]:
    """The filter specifier of --lzma1/--lzma2=OPTS: the preset (6 unless given) with the options after it;
    a preset in the list resets the options before it, as in xz."""
    entry = _lzma_preset("6")
    for name, setting in _pairs(value, _LZMA_NAMES):
        if name == "preset":
            entry = _lzma_preset(setting)
        elif name in ("mode", "mf"):
            table = _LZMA_MODES if name == "mode" else _LZMA_FINDERS
            if setting not in table:
                raise UsageError(INVALID_OPTION_VALUE % setting, hint=False)
            entry[name] = table[setting]
        else:
            key, low, high = _LZMA_NUMBERS[name]
            entry[key] = parse_number(setting, name, low, high)
    if entry["lc"] + entry["lp"] > 4:
        raise UsageError(LCLP_TOO_BIG, hint=False)
    entry["id"] = filter_id
    return entry


def _check_chain(opts: Options) -> None:
    """A custom chain that the encoder (or the raw decoder) cannot take is refused before any file, as xz does;
    .xz and .lzma input carries its own chain."""
    from .._lzma import FILTER_LZMA1, FILTER_LZMA2

    chain = opts.filters
    assert chain is not None
    ids = [entry["id"] for entry in chain]
    if opts.format == "lzma":
        if opts.mode == COMPRESS and ids != [FILTER_LZMA1]:
            raise UsageError(LZMA_TAKES_LZMA1, hint=False)
        return
    if opts.format != "raw" and opts.mode != COMPRESS or opts.mode == LIST:
        return
    if opts.format != "raw" and FILTER_LZMA1 in ids:
        raise UsageError(LZMA1_NOT_IN_XZ, hint=False)
    lzma_inside = any(i in (FILTER_LZMA1, FILTER_LZMA2) for i in ids[:-1])
    if ids[-1] not in (FILTER_LZMA1, FILTER_LZMA2) or lzma_inside:
        raise UsageError(current().unusable_chain(opts.format, lzma_inside), hint=False)
    from .coding import uncoded_filter

    missing = uncoded_filter(ids)
    if missing is not None:
        raise UsageError(NOT_CODED % FILTER_NAMES.get(missing, "0x%X" % missing), hint=False)


_MULTIPLIERS = {"k": 10, "m": 20, "g": 30}
_SUFFIX_TAILS = ("", "i", "iB", "B")


def parse_number(value: str, name: str, low: int, high: int) -> int:
    """A decimal number with an optional KiB/MiB/GiB multiplier (k, K, Ki, KiB, KB, kB, ...), as xz reads one."""
    text = value.lstrip(" \t")
    digits = len(text) - len(text.lstrip("0123456789"))
    if not digits:
        raise UsageError(NOT_A_NUMBER % value, hint=False)
    significant = text[:digits].lstrip("0")
    # Past 20 digits a number is out of every range; the interpreter would not even convert a long enough one.
    number = int(significant or "0") if len(significant) <= 20 else high + 1
    rest = text[digits:]
    if rest:
        shift = _MULTIPLIERS.get(rest[0].lower(), 0)
        if not shift or rest[1:] not in _SUFFIX_TAILS:
            raise UsageError(INVALID_MULTIPLIER % (rest, current().valid_suffixes()), hint=False)
        number <<= shift
    if not low <= number <= high:
        raise UsageError(current().out_of_range(name, low, high), hint=False)
    return number


def parse_memlimit(value: str) -> int:
    """A memory limit in bytes: a size, "max" (no limit, as 0) or a percentage of the physical memory."""
    if value == "max":
        return 0
    if value.endswith("%"):
        percent = parse_number(value[:-1], "memlimit%", 1, 100)
        return max(physical_memory() * percent // 100, 1)
    return parse_number(value, "memlimit", 0, (1 << 64) - 1)
