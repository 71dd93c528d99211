"""_encode_filter_properties and _decode_filter_properties, compared with liblzma called directly."""
import array
import ast
import subprocess
import sys

import pytest
from hypothesis import given, strategies as st

import buildpaths
from support.coders import BCJ_IDS, DELTA, LIBRARY_MESSAGES, LZMA1, LZMA2, LZMA_IDS
from support.leaks import assert_no_leak

ARM64 = 0x0A  # known to liblzma 5.4 and later, not to this module
FAMILY_IDS = LZMA_IDS + [DELTA] + BCJ_IDS
U32_MAX = 2**32 - 1
LZMA_FIELDS = ["dict_size", "lc", "lp", "pb", "mode", "nice_len", "mf", "depth"]

# Branch-filter properties (start offset 0) for which liblzma's decoder makes no options block.
NO_BLOCK_PROPS = (b"", b"\x00\x00\x00\x00")

# Keys of a decoded specifier, in order, by family.
DECODED_KEYS = {LZMA1: ["id", "lc", "lp", "pb", "dict_size"], LZMA2: ["id", "dict_size"],
                DELTA: ["id", "dist"], **{fid: ["id", "start_offset"] for fid in BCJ_IDS}}


def ref_encode(th, specifier):
    """(status, properties) from liblzma for the options the specifier describes."""
    fid = specifier["id"]
    if fid in LZMA_IDS:
        fields = [specifier.get(field, -1) for field in LZMA_FIELDS]
        return th.ref_encode_lzma(fid, specifier.get("preset", 6), *fields)
    if fid == DELTA:
        return th.ref_encode_delta(specifier.get("dist", 1))
    return th.ref_encode_bcj(fid, specifier.get("start_offset", 0))


def ref_decode(th, fid, props):
    """(status, the specifier liblzma's decoded options give, or None)."""
    status, fields = th.ref_decode(fid, bytes(props))
    if status != 0:
        return status, None
    fields.pop("type", None)  # the delta type is always bytewise and not part of a specifier
    if fid in BCJ_IDS:
        fields.setdefault("start_offset", 0)  # liblzma gives no options block for offset 0
    return status, dict({"id": fid}, **fields)


def expect_like_liblzma(module, call, status, expected):
    """Runs call(): its result must be `expected` when liblzma's status was 0, else the status's
    LZMAError."""
    if status == 0:
        result = call()
        assert result == expected and type(result) is type(expected)
        return result
    with pytest.raises(module.LZMAError) as info:
        call()
    assert str(info.value) == LIBRARY_MESSAGES[status]
    return None


lzma_specs = st.fixed_dictionaries({"id": st.sampled_from(LZMA_IDS)}, optional={
    "preset": st.integers(0, 9) | st.integers(0, 9).map(lambda p: p | 0x80000000),
    "dict_size": st.integers(0, U32_MAX) | st.sampled_from([4096, 1 << 20, 3 << 20, 1 << 30]),
    "lc": st.integers(0, 5), "lp": st.integers(0, 5), "pb": st.integers(0, 5),
    "mode": st.integers(0, 3), "nice_len": st.integers(0, 300),
    "mf": st.sampled_from([3, 4, 18, 19, 20, 99]), "depth": st.integers(0, 1000)})
delta_specs = st.fixed_dictionaries({"id": st.just(DELTA)}, optional={"dist": st.integers(0, 300)})
bcj_specs = st.fixed_dictionaries({"id": st.sampled_from(BCJ_IDS)},
                                  optional={"start_offset": st.integers(0, U32_MAX)})
any_spec = lzma_specs | delta_specs | bcj_specs


