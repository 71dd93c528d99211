"""Deterministic benchmark corpus: text-like, binary-like and incompressible blocks from one seed.

Usage: python bench/corpus.py OUT [--size BYTES] [--seed N]

The corpus is a sequence of 256 KiB blocks whose kinds follow a fixed seeded order, about 45 % text,
35 % binary records and 20 % random bytes, so every slice of a few MiB holds all three kinds. The same
size and seed give the same bytes on every CPython from 3.9 on (only random.Random's documented,
version-stable methods are used).
"""
import argparse
import math
import os
import random
import struct
import sys

BLOCK = 256 * 1024
VERSION = 1  # bump when the bytes produced for a given size and seed change
KINDS = (("text", 45), ("binary", 35), ("random", 20))

_SYLLABLES = ("ka ro mi tse lan dor vi ul pe sha an en in on ter gra sto blu mar fe qui zo"
              " lo ne tha ri ca po de su ba mo").split()


def _vocabulary(rng, size=6000):
    words = set()
    while len(words) < size:
        n = 1 + min(int(rng.expovariate(0.6)), 5)
        words.add("".join(rng.choice(_SYLLABLES) for _ in range(n)))
    words = sorted(words)
    rng.shuffle(words)
    # Zipf-like weights: a few words are frequent, most are rare, as in natural text.
    return words, [1.0 / (rank + 1) ** 1.07 for rank in range(len(words))]


def _text_block(rng, vocab, weights):
    out, size = [], 0
    while size < BLOCK:
        words = rng.choices(vocab, weights, k=40 + rng.randrange(80))
        line, i = [], 0
        while i < len(words):
            n = 5 + rng.randrange(12)
            sentence = " ".join(words[i:i + n])
            line.append(sentence[:1].upper() + sentence[1:] + rng.choice(".!?.,;."))
            i += n
        para = " ".join(line) + "\n\n"
        out.append(para)
        size += len(para)
    return "".join(out).encode("ascii")[:BLOCK]


def _binary_block(rng, record_id):
    """Fixed-size little-endian records: increasing ids, a small type set, a random-walk float, tags."""
    tags = [bytes(rng.choice(b"ABCDEFGH") for _ in range(8)) for _ in range(12)]
    rec = struct.Struct("<IHhfQ8s")
    out = bytearray()
    value = rng.uniform(-100.0, 100.0)
    while len(out) < BLOCK:
        record_id += 1 + (rng.random() < 0.05) * rng.randrange(1, 50)
        value += rng.gauss(0.0, 0.5)
        out += rec.pack(record_id & 0xFFFFFFFF, rng.choice((1, 2, 2, 3, 3, 3, 7, 12)),
                        int(300 * math.sin(record_id / 97.0)), value,
                        1_600_000_000_000 + record_id * 1000 + rng.randrange(1000),
                        rng.choice(tags))
    return bytes(out[:BLOCK]), record_id


def generate(size, seed=1):
    """The corpus bytes for (size, seed)."""
    rng = random.Random(seed)
    vocab, weights = _vocabulary(rng)
    names = [k for k, _ in KINDS]
    kind_weights = [w for _, w in KINDS]
    parts, record_id = [], 0
    for _ in range((size + BLOCK - 1) // BLOCK):
        kind = rng.choices(names, kind_weights)[0]
        if kind == "text":
            parts.append(_text_block(rng, vocab, weights))
        elif kind == "binary":
            block, record_id = _binary_block(rng, record_id)
            parts.append(block)
        else:
            parts.append(rng.getrandbits(BLOCK * 8).to_bytes(BLOCK, "little"))
    return b"".join(parts)[:size]


def ensure(path, size, seed=1):
    """Writes the corpus to `path` unless a file made with the same size, seed and VERSION is there."""
    stamp = "%s.stamp" % path
    want = "corpus v%d size=%d seed=%d\n" % (VERSION, size, seed)
    try:
        with open(stamp) as f:
            if f.read() == want and os.path.getsize(path) == size:
                return path
    except OSError:
        pass
    data = generate(size, seed)
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)
    with open(stamp, "w") as f:
        f.write(want)
    return path


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--size", type=int, default=32 << 20)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    ensure(args.out, args.size, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
