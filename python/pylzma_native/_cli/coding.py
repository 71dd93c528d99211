"""Coding one input in bounded memory through the package's coders, and the reason xz gives when that fails."""
from __future__ import annotations

import io
import os
import select
import stat
import time

from .. import _streams
from .._coders import compressor_for, names_wide_filter, supported_wide_filters
from .._lzma import (CHECK_CRC64, FILTER_ARM, FILTER_ARMTHUMB, FILTER_DELTA, FILTER_IA64, FILTER_LZMA1, FILTER_LZMA2,
                     FILTER_POWERPC, FILTER_SPARC, FILTER_X86, PRESET_EXTREME, LZMACompressor,
                     LZMAError, is_check_supported)
from .formats import CHOICES, HEAD_SIZE, LZMA, RAW, XZ, Format
from .._physmem import physical_memory
from .options import COMPRESS, DECOMPRESS, FilterChain, Options, UsageError, bcj_filters, check_ids
from .progress import Progress
from .reporting import describe
from .xztexts import BLOCK_LIST_CHAIN_MISSING, FLUSH_SINGLE_THREADED
from .xztexts import (ADJUSTED_DICT, CODING_REASONS, CORRUPT, DECOMPRESSION_NEEDS, FILTER_CHAIN, LIMIT_IS,
                      LIMIT_TOO_LOW, LIMITER_DISABLED, MEMORY_REQUIRED, NO_MEMORY, NOT_RECOGNIZED, SINGLE_THREADED,
                      UNEXPECTED_END, UNSUPPORTED_CHECK, USING_THREADS, current)

TYPE_CHECKING = False  # not typing's, which costs the command's start-up (type checkers take it as true)
if TYPE_CHECKING:
    from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

    from .. import _lzma_wide
    from .._lzma_wide import LZMACompressor as PointCompressor

# Bytes read from an input, or taken from the decoder, at a time: what the command holds besides liblzma's state
# (small pieces keep the output objects in the allocator's reused memory instead of fresh pages).
PIECE = 1 << 16


def reason(error: Exception) -> str:
    """The text xz prints for `error`."""
    if isinstance(error, MemoryError):
        return NO_MEMORY
    if isinstance(error, OSError):
        return describe(error)
    text = str(error)
    return CODING_REASONS.get(text, text)


class Meter(io.RawIOBase):
    """The input as a raw binary stream that counts on `progress` what is read from it and what the command
    writes."""

    def __init__(self, raw: Any, progress: Progress) -> None:
        super().__init__()
        self._raw = raw
        self.progress = progress
        self._held = bytearray()  # read by head(), still to be handed out
        self.found: Optional[Format] = None  # the format the input proved to be
        self.first = b""  # the input's first bytes, as head() read them

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        if self._held:
            count = min(len(buffer), len(self._held))
            buffer[:count] = self._held[:count]
            del self._held[:count]
            return count
        return self._read(buffer)

    def head(self, size: int) -> bytes:
        """The input's first `size` bytes, or all of a shorter input: a pipe may hand them out a few at a time."""
        while len(self._held) < size:
            piece = bytearray(size - len(self._held))
            count = self._read(piece)
            if not count:
                break
            self._held += piece[:count]
        return bytes(self._held[:size])

    def _read(self, buffer: Any) -> int:
        count: int = self._raw.readinto(buffer)
        self.progress.read(count)
        return count

    def wrote(self, count: int) -> None:
        self.progress.wrote(count)


# The filters of _lzma's table; the package's wider coders add arm64 and RISC-V where liblzma codes them.
CODED_FILTERS = {FILTER_LZMA1, FILTER_LZMA2, FILTER_DELTA, FILTER_X86, FILTER_POWERPC, FILTER_IA64, FILTER_ARM,
                 FILTER_ARMTHUMB, FILTER_SPARC}


def uncoded_filter(ids: Sequence[int]) -> Optional[int]:
    """The first filter of a chain that the package's coders cannot take (None: they take them all). Every
    coding of a custom chain is checked here first."""
    coded = CODED_FILTERS | supported_wide_filters()
    return next((i for i in ids if i not in coded), None)


