"""The aarch64 wheel under qemu, against the host's x86_64 xz (run as a child process): every XZ Utils test file
decodes, in one call and in tiny pieces, to what `xz -dc` prints or fails as xz fails; the threaded coders write
streams that `xz -T4` reads and read xz's threaded streams, under output limits too; LZMAFile writes, appends,
reads, seeks and iterates files that xz reads and wrote. tools/wheel_roundtrip.py adds the rest; the command is
checked by .ci/extra/64-wheels-aarch64.sh.
Usage: python tools/wheel_aarch64_checks.py TESTS_DIR XZ_TEST_FILES WORK_DIR"""
import platform
import shutil
import sys
from pathlib import Path

sys.path.insert(0, sys.argv[1])
import pylzma_native as lz  # noqa: E402
from support import interop  # noqa: E402
from support.samples import prose  # noqa: E402
from support.xz import Xz  # noqa: E402

assert platform.machine() == "aarch64", platform.machine()
xz = Xz(shutil.which("xz"))
work = Path(sys.argv[3])

files = interop.corpus_files(sys.argv[2])
assert len(files) > 90, "too few XZ Utils test files in %s" % sys.argv[2]
for path in files:
    interop.check_corpus_file(lz._lzma, xz, path)

data = prose(3 << 20, seed=26)
ours = lz.compress(data, threads=4, block_size=256 << 10)
assert xz.describe(ours)["blocks"] == 12 and xz.ok(["-dc", "-T4"], ours) == data
theirs = xz.ok(["-c", "-3", "-T4", "--block-size=256KiB"], data)
assert lz.decompress(theirs, threads=4) == data
dec = lz.LZMADecompressor(threads=4)
pieces = [dec.decompress(theirs, max_length=1 << 16)]
while not dec.eof:
    pieces.append(dec.decompress(b"", max_length=1 << 16))
assert b"".join(pieces) == data and max(map(len, pieces)) == 1 << 16 and dec.check == lz.CHECK_CRC64

path = work / "file.xz"
with lz.open(path, "wb", preset=1) as f:
    f.write(data[:1 << 20])
with lz.open(path, "ab", check=lz.CHECK_SHA256) as f:  # a second stream
    f.write(data[1 << 20:])
assert xz.ok(["-dc", str(path)]) == data
text = work / "text.xz"
text.write_bytes(xz.ok(["-c"], data))
with lz.open(text, "rt", encoding="ascii") as f:
    assert "".join(f) == data.decode("ascii")
with lz.LZMAFile(path) as f:
    f.seek(2 << 20)
    assert f.read(4096) == data[2 << 20:(2 << 20) + 4096] and f.tell() == (2 << 20) + 4096
    f.seek(100)  # backward: decodes again from the start
    assert f.readline() == data[100:data.index(b"\n", 100) + 1]
print("%s, CPython %s: %d XZ Utils files as xz -dc has them; threaded streams both ways; files with xz"
      % (platform.machine(), platform.python_version(), len(files)))
