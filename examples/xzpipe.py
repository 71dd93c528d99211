"""xzpipe: compress or decompress files (or standard input) to standard output in bounded memory.

Speaks the three container formats of pylzma_native: .xz, legacy .lzma and raw LZMA2, and
interoperates with the xz tool:

    python examples/xzpipe.py -9 big.tar > big.tar.xz        # like xz -9c big.tar
    python examples/xzpipe.py -d big.tar.xz | tar t           # like xz -dc big.tar.xz
    python examples/xzpipe.py -F raw < data | xz -dc --format=raw --lzma2=preset=6

Memory stays bounded whatever the input: input is read CHUNK bytes at a time, and no call of the
decompressor returns more than MAX_LENGTH bytes (it keeps the rest until asked with empty input).
"""
import argparse
import os
import re
import sys
import time

CHUNK = 64 * 1024  # bytes read from an input at a time
MAX_LENGTH = 64 * 1024  # most bytes one decompress() call may return
PROGRESS_MIN_SIZE = 8 * 1024 * 1024  # inputs from this size on get a progress bar (when stderr is a terminal)
PROGRESS_INTERVAL = 0.2  # seconds between progress bar redraws

FORMATS = ("auto", "xz", "lzma", "raw")
CHECKS = ("none", "crc32", "crc64", "sha256")
PROG = "xzpipe"
XZ_MAGIC = b"\xfd7zXZ\x00"  # first bytes of every .xz stream


class InputError(Exception):
    """The input is not a valid compressed stream for the chosen format."""


# ---------------------------------------------------------------------------------------------
# Progress bar


class Progress:
    """A one-line progress bar on a text stream, redrawn at most every PROGRESS_INTERVAL seconds."""

    def __init__(self, name, total, stream, width=None):
        self.name, self.total, self.stream = name, total, stream
        self.done, self.last = 0, None
        self.width = width or _terminal_width(stream)

    def advance(self, count):
        self.done += count
        now = time.monotonic()
        if self.last is None or now - self.last >= PROGRESS_INTERVAL:
            self.last = now
            self._draw()

    def finish(self):
        self._draw()
        self.stream.write("\n")
        self.stream.flush()

    def _draw(self):
        if self.total:
            share = min(self.done / self.total, 1.0)
            tail = " %5.1f%% %s / %s" % (100.0 * share, _size(self.done), _size(self.total))
        else:
            share, tail = None, " %s" % _size(self.done)
        label = self.name if len(self.name) <= 24 else "..." + self.name[-21:]
        room = max(self.width - len(label) - len(tail) - 4, 0)
        if share is None or room < 10:
            bar = ""
        else:
            filled = int(share * room)
            bar = " [" + "#" * filled + "." * (room - filled) + "]"
        self.stream.write("\r" + label + bar + tail)
        self.stream.flush()


def _terminal_width(stream):
    try:
        return os.get_terminal_size(stream.fileno()).columns
    except (AttributeError, OSError, ValueError):
        return 80


def _size(count):
    for unit in ("B", "KiB", "MiB", "GiB"):
        if count < 1024 or unit == "GiB":
            return ("%d %s" if unit == "B" else "%.1f %s") % (count, unit)
        count /= 1024.0
    return ""


class _Counted:
    """Wraps a binary input: counts the bytes read and reports each read to a Progress (if any)."""

    def __init__(self, raw, progress):
        self.raw, self.progress, self.count = raw, progress, 0

    def read(self, size):
        data = self.raw.read(size)
        self.count += len(data)
        if self.progress is not None and data:
            self.progress.advance(len(data))
        return data


# ---------------------------------------------------------------------------------------------
# Streaming


def make_compressor(lz, fmt="xz", preset=6, check="crc64", threads=1, block_size=0):
    """A compressor for `fmt` ("xz", "lzma" or "raw"); raw streams hold one LZMA2 filter. Threads and
    blocks are for .xz output only (as with xz, the other formats are written on one thread)."""
    if fmt == "xz":
        return lz.LZMACompressor(lz.FORMAT_XZ, check=getattr(lz, "CHECK_" + check.upper()), preset=preset,
                                 threads=threads, block_size=block_size)
    if fmt == "lzma":
        return lz.LZMACompressor(lz.FORMAT_ALONE, preset=preset)
    if fmt == "raw":
        return lz.LZMACompressor(lz.FORMAT_RAW, filters=[{"id": lz.FILTER_LZMA2, "preset": preset}])
    raise ValueError("cannot compress to format %r" % fmt)