def new_compressor(args: Dict[str, Any]) -> LZMACompressor:
    """The package's compressor for these arguments: the wider one for a chain with arm64 or RISC-V."""
    return compressor_for(args.get("filters"))(**args)


def point_compressor(args: Dict[str, Any]) -> PointCompressor:
    """_lzma_wide's compressor for these arguments, for the command that ends blocks or sync-flushes itself: only
    it has end_block() and sync_flush()."""
    from .. import _lzma_wide

    names_wide_filter(args.get("filters"))  # refuses a filter this liblzma lacks, as compressor_for does
    return _lzma_wide.LZMACompressor(**args)


def _preset(opts: Options) -> int:
    return opts.preset | (PRESET_EXTREME if opts.extreme else 0)


def _raw_chain(opts: Options) -> Any:
    return opts.filters or [{"id": FILTER_LZMA2, "preset": _preset(opts)}]


def compressor_arguments(opts: Options) -> Dict[str, Any]:
    """The compressor's arguments for the format, check, preset, threads, blocks and memory limit of the command
    line."""
    written = CHOICES[opts.format].writes
    if written is RAW:
        return {"format": RAW.coder, "filters": _raw_chain(opts)}
    # A custom chain (--filters) takes the preset's place; --block-list's first block may name one of its own.
    chain: Dict[str, Any] = {"filters": opts.filters} if opts.filters else {"preset": _preset(opts)}
    if written is XZ and opts.block_list is not None and opts.block_list[0][0]:
        chain = {"filters": opts.block_chains[opts.block_list[0][0]]}
    if written is LZMA:
        return {"format": LZMA.coder, **chain}
    check = CHECK_CRC64 if opts.check is None else check_ids()[opts.check]
    # On one thread xz ends the blocks of --block-size itself, with no sizes in their headers: so does compress().
    block_size = opts.block_size if opts.threads != 1 else 0
    if opts.threads != 1 and not block_size and opts.block_list is not None and current().filter_strings:
        # The 5.6 line sizes the threaded encoder's blocks no larger than the largest one listed.
        block_size = _listed_block_size(opts)
    return {"format": XZ.coder, "check": check, **chain, "threads": opts.threads, "block_size": block_size,
            "memlimit_threading": opts.memlimit_compress or None}


def _listed_block_size(opts: Options) -> int:
    """The threaded encoder's block size for --block-list on the 5.6 line: liblzma's default for the chain (three
    times the LZMA2 dictionary, at least 1 MiB), or the largest size listed where that is smaller (0: the
    default). A last "0" counts as the largest size of all: the encoder's blocks stay as they are."""
    assert opts.block_list is not None
    largest = max(size for _, size in opts.block_list)
    chains = [full_chain(opts) if number == 0 else opts.block_chains[number]
              for number in sorted(opts.block_list_chains)]
    default = max((max(3 * entry["dict_size"], MIB) for chain in chains for entry in chain
                   if entry["id"] == FILTER_LZMA2), default=MIB)
    return largest if 0 < largest < default else 0


# ------------------------------------------------------------------------------------------ memory usage
_NAMES = {FILTER_LZMA1: "lzma1", FILTER_LZMA2: "lzma2", FILTER_DELTA: "delta",
          **{filter_id: name for name, filter_id in bcj_filters().items()}}
_MODES = {1: "fast", 2: "normal"}
_FINDERS = {0x03: "hc3", 0x04: "hc4", 0x12: "bt2", 0x13: "bt3", 0x14: "bt4"}
MIB = 1 << 20
UINT64_MAX = (1 << 64) - 1


def _size(value: int) -> str:
    """A dictionary size as xz shows it: in MiB or KiB where it is a whole number of them."""
    if value % MIB == 0:
        return "%dMiB" % (value >> 20)
    if value % 1024 == 0:
        return "%dKiB" % (value >> 10)
    return str(value)


