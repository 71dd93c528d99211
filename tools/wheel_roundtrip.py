"""Round trip in the three formats with our build loaded by path, which must lie in the folder named
(.ci/extra/60-wheel.sh). Usage: python tools/wheel_roundtrip.py TESTS_DIR BUILD_FOLDER"""
import os
import sys

sys.path.insert(0, sys.argv[1])
import buildpaths  # noqa: E402  (needs the path above)
from support.samples import lines  # noqa: E402

lz = buildpaths.load_lzma()
assert os.path.dirname(os.path.realpath(lz.__file__)) == os.path.realpath(sys.argv[2]), lz.__file__
data = lines(b"line %d of the packaging check\n", 20000)
for fmt, filters in ((lz.FORMAT_XZ, None), (lz.FORMAT_ALONE, None), (lz.FORMAT_RAW, [{"id": lz.FILTER_LZMA2}])):
    comp = lz.LZMACompressor(fmt, filters=filters)
    blob = comp.compress(data) + comp.flush()
    dec = lz.LZMADecompressor(fmt, filters=filters)
    pieces = [dec.decompress(blob, max_length=4096)]
    while not dec.eof:
        pieces.append(dec.decompress(b"", max_length=4096))
    assert b"".join(pieces) == data and max(map(len, pieces)) == 4096 and len(blob) < len(data) // 10, fmt
print("round trip in 3 formats with %s" % lz.__file__)
