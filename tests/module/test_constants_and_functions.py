"""The module's face: constants, the function table and is_check_supported (docstrings: test_signatures)."""
import pytest

# The 28 integer constants, in the order the module adds them.
CONSTANTS = [
    ("FORMAT_AUTO", 0),
    ("FORMAT_XZ", 1),
    ("FORMAT_ALONE", 2),
    ("FORMAT_RAW", 3),
    ("CHECK_NONE", 0),
    ("CHECK_CRC32", 1),
    ("CHECK_CRC64", 4),
    ("CHECK_SHA256", 10),
    ("CHECK_ID_MAX", 15),
    ("CHECK_UNKNOWN", 16),
    ("FILTER_LZMA1", 0x4000000000000001),
    ("FILTER_LZMA2", 0x21),
    ("FILTER_DELTA", 3),
    ("FILTER_X86", 4),
    ("FILTER_IA64", 6),
    ("FILTER_ARM", 7),
    ("FILTER_ARMTHUMB", 8),
    ("FILTER_SPARC", 9),
    ("FILTER_POWERPC", 5),
    ("MF_HC3", 3),
    ("MF_HC4", 4),
    ("MF_BT2", 0x12),
    ("MF_BT3", 0x13),
    ("MF_BT4", 0x14),
    ("MODE_FAST", 1),
    ("MODE_NORMAL", 2),
    ("PRESET_DEFAULT", 6),
    ("PRESET_EXTREME", 0x80000000),
]

FUNCTIONS = ["is_check_supported", "_encode_filter_properties", "_decode_filter_properties"]

FLOAT_MESSAGE = "integer argument expected, got float"


class FloatSub(float):
    pass


class Indexable:
    def __index__(self):
        return 4


def test_constants_values_types_and_order(lzma_mod):
    ints = [(name, value) for name, value in vars(lzma_mod).items() if type(value) is int]
    assert ints == CONSTANTS
    public = [name for name in vars(lzma_mod) if not name.startswith("__")]
    assert public == FUNCTIONS + [name for name, _ in CONSTANTS] + [
        "LZMAError", "LZMACompressor", "LZMADecompressor"]


def test_constant_relations(lzma_mod):
    assert lzma_mod.CHECK_UNKNOWN == lzma_mod.CHECK_ID_MAX + 1
    assert lzma_mod.PRESET_EXTREME > 0 and lzma_mod.PRESET_EXTREME.bit_length() == 32
    assert lzma_mod.FILTER_LZMA1 > 2**62


@pytest.mark.parametrize("args, kwargs", [((), {}), ((1, 2), {}), ((), {"check_id": 1})])
def test_is_check_supported_arity(lzma_mod, args, kwargs):
    with pytest.raises(TypeError):
        lzma_mod.is_check_supported(*args, **kwargs)


@pytest.mark.parametrize("check", list(range(17)) + [-1, -2**31, 2**31 - 1, 255, 256])
def test_is_check_supported_gives_liblzma_answer(lzma_mod, testhooks, check):
    result = lzma_mod.is_check_supported(check)
    assert type(result) is bool
    assert result is testhooks.ref_check_is_supported(check & 0xFFFFFFFF)


def test_is_check_supported_known_answers(lzma_mod):
    m = lzma_mod
    assert m.is_check_supported(m.CHECK_NONE) is True
    assert m.is_check_supported(m.CHECK_CRC32) is True
    assert m.is_check_supported(-1) is False
    assert m.is_check_supported(m.CHECK_UNKNOWN) is False
    # Integer-like arguments other than plain ints.
    assert m.is_check_supported(True) is True
    assert m.is_check_supported(Indexable()) is m.is_check_supported(4)


@pytest.mark.parametrize("arg", [0.0, 1.0, 4.0, -1.0, float("nan"), float("inf"), FloatSub(1.0)],
                         ids=repr)
def test_is_check_supported_refuses_floats(lzma_mod, arg):
    with pytest.raises(TypeError) as info:
        lzma_mod.is_check_supported(arg)
    assert str(info.value) == FLOAT_MESSAGE


@pytest.mark.parametrize("arg, error", [
    (2**31, OverflowError),
    (-2**31 - 1, OverflowError),
    (2**40, OverflowError),
    (2**64, OverflowError),
    ("1", TypeError),
    (None, TypeError),
    (b"\x01", TypeError),
    ([1], TypeError),
], ids=repr)
def test_is_check_supported_host_conversion_errors(lzma_mod, arg, error):
    with pytest.raises(error) as info:
        lzma_mod.is_check_supported(arg)
    assert str(info.value) != FLOAT_MESSAGE