def chain_text(chain: FilterChain) -> str:
    """A filter chain in xz's own option words ("--x86 --lzma2=dict=8MiB,lc=3,...")."""
    words = []
    for entry in chain:
        name = _NAMES.get(entry["id"], "0x%X" % entry["id"])
        if entry["id"] in (FILTER_LZMA1, FILTER_LZMA2):
            words.append("--%s=dict=%s,lc=%d,lp=%d,pb=%d,mode=%s,nice=%d,mf=%s,depth=%d" % (
                name, _size(entry["dict_size"]), entry["lc"], entry["lp"], entry["pb"], _MODES[entry["mode"]],
                entry["nice_len"], _FINDERS[entry["mf"]], entry["depth"]))
        elif entry["id"] == FILTER_DELTA:
            words.append("--delta=dist=%d" % entry.get("dist", 1))
        else:
            start = entry.get("start_offset", 0)
            words.append("--%s=start=%d" % (name, start) if start else "--" + name)
    return " ".join(words)


def _filter_string(chain: FilterChain) -> bytes:
    # xz's words are liblzma's filter-string syntax once each "--name=" is written "name:".
    return os.fsencode(" ".join(word[2:].replace("=", ":", 1) for word in chain_text(chain).split(" ")))


def _memusage(chain: FilterChain, encoder: bool) -> int:
    """liblzma's figure for the raw encoder or decoder of `chain` (UINT64_MAX: options it refuses)."""
    from .._filter_strings import decoder_memusage, encoder_memusage

    return (encoder_memusage if encoder else decoder_memusage)(_filter_string(chain))


def _mt_memusage(chain: FilterChain, threads: int, block_size: int) -> int:
    from .._filter_strings import mt_encoder_memusage

    return mt_encoder_memusage(_filter_string(chain), threads, block_size)


def _mib(value: int) -> int:
    return (value + MIB - 1) >> 20


def _limit(value: int) -> str:
    return "%d B" % value if value < MIB else "%d MiB" % _mib(value)


def _required(usage: int, limit: int) -> str:
    return MEMORY_REQUIRED % (_mib(usage), LIMIT_IS % _limit(limit) if limit else LIMITER_DISABLED)


def full_chain(opts: Options) -> FilterChain:
    """The filter chain the command codes with: the custom one, or the preset's LZMA filter with its options."""
    if opts.filters is not None:
        return [dict(entry) for entry in opts.filters]
    from .._filter_strings import parse

    preset = "%d%s" % (opts.preset, "e" if opts.extreme else "")
    entry = parse(("lzma2:preset=" + preset).encode("ascii"), False)[0]
    entry["id"] = FILTER_LZMA1 if CHOICES[opts.format].writes is LZMA else FILTER_LZMA2
    return [entry]


class Settled(Exception):
    """The memory usage limit cannot be met: xz's error lines."""

    def __init__(self, lines: List[str]) -> None:
        super().__init__(lines[0])
        self.lines = lines


def settle_memory(opts: Options, say: Callable[[str], None]) -> None:
    """What xz does with the filter chain before the first file: -vv shows it with its memory figures, and a
    compression memory limit that it exceeds lowers the thread count to one and then the LZMA dictionary
    (in whole MiB, down to 1 MiB), with a note each; unless --no-adjust or raw. The chain that fits is left in
    `opts.filters`. Raises Settled when nothing fits. Decompression does this for raw input only."""
    compressing = opts.mode == COMPRESS
    if compressing:
        _check_listed_chains(opts)
    if not compressing and opts.format != "raw":
        return
    chain = full_chain(opts)
    usage = _memusage(chain, compressing)
    if usage == UINT64_MAX:
        raise Settled([current().unusable_chain(opts.format, True)])
    if opts.verbose >= 2:
        say(FILTER_CHAIN % chain_text(chain))
    if compressing:
        _settle_flushing(opts, say)
    limit = opts.memlimit_compress if compressing else opts.memlimit
    threaded = compressing and CHOICES[opts.format].writes is XZ and opts.threads != 1
    if threaded:
        # The threaded encoder's figures; fewer threads to fit the limit is the encoder's own choice.
        asked = opts.threads or _processors()
        usage = _mt_memusage(chain, asked, opts.block_size)
        single = _mt_memusage(chain, 1, opts.block_size)
    if opts.verbose >= 2:
        if threaded:
            say(USING_THREADS % asked)
        say(_required(usage, limit))
        if compressing:
            say(DECOMPRESSION_NEEDS % _mib(_memusage(chain, False)))
    if threaded:
        if not limit or single <= limit:
            return
        usage = single
    if not limit or usage <= limit:
        return
    # Raw data does not carry its chain: the decoder needs the one given, which is left as it is.
    if not compressing or not opts.adjust or opts.format == "raw":
        raise Settled([LIMIT_TOO_LOW, _required(usage, limit)])
    if threaded:
        say(SINGLE_THREADED % _mib(limit))
        opts.threads = 1
        usage = _memusage(chain, True)
        if usage <= limit:
            return
    last = chain[-1]
    original = last["dict_size"]
    last["dict_size"] = original & ~(MIB - 1)
    while True:
        if last["dict_size"] < MIB:
            raise Settled([LIMIT_TOO_LOW, _required(usage, limit)])
        usage = _memusage(chain, True)  # xz's error names the figure of the last size tried
        if usage <= limit:
            break
        last["dict_size"] -= MIB
    say(ADJUSTED_DICT % ("1" if last["id"] == FILTER_LZMA1 else "2", original >> 20, last["dict_size"] >> 20,
                         _mib(limit)))
    opts.filters = chain