@pytest.mark.parametrize("specifier, props", [
    ({"id": LZMA1}, b"]\x00\x00\x80\x00"),  # lc 3, lp 0, pb 2; 8 MiB
    ({"id": LZMA1, "lc": 0, "lp": 2, "pb": 0, "dict_size": 0x12345678}, b"\x12\x78\x56\x34\x12"),
    ({"id": LZMA2}, b"\x16"),
    ({"id": LZMA2, "dict_size": 8388608}, b"\x16"),
    ({"id": LZMA2, "preset": 0x80000009}, b"\x1c"),  # 64 MiB
    ({"id": LZMA2, "dict_size": 0}, b"\x00"),
    ({"id": LZMA2, "dict_size": U32_MAX}, b"\x28"),
    ({"id": DELTA}, b"\x00"),
    ({"id": DELTA, "dist": 4}, b"\x03"),
    ({"id": DELTA, "dist": 256}, b"\xff"),
    ({"id": 4}, b""),  # liblzma reports size 0 for start offset 0
    ({"id": 9, "start_offset": 0x01020304}, b"\x04\x03\x02\x01"),
])
def test_encode_known_values(lzma_mod, testhooks, specifier, props):
    result = lzma_mod._encode_filter_properties(specifier)
    assert type(result) is bytes and result == props
    assert ref_encode(testhooks, specifier) == (0, props)


@given(specifier=any_spec)
def test_encode_matches_liblzma(lzma_mod, testhooks, specifier):
    status, props = ref_encode(testhooks, specifier)
    expect_like_liblzma(lzma_mod, lambda: lzma_mod._encode_filter_properties(specifier), status, props)


@pytest.mark.parametrize("specifier", [
    {"id": LZMA1, "lc": 5}, {"id": LZMA1, "lc": 3, "lp": 2}, {"id": LZMA1, "pb": 5},
    {"id": LZMA1, "lp": 5, "lc": 0}, {"id": DELTA, "dist": 0}, {"id": DELTA, "dist": 257},
    {"id": DELTA, "dist": U32_MAX},
])
def test_encode_refused_by_liblzma(lzma_mod, testhooks, specifier):
    status, _ = ref_encode(testhooks, specifier)
    assert status != 0
    expect_like_liblzma(lzma_mod, lambda: lzma_mod._encode_filter_properties(specifier), status, None)


@pytest.mark.parametrize("fid, props, values", [
    (LZMA1, b"]\x00\x00\x80\x00", [3, 0, 2, 8388608]),
    (LZMA1, b"\x00\xff\xff\xff\xff", [0, 0, 0, U32_MAX]),
    (LZMA2, b"\x16", [8388608]),
    (LZMA2, b"\x28", [U32_MAX]),
    (DELTA, b"\x03", [4]),
    (DELTA, b"\xff", [256]),
    (4, b"\x10\x00\x00\x00", [16]),
    (8, b"\xff\xff\xff\xff", [U32_MAX]),
])
def test_decode_keys_order_and_types(lzma_mod, fid, props, values):
    for buffer in (props, bytearray(props), memoryview(props), array.array("B", props),
                   memoryview(b"\x00" + props + b"\x00")[1:-1]):
        result = lzma_mod._decode_filter_properties(fid, buffer)
        assert type(result) is dict
        assert list(result.items()) == list(zip(DECODED_KEYS[fid], [fid] + values))
        assert all(type(k) is str and type(v) is int for k, v in result.items())


# Encoded properties are of one fixed size per family (a branch filter's may also be empty).
PROPS_SIZE = {LZMA1: 5, LZMA2: 1, DELTA: 1, **{fid: 4 for fid in BCJ_IDS}}
props_for_family = st.sampled_from(FAMILY_IDS).flatmap(lambda fid: st.tuples(st.just(fid), st.binary(
    max_size=6) | st.binary(min_size=PROPS_SIZE[fid], max_size=PROPS_SIZE[fid])))


@given(case=props_for_family)
def test_decode_matches_liblzma(lzma_mod, testhooks, case):
    fid, props = case
    status, expected = ref_decode(testhooks, fid, props)
    result = expect_like_liblzma(lzma_mod, lambda: lzma_mod._decode_filter_properties(fid, props), status,
                                 expected)
    if result is not None:
        assert list(result) == DECODED_KEYS[fid]