def make_decompressor(lz, fmt="auto", preset=6, threads=1):
    """A decompressor for `fmt`; a raw stream is read with the LZMA2 settings of `preset`. Threads are
    for .xz input (auto or xz) only."""
    if fmt == "raw":
        return lz.LZMADecompressor(lz.FORMAT_RAW, filters=[{"id": lz.FILTER_LZMA2, "preset": preset}])
    if fmt == "lzma":
        return lz.LZMADecompressor(lz.FORMAT_ALONE)
    return lz.LZMADecompressor({"auto": lz.FORMAT_AUTO, "xz": lz.FORMAT_XZ}[fmt], threads=threads)


def compress_stream(lz, src, write, fmt="xz", preset=6, check="crc64", threads=1, block_size=0):
    """Compresses everything `src.read` yields into one stream, handing each piece to `write`."""
    comp = make_compressor(lz, fmt, preset, check, threads, block_size)
    while True:
        chunk = src.read(CHUNK)
        if not chunk:
            break
        out = comp.compress(chunk)
        if out:
            write(out)
    write(comp.flush())


def decompress_stream(lz, src, write, fmt="auto", preset=6, threads=1):
    """Decompresses all of `src`, handing each piece (at most MAX_LENGTH bytes) to `write`.

    An .xz input may hold several .xz streams back to back, with stream padding (NUL bytes, a
    multiple of four) between and after them, as the xz tool writes and reads them; the other
    formats hold exactly one stream. Raises InputError for an input that ends early or carries
    trailing data, and the module's LZMAError for corrupt data. Returns the number of streams.
    """
    pending = src.read(CHUNK)  # input read but not yet given to a decompressor
    several = fmt == "xz" or (fmt == "auto" and pending.startswith(XZ_MAGIC))
    streams = 0
    while True:
        if streams:
            if not several:
                if pending or src.read(1):
                    raise InputError("trailing data after the end of the stream")
                return streams
            pending, padding = _skip_padding(pending, src)
            if padding % 4:
                raise InputError("stream padding of %d bytes is not a multiple of four" % padding)
            if not pending:
                return streams
            fmt = "xz"
        dec = make_decompressor(lz, fmt, preset, threads)
        while not dec.eof:
            if dec.needs_input:
                chunk, pending = pending or src.read(CHUNK), b""
                if not chunk:
                    raise InputError("unexpected end of input")
            else:
                chunk = b""  # the decompressor still holds output: collect it before feeding more
            out = dec.decompress(chunk, MAX_LENGTH)
            if out:
                write(out)
        streams += 1
        pending = dec.unused_data


def _skip_padding(pending, src):
    """Drops NUL bytes from the front of the input; returns (the rest of the read data, NULs dropped)."""
    dropped = 0
    while pending:
        rest = pending.lstrip(b"\0")
        dropped += len(pending) - len(rest)
        if rest:
            return rest, dropped
        pending = src.read(CHUNK)
    return b"", dropped


# ---------------------------------------------------------------------------------------------
# Command line


def _formatter(prog):
    # A fixed width keeps argparse from asking shutil for the terminal size.
    return argparse.HelpFormatter(prog, width=min(_terminal_width(sys.stderr), 100))


# A size as xz takes it: a number with an optional binary suffix (k, KiB, KB, M, MiB, ...).
_SIZE_ARG = re.compile(r"([0-9]+)(?:([kKmMgG])(?:iB|B)?)?\Z")


def _block_size_arg(text):
    match = _SIZE_ARG.match(text)
    if match is None:
        raise argparse.ArgumentTypeError("%r is not a size (a number, optionally with KiB, MiB or GiB)" % text)
    number, unit = match.groups()
    return int(number) << {"k": 10, "m": 20, "g": 30}.get((unit or "").lower(), 0)