def _used_chains(opts: Options) -> List[int]:
    return sorted(opts.block_list_chains) if opts.block_list is not None else [0]


def _check_listed_chains(opts: Options) -> None:
    """Every chain that --block-list names must have been given, as xz checks first."""
    for number in _used_chains(opts):
        if number and number not in opts.block_chains:
            raise Settled([BLOCK_LIST_CHAIN_MISSING % (number, number)])


def _settle_flushing(opts: Options, say: Callable[[str], None]) -> None:
    """--flush-timeout's sync flushes need chains of LZMA2 and delta filters, and one thread (said, and set)."""
    if not opts.flush_timeout:
        return
    for number in _used_chains(opts):
        chain = full_chain(opts) if number == 0 else opts.block_chains[number]
        if any(entry["id"] not in (FILTER_LZMA2, FILTER_DELTA) for entry in chain):
            raise Settled([current().flush_timeout_refusal(number)])
    if opts.threads != 1:
        say(FLUSH_SINGLE_THREADED)
        opts.threads = 1


def memory_required(error: Exception, meter: Meter, fd: Optional[int], opts: Options) -> Optional[str]:
    """xz's second line when the decompression memory limit stops a .xz or .lzma input: the memory liblzma's
    decoder says it needs, found by reading the input again from its start (`fd`; for standard input, only
    its first bytes are there to read again)."""
    if not isinstance(error, LZMAError) or str(error) != "Memory usage limit exceeded" or not opts.memlimit \
            or meter.found not in (XZ, LZMA):
        return None
    from .._filter_strings import memusage_at_limit

    offset = 0
    pieces = [meter.first]

    def read(size: int) -> bytes:
        nonlocal offset
        if fd is None:
            return pieces.pop() if pieces else b""
        piece = os.pread(fd, size, offset)
        offset += len(piece)
        return piece

    try:
        usage = memusage_at_limit(read, meter.found is LZMA, opts.memlimit)
    except OSError:
        return None
    return _required(usage, opts.memlimit) if usage else None


def planned_threads(opts: Options) -> Optional[str]:
    """xz's warning when the memory limit for compression (a quarter of the memory for -T0) lowers the number
    of threads, as the encoders will do (where this liblzma's xz says it only with -vv, only then)."""
    args = compressor_arguments(opts)
    said = current().fewer_threads_warning or opts.verbose >= 2
    if args["format"] != XZ.coder or opts.threads == 1 or not said:
        return None
    asked = opts.threads or _processors()
    threads = new_compressor(args).threads
    if threads >= asked:
        return None
    limit = opts.memlimit_compress or physical_memory() // 4
    return ("Reduced the number of threads from %d to %d to not exceed the memory usage limit of %d MiB"
            % (asked, threads, (limit + (1 << 20) - 1) >> 20))


def _processors() -> int:
    affinity = getattr(os, "sched_getaffinity", None)
    return len(affinity(0)) if affinity is not None else os.cpu_count() or 1


