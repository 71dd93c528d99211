"""Typical misuses of pylzma_native: mypy and pyright must each report every line marked "misuse", and no other."""
import pylzma_native as lz

lz.compress("text")  # misuse: str is not bytes
lz.decompress(b"", format="xz")  # misuse: formats are ints
text: str = lz.open("f.xz").read()  # misuse: a binary mode reads bytes
data: bytes = lz.open("f.xz", "rt").read()  # misuse: a text mode reads str
lz.LZMAFile("f.xz", "rt")  # misuse: LZMAFile is binary; text modes come from open()
lz.LZMAFile("f.xz", memlimit="1 MiB")  # misuse: memlimit is an int
lz.LZMADecompressor().decompress(b"", max_length=None)  # misuse: max_length is an int
lz.LZMACompressor(preset="6")  # misuse: presets are ints
number: int = lz.__version__  # misuse: the version is a str
lz.is_check_supported()  # misuse: the check id is missing
lz.open(3.5)  # misuse: neither a path nor a file object
lz.read_index(b"blob", 0)  # misuse: one file, no offset
padding: str = lz.read_index("f.xz").padding  # misuse: padding is a byte count
