"""xz's texts, and what differs between xz releases: pyxz behaves as the xz of the liblzma it runs on."""
from __future__ import annotations

import errno
import os

# Not typing, nor the package's readers whose reasons two tables give: -V and -h need neither (type checkers take
# TYPE_CHECKING as true, and see those tables as declared there).
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Dict, List, Optional, Tuple

    CODING_REASONS: Dict[str, str]
    LIST_REASONS: Dict[str, str]

# ------------------------------------------------------------------------------------------ texts of every release
# The command line (getopt_long's own refusals first).
GETOPT_NEEDS_ARGUMENT = "option '--%s' requires an argument"
GETOPT_TAKES_NO_ARGUMENT = "option '--%s' doesn't allow an argument"
GETOPT_SHORT_NEEDS_ARGUMENT = "option requires an argument -- '%s'"
GETOPT_INVALID = "invalid option -- '%s'"
GETOPT_UNRECOGNIZED = "unrecognized option '%s'"
GETOPT_AMBIGUOUS = "option '%s' is ambiguous; possibilities: %s"
UNKNOWN_FORMAT = "%s: Unknown file format type"
UNKNOWN_CHECK = "%s: Unsupported integrity check type"
INVALID_SUFFIX = "%s: Invalid filename suffix"
RAW_NEEDS_SUFFIX = "With --format=raw, --suffix=.SUF is required unless writing to stdout"
RAW_PRESET = ("Using a preset in raw mode is discouraged.\n"
              "The exact options of the presets may vary between software versions.")
NOT_A_NUMBER = "%s: Value is not a non-negative decimal integer"
INVALID_MULTIPLIER = "%s: Invalid multiplier suffix\n%s"
INVALID_OPTION_NAME = "%s: Invalid option name"
INVALID_OPTION_VALUE = "%s: Invalid option value"
LZMA_PRESET = "Unsupported LZMA1/LZMA2 preset: %s"
LCLP_TOO_BIG = "The sum of lc and lp must not exceed 4"

# Memory usage (figures in MiB, rounded up).
FILTER_CHAIN = "Filter chain: %s"
MEMORY_REQUIRED = "%s MiB of memory is required. %s"
LIMITER_DISABLED = "The limiter is disabled."
LIMIT_IS = "The limit is %s."
DECOMPRESSION_NEEDS = "Decompression will need %s MiB of memory."
USING_THREADS = "Using up to %d threads."
LIMIT_TOO_LOW = "Memory usage limit is too low for the given filter setup."
SINGLE_THREADED = "Switching to single-threaded mode to not exceed the memory usage limit of %s MiB"
ADJUSTED_DICT = ("Adjusted LZMA%s dictionary size from %s MiB to %s MiB to not exceed the memory usage limit of "
                 "%s MiB")
BLOCK_LIST_INVALID = "%s: Invalid argument to --block-list"
BLOCK_LIST_ZERO = "0 can only be used as the last element in --block-list"
BLOCK_LIST_NO_SIZE = "In --block-list, block size is missing after filter chain number '%s:'"
BLOCK_LIST_IGNORED = "--block-list is ignored unless compressing to the .xz format"
BLOCK_LIST_CHAIN_MISSING = "filter chain %d used by --block-list but not specified with --filters%d="
FLUSH_SINGLE_THREADED = "Switching to single-threaded mode due to --flush-timeout"
TOO_MANY_FILTERS = "Maximum number of filters is four"
LZMA_TAKES_LZMA1 = "The .lzma format supports only the LZMA1 filter"
LZMA1_NOT_IN_XZ = "LZMA1 cannot be used with the .xz format"
NOT_CODED = "The %s filter is not supported by the package's coders"  # pyxz's own: xz codes every filter it parses
LZIP_COMPRESSION = "Compression of lzip files (.lz) is not supported"
ONE_FILE_LIST = "Only one file can be specified with %s or %s."

# Input names read with --files and --files0.
NAMES_READ_ERROR = "%s: Error reading filenames: %s"
NAMES_UNEXPECTED_END = "%s: Unexpected end of input when reading filenames"
NAMES_NULL = "%s: Null character found when reading filenames; maybe you meant to use %s instead of %s?"
NAMES_FROM_STDIN = "Cannot read data from standard input when reading filenames from standard input"

# Standard input and output.
STDIN_NAME = "(stdin)"
STDOUT_NAME = "(stdout)"
NO_TERMINAL_OUTPUT = "Compressed data cannot be written to a terminal"
NO_TERMINAL_INPUT = "Compressed data cannot be read from a terminal"
STDOUT_FAILED = "Writing to standard output failed: %s"