def decompressor_arguments(found: Format, opts: Options) -> Dict[str, Any]:
    """LZMAFile's reading arguments for input of the format `found`, with the memory limit and threads of the
    command line."""
    if found is RAW:
        return {"format": RAW.coder, "filters": _raw_chain(opts)}
    memlimit = opts.memlimit or None
    if found is LZMA:
        return {"format": LZMA.coder, "memlimit": memlimit}
    checked: Dict[str, Any] = {"ignore_check": True} if opts.ignore_check else {}
    return {"format": found.coder, "memlimit": memlimit, "threads": opts.threads,
            "memlimit_threading": threaded_decoding_limit(opts), **checked}


def threaded_decoding_limit(opts: Options) -> int:
    """The memory threaded decompression may take before it goes on with fewer threads, as xz sets it: the
    --memlimit-mt limit (a quarter of the memory unless given), never more than the decompression limit."""
    limit = opts.memlimit_mt or physical_memory() // 4
    return min(limit, opts.memlimit) if opts.memlimit else limit


def memory_table(opts: Options) -> str:
    """The text of --info-memory: the physical memory, the processor threads and the memory usage limits
    (--robot: the figures in one tab-separated line, 0 for no limit)."""
    memory = physical_memory()
    mt_default = memory // 4
    figures = [memory, opts.memlimit_compress, opts.memlimit, threaded_decoding_limit(opts), mt_default,
               _processors()]
    if opts.robot:
        return "\t".join(str(figure) for figure in figures) + "\n"

    def size(value: int) -> str:
        return "%d MiB (%d B)" % (_mib(value), value) if value and value != UINT64_MAX else "Disabled"

    rows = [("Amount of physical memory (RAM):", size(memory)), ("Number of processor threads:", str(figures[5])),
            None, ("Compression:", size(figures[1])), ("Decompression:", size(figures[2])),
            ("Multi-threaded decompression:", size(figures[3])), ("Default for -T0:", size(mt_default))]
    lines = ["Hardware information:"]
    for row in rows:
        if row is None:
            lines += ["", "Memory usage limits:"]
        else:
            lines.append("  %-34s%s" % row)
    return "\n".join(lines) + "\n"


class _Blocks:
    """Where xz ends the blocks of an .xz stream itself (the threaded encoder ends those of --block-size on its
    own): after every --block-size bytes on one thread, and at each size of --block-list, a listed block longer
    than --block-size split on one thread. `remaining`: the input before the next block end (UINT64_MAX: none)."""

    def __init__(self, opts: Options, threaded: bool) -> None:
        self._opts = opts
        self._size = 0 if threaded else opts.block_size
        self._list = opts.block_list
        self._position = 0
        self._split = 0  # what is left of a listed block that --block-size splits
        self.remaining = self._size or UINT64_MAX
        if self._list is not None:
            first = self._list[0][1]
            if self.remaining < first:
                self._split = first - self.remaining
            else:
                self.remaining = first

    def ended(self) -> Optional[FilterChain]:
        """The next block's size, once one has ended; the chain to change to when it has another one."""
        if self._list is None:
            self.remaining = self._size
        elif self._split:
            self.remaining = min(self._split, self._size)
            self._split -= self.remaining
        else:
            # past the end of the list its last block is repeated
            changed: Optional[FilterChain] = None
            if self._position + 1 < len(self._list):
                self._position += 1
                number = self._list[self._position][0]
                if number != self._list[self._position - 1][0]:
                    changed = full_chain(self._opts) if number == 0 else self._opts.block_chains[number]
            self.remaining = self._list[self._position][1]
            if self._size and self.remaining > self._size:
                self._split = self.remaining - self._size
                self.remaining = self._size
            return changed
        return None


