"""Round trips with the package as installed: the three formats through the module's types, the functions, a
file and a block read through the index; the package must come from the folder named (or from those of a list
joined by ":", as for an editable install), and with --bundled its liblzma from the copy that a repaired wheel
carries (.ci/extra/60-wheel.sh). With --static=VERSION (the wheels of tools/wheels.sh and of cibuildwheel) no
liblzma library is loaded at all (where /proc/self/maps tells), the liblzma linked in is release VERSION at run
time and build time, and its threaded coders work, the threaded decoder included; --static alone takes VERSION
from PYLZMA_WHEEL_LIBLZMA. FOLDER "-" takes the package from wherever it is installed (cibuildwheel's test
environment).
Usage: python tools/wheel_roundtrip.py TESTS_DIR FOLDER[:FOLDER...] [--bundled | --static[=VERSION]]"""
import io
import os
import sys

sys.path.insert(0, sys.argv[1])
import pylzma_native as lz  # noqa: E402
import pylzma_native._blocks  # noqa: E402
import pylzma_native._lzma_wide  # noqa: E402  (loaded only for the chains that need it)
from support.samples import lines  # noqa: E402

folders = [os.path.realpath(f) for f in sys.argv[2].split(":")] if sys.argv[2] != "-" else []
for module in (lz, lz._lzma, lz._lzma_wide, lz._liblzma_version, lz._block_decoder):
    assert not folders or any(os.path.realpath(module.__file__).startswith(f + os.sep) for f in folders), (
        module.__file__, folders)
folder = folders[0] if folders else os.path.dirname(os.path.dirname(os.path.realpath(lz.__file__)))
loaded = []
if os.path.exists("/proc/self/maps"):
    with open("/proc/self/maps") as maps:
        loaded = sorted({line.split()[-1] for line in maps if line.rsplit("/", 1)[-1].startswith("liblzma")})
static = [a.partition("=")[2] or os.environ["PYLZMA_WHEEL_LIBLZMA"] for a in sys.argv if a.split("=")[0] == "--static"]
if "--bundled" in sys.argv:
    assert loaded and all(p.startswith(os.path.join(folder, "pylzma_native.libs") + os.sep) for p in loaded), loaded
data = lines(b"line %d of the packaging check\n", 20000)
if static:
    assert not loaded and lz.LIBLZMA_VERSION == lz.LIBLZMA_COMPILED_VERSION == static[0], (loaded, lz.LIBLZMA_VERSION)
    # Without liblzma's threaded decoder the package refuses threads > 1 for decoding: this call proves it is there.
    comp = lz.LZMACompressor(threads=4, block_size=1 << 16)
    blob = comp.compress(data * 4) + comp.flush()
    assert lz.LZMADecompressor(threads=4).decompress(blob) == data * 4
    assert lz.decompress(blob, threads=0) == data * 4 and lz.compress(data, threads=0) != b""
for fmt, filters in ((lz.FORMAT_XZ, None), (lz.FORMAT_ALONE, None), (lz.FORMAT_RAW, [{"id": lz.FILTER_LZMA2}])):
    comp = lz.LZMACompressor(fmt, filters=filters)
    blob = comp.compress(data) + comp.flush()
    dec = lz.LZMADecompressor(fmt, filters=filters)
    pieces = [dec.decompress(blob, max_length=4096)]
    while not dec.eof:
        pieces.append(dec.decompress(b"", max_length=4096))
    assert b"".join(pieces) == data and max(map(len, pieces)) == 4096 and len(blob) < len(data) // 10, fmt
    assert lz.decompress(lz.compress(data, fmt, filters=filters), fmt, filters=filters) == data
blocks = pylzma_native._blocks.BlockReader(io.BytesIO(lz.compress(data, block_size=1 << 16)))
assert blocks.index.block_count > 2 and blocks.read_at(300000, 5000) == data[300000:305000]
buffer = io.BytesIO()
with lz.open(buffer, "wt", encoding="utf-8") as f:
    f.write(data.decode())
written = buffer.getvalue()  # the file object given stays open
assert lz.decompress(written + written) == data * 2
print("round trips with pylzma_native %s from %s (liblzma %s, built with %s, %s)"
      % (lz.__version__, os.path.dirname(lz.__file__), lz.LIBLZMA_VERSION, lz.LIBLZMA_COMPILED_VERSION,
         "linked in, threaded decoder present" if static else "loaded from " + ", ".join(loaded)))