# Input and output files (the warnings end in ", skipping").
IS_SYMLINK = "Is a symbolic link, skipping"
IS_DIRECTORY = "Is a directory, skipping"
NOT_REGULAR = "Not a regular file, skipping"
SETUID = "File has setuid or setgid bit set, skipping"
STICKY = "File has sticky bit set, skipping"
HARD_LINKS = "Input file has more than one hard link, skipping"
UNKNOWN_SUFFIX = "Filename has an unknown suffix, skipping"
FILE_EXISTS = "File exists"
CANNOT_REMOVE = "Cannot remove: %s"
READ_ERROR = "Read error: %s"
WRITE_ERROR = "Write error: %s"

# Coding.
NOT_RECOGNIZED = "File format not recognized"
CORRUPT = "Compressed data is corrupt"
UNEXPECTED_END = "Unexpected end of input"
UNSUPPORTED_CHECK = "Unsupported type of integrity check; not verifying file integrity"
NO_MEMORY = "Cannot allocate memory"


def _coding_reasons() -> Dict[str, str]:
    """The module's and the file object's refusals in the words xz uses for them."""
    from .. import _streams

    return {
        "Corrupt input data": CORRUPT,
        "Input format not supported by decoder": NOT_RECOGNIZED,
        "Memory usage limit exceeded": "Memory usage limit reached",
        "Invalid or unsupported options": "Unsupported options",
        "Unsupported integrity check": "Unsupported type of integrity check",
        "Insufficient buffer space": UNEXPECTED_END,
        "Internal error": "Internal error (bug)",
        _streams.TRUNCATED: UNEXPECTED_END,
        _streams.BAD_PADDING: CORRUPT,
        _streams.TRAILING: CORRUPT,
    }


# --list.
LIST_NO_STDIN = "--list does not support reading from standard input"
UNSUPPORTED_OPTIONS = "Unsupported options"
UNEXPECTED_EOF = "Unexpected end of file"
# The lines of -lvv about a file's blocks.
MEMORY_NEEDED = "Memory needed:"
SIZES_IN_HEADERS = "Sizes in headers:"
MINIMUM_VERSION = "Minimum XZ Utils version:"


def _list_reasons() -> Dict[str, str]:
    """Each reason the index reader gives, as xz words it (anything else: CORRUPT)."""
    from .. import _index

    return {
        _index.EMPTY: "File is empty",
        _index.TOO_SMALL: "Too small to be a valid .xz file",
        _index.NOT_XZ: NOT_RECOGNIZED,
        _index.BAD_PADDING: CORRUPT,
        _index.BAD_HEADER: CORRUPT,
        _index.BAD_FOOTER: CORRUPT,
        _index.BAD_INDEX: CORRUPT,
        _index.BAD_FLAGS: "Unsupported options",
        _index.TOO_MANY_BLOCKS: os.strerror(errno.ENOMEM),
        _index.SHORT_READ: UNEXPECTED_END,
    }


_TABLES = {"CODING_REASONS": _coding_reasons, "LIST_REASONS": _list_reasons}

if not TYPE_CHECKING:
    def __getattr__(name):
        """A table made on its first use (and kept): its reader is loaded only by the mode that needs it."""
        if name not in _TABLES:
            raise AttributeError("module %r has no attribute %r" % (__name__, name))
        globals()[name] = table = _TABLES[name]()
        return table


# ------------------------------------------------------------------------------------------ releases

# liblzma's version numbers, as lzma_version_number() gives them: major * 10^7 + minor * 10^4 + patch * 10 +
# stability (0 alpha, 1 beta, 2 stable).
_STABILITY = {"alpha": 0, "beta": 1, "": 2}

# The releases where xz changed what pyxz follows, as xz's release notes date them.
XZ_5_4_2 = 50040022  # the raw format's --suffix rule is checked with the options, before any file
XZ_5_5_1 = 50050010  # the 5.6 line: straight quotes, multi-threaded by default, --filters, --filters-help
XZ_5_6_1 = 50060012  # fewer threads for the memory limit: said only at -vv
XZ_5_7_1 = 50070010  # the 5.8 line: --no-sync (and syncing before deleting the input), printable file names

FILTER_RISCV = 0x0B  # LZMA_FILTER_RISCV

# Long options the newer releases add, each placed before the option it precedes in xz's table (getopt lists
# the candidates of an ambiguous abbreviation in that order): name, its key, whether it takes an argument
# (2: an optional one).
_FILTERS_OPTIONS = [("filters", "filters", 1)] + [("filters%d" % n, "filters%d" % n, 1) for n in range(1, 10)] + [
    ("filters-help", "filters-help", 0)]