class _Waiter:
    """--flush-timeout on input that can keep the command waiting (a pipe, a terminal, a socket): whether the
    next read would wait past the flush time that the first input since the last flush set."""

    def __init__(self, meter: Meter, timeout: int) -> None:
        self._fd = meter._raw.fileno()
        self._timeout = timeout / 1000
        self._due: Optional[float] = None  # None: no input since the last flush, nothing to flush

    @staticmethod
    def wanted(meter: Meter, timeout: int) -> bool:
        try:
            return bool(timeout) and not stat.S_ISREG(os.fstat(meter._raw.fileno()).st_mode)
        except (OSError, ValueError, AttributeError):
            return False

    def read(self) -> None:
        """Input came."""
        if self._due is None:
            self._due = time.monotonic() + self._timeout

    def flush_due(self) -> bool:
        """Waits for input, no longer than until the flush time; True when that came first (the flush is then
        counted as done)."""
        while True:
            wait = None if self._due is None else max(self._due - time.monotonic(), 0.0)
            ready, _, _ = select.select([self._fd], [], [], wait)
            if ready:
                return False
            if self._due is not None and time.monotonic() >= self._due:
                self._due = None
                return True


def compress(meter: Meter, write: Callable[[Any], Any], opts: Options,
             flush: Optional[Callable[[], Any]] = None) -> None:
    """Compresses all of the input into one stream, ending blocks where --block-size and --block-list say and
    sync-flushing after --flush-timeout (what is written then reaches the reader: `flush` pushes buffered output
    out). When anything interrupts it (a signal, a failed write), the encoder is dropped as it is: what it holds is
    not finished into output that is only to be removed."""
    args = compressor_arguments(opts)
    xz_blocks = args["format"] == XZ.coder and (opts.block_list is not None or (opts.threads == 1 and opts.block_size))
    blocks = _Blocks(opts, args["threads"] != 1) if xz_blocks else None
    waiter = _Waiter(meter, opts.flush_timeout) if _Waiter.wanted(meter, opts.flush_timeout) else None
    points = point_compressor(args) if blocks is not None or waiter is not None else None
    encoder: Union[LZMACompressor, PointCompressor] = points if points is not None else new_compressor(args)
    buffer = bytearray(PIECE)
    view = memoryview(buffer)
    meter.progress.coder = lambda: encoder.progress
    try:
        while True:
            if waiter is not None and waiter.flush_due():
                assert points is not None
                _put(points.sync_flush(), write, meter)
                if flush is not None:
                    flush()
                continue
            size = PIECE if blocks is None else min(PIECE, blocks.remaining)
            count = meter.readinto(view[:size])
            if not count:
                break
            if waiter is not None:
                waiter.read()
            _put(encoder.compress(view[:count]), write, meter)
            if blocks is not None and blocks.remaining != UINT64_MAX:
                blocks.remaining -= count
                if not blocks.remaining:
                    assert points is not None
                    _put(points.end_block(), write, meter)
                    changed = blocks.ended()
                    if changed is not None:
                        points.change_filters(changed)
        _put(encoder.flush(), write, meter)
    finally:
        meter.progress.coder = None


def decompress(meter: Meter, start: Callable[[], Optional[Callable[[Any], Any]]], opts: Options) -> Optional[str]:
    """Decompresses every stream of the input. `start()` is called once the input has been recognised and gives
    the function that takes the output (None: the output is checked and dropped, as with --test). Returns the
    warning xz gives for a stream whose check cannot be verified, if any."""
    head = meter.head(HEAD_SIZE)
    src = io.BufferedReader(meter, PIECE)
    found = CHOICES[opts.format].recognise(head)
    meter.found, meter.first = found, head
    if found is None:
        if opts.force and opts.stdout and opts.mode == DECOMPRESS:
            _copy(src, start(), meter)  # as xz -dcf: what is not compressed is written as it is
            return None
        raise LZMAError(NOT_RECOGNIZED)
    if found is RAW and not head:
        raise LZMAError(UNEXPECTED_END)
    try:
        _decompress(src, meter, start, decompressor_arguments(found, opts), opts.single_stream)
    except LZMAError as error:
        if found is XZ and str(error) == "Input format not supported by decoder":
            # The first stream's header was good: what fails to start a stream later is damage, as xz says.
            raise LZMAError(CORRUPT) from None
        raise
    # xz asks liblzma to tell of a check it cannot verify only when it verifies checks
    if found is XZ and not opts.ignore_check and len(head) > 7 and not is_check_supported(head[7] & 0x0F):
        return UNSUPPORTED_CHECK
    return None


