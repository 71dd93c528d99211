"""Fuzz target of the command's argument parsing: pylzma_native._cli.options.parse_args on argv built from xz's
options, fragments of them and arbitrary bytes; only UsageError may escape, and the same argv parses the same."""
from pylzma_native._arguments import MAX_THREADS
from pylzma_native._cli import formats
from pylzma_native._cli import options as cli

WORDS = ["-z", "-d", "-t", "-l", "-k", "-f", "-c", "-e", "-q", "-Q", "-v", "-h", "-H", "-V", "-0", "-6", "-9",
         "-T", "-F", "-C", "-M", "-S", "-", "--", "-kc", "-9e", "-dcv", "-T0", "-Fxz", "-Cnone", "-S.x", "-qqv",
         "-x", "-?", "-zT", "-vT2", "-M1%"]
LONG_NAMES = sorted(cli.LONG) + ["", "x", "fo", "mem", "memlimit-", "co", "no", "de", "threadsx", "he"]
VALUES = ["0", "1", "2", "4", "16384", "16385", "-1", "08", " 7", "\t3", "1k", "1K", "1Ki", "1KiB", "1kB", "1M",
          "2MiB", "1G", "1GiB", "1T", "1k2", "1KiBx", "max", "MAX", "50%", "0%", "100%", "101%", "%", "1e3",
          "18446744073709551615", "18446744073709551616", "9223372036854775807", "9223372036854775808",
          "xz", "lzma", "alone", "raw", "auto", "lzip", "none", "crc32", "crc64", "sha256", "crc", ".xz", "",
          "a/b", "x" * 300, "1" * 40, "٣", "１", "0x10"]
OPERANDS = ["file", "file.xz", "-", "dir/", "é", "\udcff", " "]


def gen_word(r):
    kind = r.byte() % 9
    if kind == 8:
        return r.pick(["", "0"]) + "9" * (r.number(2) % 8192) + r.pick(["", "k", "MiB", "%"])  # of any length
    if kind in (0, 1):
        return r.pick(WORDS)
    if kind == 2:
        return "--" + r.pick(LONG_NAMES)
    if kind == 3:
        return "--%s=%s" % (r.pick(LONG_NAMES), r.pick(VALUES))
    if kind == 4:
        return r.pick(VALUES)
    if kind == 5:
        return r.pick(WORDS) + r.pick(VALUES)
    if kind == 6:
        return r.pick(OPERANDS)
    return r.take(r.byte() % 24).decode("utf-8", "surrogateescape")


def outcome(argv):
    try:
        return "ok", cli.parse_args(argv)
    except cli.UsageError as error:
        assert isinstance(error.message, str) and error.message and str(error) == error.message, repr(error)
        return "usage", error.message, error.hint, error.quiet


def check_options(opts):
    assert isinstance(opts, cli.Options)
    assert opts.mode in (cli.COMPRESS, cli.DECOMPRESS, cli.TEST, cli.LIST), opts.mode
    assert opts.format in formats.CHOICES and (opts.check is None or opts.check in cli.CHECK_NAMES), opts
    assert 0 <= opts.preset <= 9 and 0 <= opts.threads <= MAX_THREADS, opts
    assert 0 <= opts.block_size <= cli.MAX_SIZE and 0 <= opts.memlimit < 1 << 64, opts
    assert opts.quiet >= 0 and opts.verbose >= 0 and not (opts.quiet and opts.verbose), opts
    assert opts.action in (None, "help", "long-help", "version", "filters-help", "info-memory"), opts.action
    assert all(isinstance(name, str) for name in opts.files)


# Target 10: parse_args.

def fuzz_command(r):
    argv = [gen_word(r) for _ in range(r.byte() % 12)]
    frozen = tuple(argv)
    first = outcome(argv)
    assert tuple(argv) == frozen, "parse_args changed its argument"
    if first[0] == "ok":
        check_options(first[1])
        assert not first[1].files or set(first[1].files) <= set(argv)
        first = ("ok", vars(first[1]))
    again = outcome(frozen)
    if again[0] == "ok":
        again = ("ok", vars(again[1]))
    assert first == again, (argv, first, again)