def version_number(text: str) -> int:
    """liblzma's version number for its version string ("5.8.1" is 50080012, "5.5.1alpha" 50050010)."""
    stage = next((stage for stage in ("alpha", "beta") if text.endswith(stage)), "")
    numbers = text[:len(text) - len(stage)].split(".")  # read by hand: re would cost -V and -h its import
    if len(numbers) != 3 or not all(number.isascii() and number.isdigit() for number in numbers):
        raise ValueError("not a liblzma version: %r" % text)
    major, minor, patch = (int(number) for number in numbers)
    return major * 10_000_000 + minor * 10_000 + patch * 10 + _STABILITY[stage]


class XzRelease:
    """The xz of one liblzma: its defaults, its options and its texts. `riscv` tells whether that liblzma's
    encoder has the RISC-V filter (xz offers --riscv then)."""

    def __init__(self, version: str, riscv: bool) -> None:
        self.version = version
        self.number = version_number(version)
        self.straight_quotes = self.number >= XZ_5_5_1
        # xz 5.6 and later compress and decompress multi-threaded unless -T says otherwise (-T0 is the default).
        self.default_threads = 0 if self.number >= XZ_5_5_1 else 1
        # Until 5.6.1 xz warns when the memory limit lowers the number of compression threads (later: -vv only).
        self.fewer_threads_warning = self.number < XZ_5_6_1
        self.filter_strings = self.number >= XZ_5_5_1
        self.riscv = riscv
        # xz 5.8 syncs the output file and its folder before it removes the input (--no-sync: not).
        self.sync_before_removing = self.number >= XZ_5_7_1
        self.printable_names = self.number >= XZ_5_7_1
        # xz 5.8 keeps the input of --single-stream (the data after the first stream would be lost).
        self.single_stream_keeps = self.number >= XZ_5_7_1
        self.raw_suffix_first = self.number >= XZ_5_4_2
        # xz 5.8 warns that --block-list does nothing outside .xz compression (5.4: silently ignored); undated by
        # the release notes, taken to come with the 5.6 line's rework of --block-list.
        self.block_list_warning = self.number >= XZ_5_5_1
        # Seen in 5.8.1 and not in 5.4.1, undated by the release notes: taken to come with the 5.6 line.
        self.lzmainfo_hint = self.number >= XZ_5_5_1
        # xz 5.8 prints the long help through a text wrapper whose failure has a message of its own.
        self.wrapped_long_help = self.number >= XZ_5_7_1

    # ------------------------------------------------------------------------------------------ options

    def long_options(self, base: Dict[str, Tuple[str, int]]) -> Dict[str, Tuple[str, int]]:
        """The long options of this release: `base` (those of every release, in xz's order) with this release's
        additions in their places."""
        added: Dict[str, List[Tuple[str, str, int]]] = {}
        if self.filter_strings:
            added["best"] = _FILTERS_OPTIONS  # after --fast, which comes just before --best
        if self.sync_before_removing:
            added["no-sparse"] = [("no-sync", "no-sync", 0)]
        if self.riscv:
            added["delta"] = [("riscv", "riscv", 2)]
        table: Dict[str, Tuple[str, int]] = {}
        for name, entry in base.items():
            for new, key, takes in added.get(name, []):
                table[new] = (key, takes)
            table[name] = entry
        return table

    # ------------------------------------------------------------------------------------------ texts

    def quote(self, text: str) -> str:
        return ("'%s'" if self.straight_quotes else "`%s'") % text

    def action_write_failure(self, action: str) -> Optional[str]:
        """What this xz says when the text of `action` cannot be written; None when it says
        what every failed standard output gets."""
        if action == "long-help" and self.wrapped_long_help:
            return "Error printing the help text (error code 2)"
        return None

    def try_help(self, prog: str) -> str:
        return "Try %s for more information." % self.quote(prog + " --help")

    def has_suffix(self, suffix: str) -> str:
        return "File already has %s suffix, skipping" % self.quote(suffix)

    def out_of_range(self, name: str, low: int, high: int) -> str:
        return "Value of the option %s must be in the range [%d, %d]" % (self.quote(name), low, high)

    def valid_suffixes(self) -> str:
        return "Valid suffixes are %s (2^10), %s (2^20), and %s (2^30)." % tuple(
            self.quote(unit) for unit in ("KiB", "MiB", "GiB"))

    def name_value_pairs(self, piece: str) -> str:
        return "%s: Options must be %s pairs separated with commas" % (piece, self.quote("name=value"))

    def list_refusal(self, format: str) -> str:
        """Why --list refuses a format other than .xz (with xz's pointer to lzmainfo for .lzma files)."""
        text = "--list works only on .xz files (--format=xz or --format=auto)"
        if format == "lzma" and self.lzmainfo_hint:
            text += "\nTry %s with .lzma files." % self.quote("lzmainfo")
        return text

    def unusable_chain(self, format: str, lzma_inside: bool = False) -> str:
        """What xz says of a filter chain its encoder (or the raw decoder) refuses (`lzma_inside`: an LZMA filter
        before the last, which the 5.6 line's chain check lets through to the encoder's own refusal)."""
        if format == "raw" or not self.filter_strings or lzma_inside:
            return "Unsupported filter chain or filter options"
        return "Unsupported options in filter chain 0"  # the first of xz's ten chains (--filters1 ... are 1-9)

    def printable(self, name: str) -> str:
        """A file name as this release shows it: from xz 5.8 on, what the locale cannot print becomes "?", so
        that a name cannot send control sequences to a terminal."""
        if not self.printable_names:
            return name
        return _printable(name)

    def version_text(self, robot: bool, package_version: str) -> str:
        if robot:
            return "XZ_VERSION=%d\nLIBLZMA_VERSION=%d\n" % (self.number, self.number)
        return "pyxz (pylzma-native) %s\nliblzma %s\n" % (package_version, self.version)

    def help_text(self, prog: str) -> str:
        q = self.quote
        threads = ("the default is 0 which uses as\n%smany threads as there are processor cores" if self.default_threads
                   == 0 else "the default is 1; set to 0\n%sto use as many threads as there are processor cores")
        return _HELP.format(
            prog=prog, suf=q(".SUF"),
            formats="%s (default), %s, %s (or %s), %s and %s" % (q("auto"), q("xz"), q("lzma"), q("alone"), q("lzip"),
                                                           q("raw")),
            checks="%s, %s, %s (default)\n%sor %s" % (q("none"), q("crc32"), q("crc64"), _INDENT, q("sha256")),
            threads=threads % _INDENT, filters=_HELP_FILTERS if self.filter_strings else "",
            riscv=_HELP_RISCV if self.riscv else "", no_sync=_HELP_NO_SYNC if self.sync_before_removing else "")

    def filters_help(self, listed: str, robot: bool) -> str:
        """The text of --filters-help around liblzma's list of the filters and their options (--robot: the
        list alone)."""
        return listed + "\n" if robot else _FILTERS_HELP % (self.quote("--"), listed)

    def flush_timeout_refusal(self, chain: int) -> str:
        """Why --flush-timeout refuses a chain with a filter that cannot sync-flush (the 5.6 line numbers it)."""
        if self.filter_strings:
            return "Filter chain %d is incompatible with --flush-timeout" % chain
        return "The filter chain is incompatible with --flush-timeout"

    def filters_error(self, option: str, text: str, position: int, message: str) -> str:
        """A filter string that liblzma's parser refused: the string, a caret under the place, the reason."""
        return "Error in --%s=FILTERS option:\n%s\n%s^\n%s" % (option, text, " " * position, message)


