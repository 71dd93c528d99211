"""Sample payloads: numbered lines, lorem ipsum, prose, made-up words, machine code, noise; fixed by a seed."""
import functools
import random
import struct


def lines(template, count):
    """`count` lines made from `template` (a bytes format with one number), numbered from 0."""
    return b"".join(template % i for i in range(count))


@functools.lru_cache(maxsize=None)
def lorem(size, seed=0):
    """Compressible bytes: lorem-ipsum words drawn from a small vocabulary."""
    rng = random.Random(seed)
    vocabulary = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet", b"consectetur", b"%d" % seed, b"\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(vocabulary) + b" "
    return bytes(out[:size])


@functools.lru_cache(maxsize=None)
def made_up_words(size, seed):
    """Words of random letters, separated by spaces."""
    rng = random.Random(seed)
    vocabulary = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                  for _ in range(500)]
    out = b" ".join(rng.choice(vocabulary) for _ in range(40000))
    assert len(out) >= size
    return out[:size]


@functools.lru_cache(maxsize=None)
def noise(size, seed=0):
    """Incompressible bytes. LZMA2 stores them in uncompressed chunks, so its decoder then consumes
    input at the rate it produces output."""
    return random.Random(seed).randbytes(size)


_PROSE_WORDS = ("the stream block index header footer check filter chain delta branch converter dictionary literal "
                "match length distance state decoder encoder preset level mode fast normal padding size flags magic "
                "record field buffer input output memory limit error corrupt data format container raw alone of and "
                "to in is that it for on with as by at from or").split()


def _prose_line(rng, weights):
    return " ".join(rng.choices(_PROSE_WORDS, weights, k=rng.randint(4, 16))).capitalize() + rng.choice(".;,!?") + "\n"


def _code_item(rng):
    pick = rng.random()
    if pick < 0.15:  # x86 call rel32
        return b"\xe8" + struct.pack("<i", rng.randrange(-1 << 16, 1 << 16))
    if pick < 0.25:  # PowerPC bl
        return struct.pack(">I", 0x48000001 | (rng.randrange(1 << 16) << 2))
    if pick < 0.35:  # ARM bl
        return struct.pack("<I", 0xEB000000 | rng.randrange(1 << 16))
    if pick < 0.45:  # ARM-Thumb bl pair
        return struct.pack("<HH", 0xF000 | rng.randrange(1 << 8), 0xF800 | rng.randrange(1 << 11))
    if pick < 0.75:  # a table row: index, small value, constant tag
        return struct.pack("<IHH", rng.randrange(1 << 12), rng.randrange(64), 0xBEEF)
    return bytes(rng.choice((0x00, 0x48, 0x89, 0x8B, 0xC3, 0xFF, 0x0F, 0x90)) for _ in range(rng.randint(1, 8)))


def _from_pool(pool, size, rng, mean):
    """`size` bytes of pieces drawn at random from `pool` (pieces of about `mean` bytes)."""
    out = b"".join(rng.choices(pool, k=size // mean + 1))
    while len(out) < size:
        out += b"".join(rng.choices(pool, k=(size - len(out)) // mean + 1))
    return out[:size]


@functools.lru_cache(maxsize=None)
def prose(size, seed=0):
    """Prose-like ASCII: sentences of words from a small vocabulary with skewed frequencies, one per line."""
    rng = random.Random(seed)
    weights = [1.0 / (rank + 1) for rank in range(len(_PROSE_WORDS))]
    pool = [_prose_line(rng, weights).encode("ascii") for _ in range(3000)]
    return _from_pool(pool, size, rng, 60)


@functools.lru_cache(maxsize=None)
def machine_code(size, seed=1):
    """Machine-code-like bytes: branch instructions of several architectures among table rows and opcodes."""
    rng = random.Random(seed)
    return _from_pool([_code_item(rng) for _ in range(6000)], size, rng, 5)


# Named samples of the xz interoperability tables.
SAMPLE_SIZE = 48 * 1024
BIG_SIZE = 3 * 1024 * 1024
SAMPLES = {
    "text": lambda: prose(SAMPLE_SIZE),
    "binary": lambda: machine_code(SAMPLE_SIZE),
    "random": lambda: noise(SAMPLE_SIZE, seed=2),
    "empty": lambda: b"",
    "onebyte": lambda: b"\x7f",
    "text256k": lambda: prose(256 * 1024, seed=5),
    "random96k": lambda: noise(96 * 1024, seed=6),
    "text3m": lambda: prose(BIG_SIZE, seed=7),
    "binary3m": lambda: machine_code(BIG_SIZE, seed=8),
}
SMALL_SAMPLES = ("text", "binary", "random", "empty", "onebyte")


def sample(name):
    return SAMPLES[name]()
