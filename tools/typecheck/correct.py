"""A correct user of pylzma_native: neither mypy nor pyright may report anything here."""
import io
from typing import List

import pylzma_native as lz
from pylzma_native import LZMAFile


def round_trip(data: bytes) -> bytes:
    blob: bytes = lz.compress(data, format=lz.FORMAT_XZ, check=lz.CHECK_SHA256, preset=6 | lz.PRESET_EXTREME)
    return lz.decompress(blob, memlimit=1 << 26)


def raw(data: bytes) -> bytes:
    chain = [{"id": lz.FILTER_DELTA, "dist": 4}, {"id": lz.FILTER_LZMA2, "preset": 9}]
    return lz.decompress(lz.compress(data, lz.FORMAT_RAW, filters=chain), lz.FORMAT_RAW, filters=chain)


def files(path: str) -> str:
    with lz.open(path, "wb", preset=1) as out:
        out.write(b"binary\n")
    binary: LZMAFile = lz.open(path)
    first: bytes = binary.readline()
    binary.seek(0)
    binary.close()
    with lz.open(path, "at", encoding="utf-8") as text:
        text.write("text\n")
    with lz.open(path, "rt", encoding="utf-8", newline="") as back:
        wrapper: io.TextIOWrapper = back
        return first.decode() + wrapper.read()


def in_memory(blob: bytes) -> List[bytes]:
    with lz.LZMAFile(io.BytesIO(blob)) as f:
        return [line for line in f] + [f.peek(1), f.read1(10)]


def streaming(chunks: List[bytes]) -> bytes:
    comp = lz.LZMACompressor(lz.FORMAT_XZ, preset=0)
    blob = b"".join(comp.compress(c) for c in chunks) + comp.flush()
    dec = lz.LZMADecompressor()
    out = dec.decompress(blob, max_length=1 << 16)
    while not dec.eof:
        out += dec.decompress(b"", 1 << 16)
    return out + dec.unused_data


def describe() -> str:
    supported: bool = lz.is_check_supported(lz.CHECK_CRC64)
    try:
        lz.decompress(b"not compressed")
    except lz.LZMAError as exc:
        return "%s %s %s %s %s" % (lz.__version__, lz.LIBLZMA_VERSION, lz.LIBLZMA_COMPILED_VERSION, supported, exc)
    return ""


def index(path: str, blob: bytes) -> int:
    info: lz.XzIndex = lz.read_index(path)
    block = info.find_block(info.uncompressed_size // 2)
    middle = 0 if block is None else block.compressed_offset + block.total_size
    streams: int = len(lz.read_index(io.BytesIO(blob)).streams)
    return middle + streams + sum(b.uncompressed_size for s in info.streams for b in s.blocks()) + info.checks