_INDENT = " " * 22

_HELP = """\
Usage: {prog} [OPTION]... [FILE]...
Compress or decompress FILEs in the .xz format.

Mandatory arguments to long options are mandatory for short options too.

  -z, --compress      force compression
  -d, --decompress    force decompression (also --uncompress)
  -t, --test          test compressed file integrity
  -l, --list          list information about .xz files
  -k, --keep          keep (don't delete) input files
  -f, --force         force overwrite of output file and (de)compress links
  -c, --stdout        write to standard output and don't delete input files
      --single-stream decompress only the first stream, and silently
                      ignore possible remaining input data
{no_sync}\
  -S, --suffix=.SUF   use the suffix {suf} on compressed files
      --files[=FILE]  read filenames to process from FILE; if FILE is
                      omitted, filenames are read from the standard input;
                      filenames must be terminated with the newline character
      --files0[=FILE] like --files but use the null character as terminator
  -0 ... -9           compression preset; default is 6 (also --fast = -0, --best = -9)
  -e, --extreme       try to improve compression ratio by using more CPU time
  -F, --format=FMT    file format to encode or decode; possible values are
                      {formats}
  -C, --check=CHECK   integrity check type: {checks}
      --ignore-check  don't verify the integrity check when decompressing
  -T, --threads=NUM   use at most NUM threads; {threads}
      --block-size=SIZE
                      start a new .xz block after every SIZE bytes of input
                      (KiB, MiB and GiB suffixes as in xz); blocks of a
                      multi-threaded stream can be decompressed in parallel
      --block-list=SIZES
                      start a new .xz block after the given comma-separated
                      intervals of uncompressed data
      --flush-timeout=TIMEOUT
                      when compressing, if more than TIMEOUT milliseconds has
                      passed since the previous flush and reading more input
                      would block, all pending data is flushed out
  -M, --memlimit=LIMIT
                      set the memory usage limit for compression and
                      decompression (a size, a percentage of RAM such as 50%,
                      or 0 or max for none)
      --memlimit-compress=LIMIT
      --memlimit-decompress=LIMIT
      --memlimit-mt-decompress=LIMIT
                      set one of the limits that -M sets (for threaded
                      decompression: the memory before it uses fewer threads)
      --no-adjust     if compression settings exceed the memory usage limit,
                      give an error instead of adjusting the settings downwards
      --info-memory   display the amount of RAM and the memory usage limits
  --lzma1[=OPTS]      LZMA1 or LZMA2; OPTS is a comma-separated list of
  --lzma2[=OPTS]      preset=0-9[e], dict, lc, lp, pb, mode, nice, mf, depth
  --x86[=OPTS]        the BCJ filters (x86, ARM, ARM-Thumb, ARM64, PowerPC,
  --arm[=OPTS] ...    IA-64, SPARC: --arm, --armthumb, --arm64, --powerpc,
                      --ia64, --sparc); OPTS: start=NUM
  --delta[=OPTS]      Delta filter; OPTS: dist=NUM (1-256)
{filters}\
{riscv}\
      --robot         use machine-parsable messages (with --list, --version)
  -q, --quiet         suppress warnings; specify twice to suppress errors too
  -Q, --no-warn       make warnings not affect the exit status
  -v, --verbose       be verbose; a progress line on a terminal
  -h, --help          display this help and exit
  -V, --version       display the version number and exit

With no FILE, or when FILE is -, read standard input.
Exit status: 0 success, 1 error, 2 warning.
"""