# xz moves data through buffers of this size: it reads the input and takes the decoder's output in such pieces,
# and where liblzma stops at a fault depends on them, so the command decodes in the same steps.
XZ_BUFFER = 1 << 13
# The package's threaded decoder shares out only the blocks it has been given whole: it is fed this much at a time.
THREADED_READ = 32 << 20


def _read_size(arguments: Dict[str, Any]) -> int:
    return XZ_BUFFER if arguments.get("threads", 1) == 1 else THREADED_READ


class _Output:
    """The decoder's output on its way to `write`, gathered into pieces of PIECE bytes."""

    def __init__(self, meter: Meter, write: Optional[Callable[[Any], Any]]) -> None:
        self._meter, self._write = meter, write
        self._held = bytearray()

    def put(self, piece: bytes) -> None:
        self._meter.wrote(len(piece))
        if self._write is not None:
            self._held += piece
            if len(self._held) >= PIECE:
                self.flush()

    def flush(self) -> None:
        if self._held and self._write is not None:
            self._write(self._held)
            self._held = bytearray()


def _decompress(src: Any, meter: Meter, start: Callable[[], Optional[Callable[[Any], Any]]],
                arguments: Dict[str, Any], single: bool = False) -> None:
    """Decodes the streams of `src` one after the other in xz's steps, every byte the decoder gives written before
    a fault is reported, so that a cut or damaged input leaves out only what xz leaves out. `single`: the first
    stream only, what follows it unread (--single-stream)."""
    output: Optional[_Output] = None
    decoder = _salvaging_decoder(arguments)
    kind: Optional[str] = None
    done = (0, 0)  # the progress of the streams before this one
    total = 0  # bytes every stream has given

    def progress() -> Tuple[int, int]:
        now = decoder.progress
        return done[0] + now[0], done[1] + now[1]

    step = _read_size(arguments)
    # One thread reads as xz does, filling each piece; threads take what a pipe has, not to wait for 32 MiB.
    reader = src.read if step == XZ_BUFFER else src.read1

    def read() -> bytes:
        data: bytes = reader(step)
        return data

    meter.progress.coder = progress
    try:
        data = b""
        while True:
            if decoder.eof:
                if single or kind is None:
                    return
                following = _streams.after_stream(kind, decoder.unused_data, read)
                if following is None:
                    return
                done = progress()
                decoder = _salvaging_decoder({**arguments, "format": _streams.next_format(kind)})
                data = following
            elif decoder.needs_input:
                data = read()
                if not data:
                    raise LZMAError(_streams.TRUNCATED)
            if kind is None:
                kind = _streams.kind_of(arguments["format"], data)
            try:
                # xz's output buffer runs on across streams: each step fills what is left of it.
                piece = decoder.decompress_to_fault(data, XZ_BUFFER - total % XZ_BUFFER)
            except LZMAError:
                # xz has its output open before it decodes; the step before gave what the failing one made
                if output is None:
                    output = _Output(meter, start())
                raise
            data = b""
            if output is None:
                output = _Output(meter, start())
            total += len(piece)
            output.put(piece)
    finally:
        meter.progress.coder = None
        if output is not None:
            output.flush()


def _salvaging_decoder(arguments: Dict[str, Any]) -> _lzma_wide.LZMADecompressor:
    """A decoder for these arguments whose decompress_to_fault() hands out what a step made before the decoder
    refused the data, as xz writes what liblzma made before its error."""
    from .._lzma_wide import LZMADecompressor as Decoder

    return Decoder(**arguments)


def _copy(src: Any, write: Optional[Callable[[Any], Any]], meter: Meter) -> None:
    while True:
        piece = src.read1(PIECE)
        if not piece:
            return
        _put(piece, write, meter)


def _put(piece: bytes, write: Optional[Callable[[Any], Any]], meter: Meter) -> None:
    """Hands `piece` of output to `write` (None: dropped, as with --test), counted by the meter."""
    meter.wrote(len(piece))
    if write is not None and piece:
        write(piece)