valid_props = st.one_of(
    st.tuples(st.just(LZMA1), st.tuples(st.integers(0, 4), st.integers(0, 4), st.integers(0, 4))
              .filter(lambda t: t[0] + t[1] <= 4)
              .flatmap(lambda t: st.binary(min_size=4, max_size=4).map(
                  lambda d: bytes([(t[2] * 5 + t[1]) * 9 + t[0]]) + d))),
    st.tuples(st.just(LZMA2), st.integers(0, 40).map(lambda b: bytes([b]))),
    st.tuples(st.just(DELTA), st.integers(0, 255).map(lambda b: bytes([b]))),
    st.tuples(st.sampled_from(BCJ_IDS), st.integers(1, U32_MAX).map(lambda v: v.to_bytes(4, "little"))),
)


@given(case=valid_props)
def test_encode_of_decoded_gives_same_properties(lzma_mod, case):
    fid, props = case
    assert lzma_mod._encode_filter_properties(lzma_mod._decode_filter_properties(fid, props)) == props


@given(specifier=any_spec)
def test_decode_of_encoded_keeps_the_options(lzma_mod, testhooks, specifier):
    try:
        props = lzma_mod._encode_filter_properties(specifier)
    except lzma_mod.LZMAError:
        return  # refusals are compared with liblzma in test_encode_matches_liblzma
    fid = specifier["id"]
    decoded = lzma_mod._decode_filter_properties(fid, props)
    assert (0, decoded) == ref_decode(testhooks, fid, props)
    options = testhooks.ref_lzma_preset(specifier.get("preset", 6)) if fid in LZMA_IDS else {
        "dist": 1, "start_offset": 0}
    options.update(specifier)
    if fid == LZMA2:
        # The LZMA2 properties round the dictionary size up (to 4 KiB at least).
        assert decoded["dict_size"] >= max(options["dict_size"], 4096)
    else:
        assert decoded == {key: options[key] for key in DECODED_KEYS[fid]}


def test_decode_branch_properties_without_block(lzma_mod):
    # liblzma decodes empty or all-zero branch-filter properties into no options block (start
    # offset 0); run in a child, since the failure is a crash of the interpreter.
    cases = [(fid, props) for fid in BCJ_IDS for props in NO_BLOCK_PROPS]
    code = ("import sys; sys.path.insert(0, %r); import pylzma_native._lzma as m;"
            "print([m._decode_filter_properties(*case) for case in %r])"
            % (str(buildpaths.TESTS), cases))
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, "child ended with %d: %s" % (child.returncode, child.stderr[-400:])
    for (fid, _), specifier in zip(cases, ast.literal_eval(child.stdout)):
        assert specifier == {"id": fid, "start_offset": 0}
        assert lzma_mod._encode_filter_properties(specifier) == b""


@pytest.mark.parametrize("fid, props", [
    (LZMA1, b""), (LZMA1, b"]\x00\x00\x80"), (LZMA1, b"]\x00\x00\x80\x00\x00"),
    (LZMA1, b"\xe1\x00\x00\x00\x00"), (LZMA1, bytes([(0 * 5 + 1) * 9 + 4]) + b"\x00" * 4),
    (LZMA2, b""), (LZMA2, b"\x29"), (LZMA2, b"\xff"), (LZMA2, b"\x16\x00"),
    (DELTA, b""), (DELTA, b"\x00\x00"),
    (4, b"\x00"), (4, b"\x00" * 5), (9, b"\x00" * 3),
    (0, b""), (2, b""), (2**62, b""), (2**64 - 1, b""), (2**32 + LZMA2, b"\x16"),
])
def test_decode_refused_by_liblzma(lzma_mod, testhooks, fid, props):
    status, _ = ref_decode(testhooks, fid, props)
    assert status != 0
    expect_like_liblzma(lzma_mod, lambda: lzma_mod._decode_filter_properties(fid, props), status, None)


@pytest.mark.parametrize("props", [b"", b"\x00\x00\x00\x00", b"\x10\x00\x00\x00"])
def test_decode_filter_unknown_to_module(lzma_mod, testhooks, props):
    if testhooks.ref_decode(ARM64, props)[0] != 0:
        pytest.skip("this liblzma does not decode ARM64 properties")
    with pytest.raises(ValueError) as info:
        lzma_mod._decode_filter_properties(ARM64, props)
    assert str(info.value) == "Invalid filter ID: 10"