_HELP_NO_SYNC = """\
      --no-sync       don't synchronize the output file to the storage device
                      before removing the input file
"""

_HELP_FILTERS = """\
      --filters=FILTERS
                      set the filter chain using the liblzma filter string
                      syntax; use --filters-help for more information
      --filters1=FILTERS ... --filters9=FILTERS
                      set additional filter chains for the blocks of
                      --block-list that name them (N:SIZE)
      --filters-help  display more information about the liblzma filter string
                      syntax and exit
"""

_HELP_RISCV = """\
      --riscv[=OPTS]  RISC-V BCJ filter (OPTS: start=NUM, the start offset for
                      conversions; default 0)
"""

_FILTERS_HELP = """\
Filter chains are set using the --filters=FILTERS or --filters1=FILTERS ...
--filters9=FILTERS options. Each filter in the chain can be separated by
spaces or %s. Alternatively a preset <0-9>[e] can be specified instead of
a filter chain.

The supported filters and their options are:
%s
"""


def _ascii_locale() -> bool:
    if not _ASCII_LOCALE:
        import locale

        try:
            codeset = locale.nl_langinfo(locale.CODESET)
        except (AttributeError, ValueError):
            codeset = ""
        _ASCII_LOCALE.append(codeset.upper().replace("-", "").replace("_", "") in ("ANSIX3.41968", "ASCII",
                                                                                    "USASCII", "646"))
    return _ASCII_LOCALE[0]


_ASCII_LOCALE: List[bool] = []  # found once


def _printable(name: str) -> str:
    """`name` with every character the locale cannot print, and every byte that is no character in it, as "?"
    (as xz 5.8 judges them: controls, unassigned code points and line or paragraph separators)."""
    import unicodedata

    out = []
    for char in name:
        code = ord(char)
        if 0xDC80 <= code <= 0xDCFF:  # a byte that did not decode (surrogateescape)
            out.append("?")
        elif code > 0x7E and _ascii_locale():  # asked only of a name past ASCII: locale loads re
            out.append("?" * len(char.encode("utf-8", "surrogateescape")))
        elif unicodedata.category(char) in ("Cc", "Cn", "Cs", "Zl", "Zp"):
            out.append("?")
        else:
            out.append(char)
    return "".join(out)


def current() -> XzRelease:
    """The xz release of the liblzma this process runs on (found once)."""
    if not _CURRENT:
        from .. import LIBLZMA_VERSION
        from .._filter_strings import encoder_is_supported

        _CURRENT.append(XzRelease(LIBLZMA_VERSION, encoder_is_supported(FILTER_RISCV)))
    return _CURRENT[0]


_CURRENT: List[XzRelease] = []