def _threads_arg(text):
    if not text.isdigit():
        raise argparse.ArgumentTypeError("%r is not a number of threads" % text)
    return int(text)


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog=PROG, formatter_class=_formatter,
        description="Compress or decompress FILEs (default: standard input) to standard output.",
        epilog="-0 ... -9 choose the preset level (default -6), as with xz; raw streams are read "
               "with the LZMA2 settings of the level given. Needs the pylzma-native package installed.")
    parser.add_argument("files", nargs="*", metavar="FILE", help='input files; "-" is standard input')
    parser.add_argument("-d", "--decompress", action="store_true", help="decompress (default: compress)")
    parser.add_argument("-F", "--format", choices=FORMATS, default=None,
                        help="container format: xz (default when compressing), lzma, raw, or auto "
                             "(default when decompressing: xz or lzma, detected)")
    parser.add_argument("-C", "--check", choices=CHECKS, default="crc64",
                        help="integrity check of .xz output (default: crc64)")
    for level in range(10):
        parser.add_argument("-%d" % level, dest="preset", action="store_const", const=level,
                            help=argparse.SUPPRESS)
    parser.add_argument("-e", "--extreme", action="store_true",
                        help="use the slower variant of the preset level, which may compress better")
    parser.add_argument("-T", "--threads", type=_threads_arg, default=1, metavar="N",
                        help="worker threads for .xz data, 0 for one per processor (default: 1)")
    parser.add_argument("--block-size", type=_block_size_arg, default=0, metavar="SIZE",
                        help="start a new .xz block every SIZE bytes of input (KiB, MiB and GiB "
                             "suffixes as xz takes them); blocks can be decoded in parallel")
    parser.add_argument("--progress", dest="progress", action="store_true", default=None,
                        help="always draw a progress bar on standard error")
    parser.add_argument("--no-progress", dest="progress", action="store_false",
                        help="never draw one (default: for inputs of 8 MiB or more when standard "
                             "error is a terminal)")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="report the package's version and folder and each input's sizes on standard error")
    args = parser.parse_args(argv)
    if args.preset is None:
        args.preset = 6
    if args.format is None:
        args.format = "auto" if args.decompress else "xz"
    elif args.format == "auto" and not args.decompress:
        parser.error("--format=auto is for decompression only")
    return args


def _open_input(name):
    if name == "-":
        return "(stdin)", sys.stdin.buffer, None
    src = open(name, "rb")
    size = os.fstat(src.fileno()).st_size
    return name, src, size


def _want_progress(args, size):
    if args.progress is not None:
        return args.progress
    return size is not None and size >= PROGRESS_MIN_SIZE and sys.stderr.isatty()


def run_one(lz, args, name, write):
    """Processes one input; returns (bytes read, bytes written)."""
    label, raw, size = _open_input(name)
    progress = Progress(label, size, sys.stderr) if _want_progress(args, size) else None
    src, written = _Counted(raw, progress), [0]

    def counted_write(data):
        written[0] += len(data)
        write(data)

    preset = args.preset | (lz.PRESET_EXTREME if args.extreme else 0)
    try:
        if args.decompress:
            decompress_stream(lz, src, counted_write, args.format, preset, args.threads)
        else:
            compress_stream(lz, src, counted_write, args.format, preset, args.check, args.threads,
                            args.block_size)
    finally:
        if progress is not None:
            progress.finish()
        if raw is not sys.stdin.buffer:
            raw.close()
    if args.verbose:
        sys.stderr.write("%s: %s: %d bytes in, %d bytes out\n" % (PROG, label, src.count, written[0]))
    return src.count, written[0]


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        import pylzma_native as lz
    except ImportError as exc:
        sys.stderr.write("%s: cannot import pylzma_native: %s\n" % (PROG, exc))
        return 2
    if args.verbose:
        sys.stderr.write("%s: pylzma_native %s from %s\n" % (PROG, lz.__version__, os.path.dirname(lz.__file__)))
    out = sys.stdout.buffer
    status = 0
    for name in args.files or ["-"]:
        try:
            run_one(lz, args, name, out.write)
            out.flush()
        except BrokenPipeError:
            # The reader went away (as `| head` does): stop quietly, and keep the interpreter's
            # final flush of standard output from failing too.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return 1
        except (OSError, InputError, lz.LZMAError) as exc:
            label = "(stdin)" if name == "-" else name
            message = exc.strerror if isinstance(exc, OSError) and exc.strerror else str(exc)
            sys.stderr.write("%s: %s: %s\n" % (PROG, label, message))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