@pytest.mark.parametrize("function, args, kwargs", [
    ("_decode_filter_properties", (), {}),
    ("_decode_filter_properties", (4,), {}),
    ("_decode_filter_properties", (4, b"", b""), {}),
    ("_decode_filter_properties", (), {"filter_id": 4, "encoded_props": b""}),
    ("_decode_filter_properties", (4,), {"encoded_props": b""}),
    ("_encode_filter_properties", (), {}),
    ("_encode_filter_properties", ({"id": 4}, {"id": 4}), {}),
    ("_encode_filter_properties", (), {"filter": {"id": 4}}),
])
def test_arity(lzma_mod, function, args, kwargs):
    with pytest.raises(TypeError):
        getattr(lzma_mod, function)(*args, **kwargs)


class Indexable:
    def __index__(self):
        return 4


@pytest.mark.parametrize("fid, props, error", [
    (-1, b"", OverflowError),
    (2**64, b"", OverflowError),
    ("4", b"", TypeError),
    (4.0, b"", TypeError),
    (None, b"", TypeError),
    (Indexable(), b"", TypeError),
    # The ID is converted before the buffer is asked for.
    (-1, "not a buffer", OverflowError),
    (2**64, None, OverflowError),
    (4, "\x00\x00\x00\x00", TypeError),
    (4, None, TypeError),
    (4, 1234, TypeError),
    (4, [0, 0, 0, 0], TypeError),
], ids=repr)
def test_decode_host_argument_errors(lzma_mod, fid, props, error):
    with pytest.raises(error):
        lzma_mod._decode_filter_properties(fid, props)


def test_decode_non_contiguous_buffer(lzma_mod):
    strided = memoryview(b"\x10\xaa\x00\xaa\x00\xaa\x00\xaa")[::2]
    # Refused either by the exporter (simple request) or by the module's contiguity check.
    with pytest.raises((BufferError, TypeError)):
        lzma_mod._decode_filter_properties(4, strided)


# Leak checks: every path, succeeding and failing, a few thousand times.

def _encode_cases():
    big = int("1048576")
    return {
        "lzma1": {"id": LZMA1, "dict_size": big, "lc": 1},
        "lzma2": {"id": LZMA2, "preset": 9, "dict_size": big},
        "delta": {"id": DELTA, "dist": int("200")},
        "bcj": {"id": 7, "start_offset": big},
        "bcj-empty": {"id": 4},
        "refused-lc": {"id": LZMA1, "lc": 5, "dict_size": big},
        "refused-dist": {"id": DELTA, "dist": 0},
        "unknown-id": {"id": big},
        "preset-refused": {"id": LZMA2, "preset": int("10")},
        "parse-fails": {"id": LZMA2, "dict_size": big, "dist": 1},
        "not-a-dict": [big],
    }


@pytest.mark.parametrize("name", list(_encode_cases()))
def test_encode_does_not_leak(lzma_mod, name):
    specifier = _encode_cases()[name]
    values = list(specifier.values()) if isinstance(specifier, dict) else list(specifier)
    assert_no_leak(lambda: lzma_mod._encode_filter_properties(specifier), [specifier] + values)


@pytest.mark.parametrize("fid, props", [
    (LZMA1, b"]\x00\x00\x80\x00"), (LZMA2, bytearray(b"\x16")), (DELTA, b"\x03"),
    (6, memoryview(b"\x10\x00\x00\x00")),
    (ARM64, b"\x10\x00\x00\x00"),  # decoded by liblzma, then refused: the block is freed
    (ARM64, b""),
    (LZMA1, b"\xff\x00\x00\x00\x00"), (2, b""),  # refused by liblzma
    (4, memoryview(b"\x10\xaa\x00\xaa\x00\xaa\x00\xaa")[::2]),
    (4, "text"), (2**64, b""), (int("1048576"), bytearray(b"\x00")),
])
def test_decode_does_not_leak(lzma_mod, fid, props):
    assert_no_leak(lambda: lzma_mod._decode_filter_properties(fid, props), [fid, props])
