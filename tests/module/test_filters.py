"""Filter specifiers into liblzma filter records, and sequences of them into filter chains."""
import collections.abc

import pytest
from hypothesis import given, strategies as st

from support.coders import BCJ_IDS, DELTA, LZMA1, LZMA2, LZMA_IDS, PRESET_EXTREME
from support.leaks import assert_no_leak

UNKNOWN = 2**64 - 1  # LZMA_VLI_UNKNOWN, also what a failed "id" conversion leaves
U32_MAX = 2**32 - 1
DELTA_TYPE_BYTE = 0

NOT_A_MAPPING = "Filter specifier must be a dict or dict-like object"
NO_ID = 'Filter specifier must have an "id" entry'
BAD_LZMA = "Invalid filter specifier for LZMA filter"
BAD_DELTA = "Invalid filter specifier for delta filter"
BAD_BCJ = "Invalid filter specifier for BCJ filter"
TOO_MANY = "Too many filters - liblzma supports a maximum of 4"
LZMA_FIELDS = ["dict_size", "lc", "lp", "pb", "mode", "nice_len", "mf", "depth"]

# Marks the rows whose exception is LZMAError, resolved per path (the test hooks carry their own copy).
LZMA_ERROR = "LZMAError"


class Mapping(collections.abc.Mapping):
    """A mapping that is not a dict; `failing` maps keys to exceptions that a lookup raises."""

    def __init__(self, entries, failing=None):
        self._entries = dict(entries)
        self._failing = dict(failing or {})

    def __getitem__(self, key):
        if key in self._failing:
            raise self._failing[key]
        return self._entries[key]

    def __iter__(self):
        return iter(self._entries)

    def __len__(self):
        return len(self._entries)


class Sequence:
    """Reports `length` elements and serves them from `items`, except that index `failing` raises
    `exc`; without items, looking at any element is an error of the test."""

    def __init__(self, length, items=None, failing=None, exc=None):
        self._length, self._items, self._failing, self._exc = length, items, failing, exc

    def __len__(self):
        return self._length

    def __getitem__(self, index):
        if self._items is None:
            raise AssertionError("element %d looked at" % index)
        if index == self._failing:
            raise self._exc
        return self._items[index]


def _rows():
    """(specifier, exception type, message or None for the host's own, id left in the record)."""
    rows = [
        (5, TypeError, NOT_A_MAPPING, UNKNOWN),
        (None, TypeError, NOT_A_MAPPING, UNKNOWN),
        ({1, 2}, TypeError, NOT_A_MAPPING, UNKNOWN),
        ({}, ValueError, NO_ID, UNKNOWN),
        ({"preset": 6, "dist": 1}, ValueError, NO_ID, UNKNOWN),
        (Mapping({"preset": 6}), ValueError, NO_ID, UNKNOWN),
        ({"id": -1}, OverflowError, None, UNKNOWN),
        ({"id": 2**64}, OverflowError, None, UNKNOWN),
        ({"id": "33"}, TypeError, None, UNKNOWN),
        ({"id": 33.0}, TypeError, None, UNKNOWN),
        ({"id": None}, TypeError, None, UNKNOWN),
    ]
    # Unknown IDs, compared as full 64-bit values (no truncation to 32 bits).
    for fid in [0, 1, 2, 10, 11, 32, 34, 2**32 + 33, 2**32 + 3, LZMA1 + 1, LZMA1 & ~1, 2**63, UNKNOWN]:
        rows.append(({"id": fid}, ValueError, "Invalid filter ID: %d" % fid, fid))
    rows.append(({"id": True}, ValueError, "Invalid filter ID: 1", 1))
    for bad in [{"preset": 6}, {"dist": 2**32}, {"dist": -1}, {"dist": "1"}, {"dist": None},
                {"start_offset": 0}, {"dict_size": 1}, {1: 1}]:
        rows.append(({"id": DELTA, **bad}, ValueError, BAD_DELTA, DELTA))
    for fid in BCJ_IDS:
        for bad in [{"preset": 6}, {"start_offset": 2**32}, {"start_offset": -1}, {"dist": 1}]:
            rows.append(({"id": fid, **bad}, ValueError, BAD_BCJ, fid))
    for fid in LZMA_IDS:
        rows += [
            # "preset" is read before the keyword parse: its errors win over bad keys.
            ({"id": fid, "preset": None}, TypeError, None, fid),
            ({"id": fid, "preset": None, "dist": 1}, TypeError, None, fid),
            ({"id": fid, "preset": "6"}, TypeError, None, fid),
            ({"id": fid, "preset": 6.0}, TypeError, None, fid),
            ({"id": fid, "preset": -1}, OverflowError, None, fid),
            ({"id": fid, "preset": -1, "dist": 1}, OverflowError, None, fid),
            ({"id": fid, "preset": 2**64}, OverflowError, None, fid),
            ({"id": fid, "preset": 2**32}, OverflowError, "Value too large for uint32_t type", fid),
            ({"id": fid, "preset": UNKNOWN}, OverflowError, "Value too large for uint32_t type", fid),
            ({"id": fid, "preset": 10}, LZMA_ERROR, "Invalid compression preset: 10", fid),
            ({"id": fid, "preset": 10, "dist": 1}, LZMA_ERROR, "Invalid compression preset: 10", fid),
            ({"id": fid, "preset": PRESET_EXTREME | 10}, LZMA_ERROR, "Invalid compression preset: 2147483658", fid),
            ({"id": fid, "preset": U32_MAX}, LZMA_ERROR, "Invalid compression preset: 4294967295", fid),
            (Mapping({"id": fid, "preset": 10}), LZMA_ERROR, "Invalid compression preset: 10", fid),
            (Mapping({"id": fid, "preset": None}), TypeError, None, fid),
        ]
        for bad in [{"dict_size": 2**32}, {"mode": 2**40}, {"mf": 2**32}, {"lc": -1}, {"pb": "2"},
                    {"nice_len": 64.0}, {"depth": None}, {"dist": 1}, {"start_offset": 0},
                    {"preset": 6, "id2": 1}, {1: 1}]:
            rows.append(({"id": fid, **bad}, ValueError, BAD_LZMA, fid))
    return rows


FAILURES = [pytest.param(*row, id="%d-%r" % (i, row[0])[:80]) for i, row in enumerate(_rows())]


def _resolve(exc_type, module):
    return module.LZMAError if exc_type == LZMA_ERROR else exc_type


def _check_exception(exc, exc_type, message):
    assert type(exc) is exc_type
    if message is not None:  # else the host's own conversion error, whose wording is the host's
        assert str(exc) == message


@pytest.mark.parametrize("specifier, exc_type, message, record_id", FAILURES)
def test_converter_failures(testhooks, specifier, exc_type, message, record_id):
    ok, fid, options_is_null, exc = testhooks.convert_filter(specifier)
    assert (ok, fid, options_is_null) == (False, record_id, True)
    _check_exception(exc, _resolve(exc_type, testhooks), message)


@pytest.mark.parametrize("specifier, exc_type, message, record_id", FAILURES)
def test_failures_through_chain_and_encoder(lzma_mod, testhooks, specifier, exc_type, message, record_id):
    # As the third element of a chain, after two good ones (whose blocks are freed again).
    with pytest.raises(Exception) as info:
        testhooks.parse_chain([{"id": LZMA2}, {"id": DELTA}, specifier, {"id": 4}])
    _check_exception(info.value, _resolve(exc_type, testhooks), message)
    with pytest.raises(Exception) as info:
        lzma_mod._encode_filter_properties(specifier)
    _check_exception(info.value, _resolve(exc_type, lzma_mod), message)


@pytest.mark.parametrize("key, specifier", [
    ("id", Mapping({"id": LZMA2}, {"id": RuntimeError("lookup")})),
    ("id", Mapping({"id": LZMA2}, {"id": LookupError("lookup")})),
    ("preset", Mapping({"id": LZMA2}, {"preset": RuntimeError("lookup")})),
    ("preset", Mapping({"id": LZMA1}, {"preset": IndexError("lookup")})),
])
def test_lookup_errors_pass_unchanged(lzma_mod, testhooks, key, specifier):
    raised = specifier._failing[key]
    ok, fid, options_is_null, exc = testhooks.convert_filter(specifier)
    assert exc is raised
    assert (ok, fid, options_is_null) == (False, UNKNOWN if key == "id" else specifier["id"], True)
    with pytest.raises(type(raised)) as info:
        lzma_mod._encode_filter_properties(specifier)
    assert info.value is raised


@pytest.mark.parametrize("preset", list(range(10)) + [p | PRESET_EXTREME for p in range(10)])
def test_lzma_presets_equal_liblzma(testhooks, preset):
    expected = testhooks.ref_lzma_preset(preset)
    assert expected is not None
    for fid in LZMA_IDS:
        assert testhooks.parse_chain([{"id": fid, "preset": preset}]) == [(fid, expected)]


def test_lzma_defaults_and_overrides(testhooks):
    preset6, preset9 = testhooks.ref_lzma_preset(6), testhooks.ref_lzma_preset(9)
    assert testhooks.parse_chain([{"id": LZMA2}]) == [(LZMA2, preset6)]
    assert testhooks.parse_chain([{"id": LZMA1, "preset": 9, "dict_size": 1048576}]) == [
        (LZMA1, dict(preset9, dict_size=1048576))]
    # No range test beyond 32 bits: mode 7 and match finder 99 reach liblzma unchanged.
    assert testhooks.parse_chain([{"id": LZMA2, "mode": 7, "mf": 99}]) == [
        (LZMA2, dict(preset6, mode=7, mf=99))]


@given(preset=st.integers(0, 9) | st.integers(0, 9).map(lambda p: p | PRESET_EXTREME),
       fields=st.dictionaries(st.sampled_from(LZMA_FIELDS), st.integers(0, U32_MAX)),
       fid=st.sampled_from(LZMA_IDS), give_preset=st.booleans())
def test_lzma_fields_stored_as_given(testhooks, preset, fields, fid, give_preset):
    specifier = dict({"id": fid}, **fields)
    if give_preset:
        specifier["preset"] = preset
    expected = dict(testhooks.ref_lzma_preset(preset if give_preset else 6), **fields)
    assert testhooks.parse_chain([specifier]) == [(fid, expected)]


def test_delta_and_bcj_options(testhooks):
    assert testhooks.parse_chain([{"id": DELTA}]) == [(DELTA, {"type": DELTA_TYPE_BYTE, "dist": 1})]
    for dist in (0, 256, 257, U32_MAX):  # liblzma, not the parser, judges the distance
        assert testhooks.parse_chain([{"id": DELTA, "dist": dist}]) == [
            (DELTA, {"type": DELTA_TYPE_BYTE, "dist": dist})]
    for fid in BCJ_IDS:
        assert testhooks.parse_chain([{"id": fid}]) == [(fid, {"start_offset": 0})]
        assert testhooks.parse_chain([{"id": fid, "start_offset": U32_MAX}]) == [
            (fid, {"start_offset": U32_MAX})]


def test_converter_success_record(testhooks):
    for specifier in [{"id": LZMA1}, {"id": LZMA2, "preset": PRESET_EXTREME | 6}, {"id": DELTA, "dist": 7}] + [
            {"id": fid} for fid in BCJ_IDS]:
        assert testhooks.convert_filter(specifier) == (True, specifier["id"], False, None)


def test_non_dict_mapping(testhooks):
    # The keyword parser may or may not take a mapping that is not a dict; a refusal must be the
    # per-filter ValueError, and the choice is the host's, so it is the same for every family.
    outcomes = set()
    for entries, message in [({"id": LZMA2, "preset": 1, "lc": 1}, BAD_LZMA),
                             ({"id": DELTA, "dist": 5}, BAD_DELTA),
                             ({"id": 7, "start_offset": 8}, BAD_BCJ)]:
        ok, fid, options_is_null, exc = testhooks.convert_filter(Mapping(entries))
        assert fid == entries["id"] and options_is_null is not ok
        if ok:
            assert testhooks.parse_chain([Mapping(entries)]) == testhooks.parse_chain([entries])
        else:
            assert type(exc) is ValueError and str(exc) == message
        outcomes.add(ok)
    assert len(outcomes) == 1


def test_chain_in_order(testhooks):
    specs = [{"id": DELTA, "dist": 2}, {"id": 4, "start_offset": 16}, {"id": 9}, {"id": LZMA2, "preset": 1}]
    expected = [(DELTA, {"type": DELTA_TYPE_BYTE, "dist": 2}), (4, {"start_offset": 16}),
                (9, {"start_offset": 0}), (LZMA2, testhooks.ref_lzma_preset(1))]
    assert testhooks.parse_chain(specs) == expected
    assert testhooks.parse_chain(tuple(specs[:2])) == expected[:2]
    assert testhooks.parse_chain([]) == []
    assert testhooks.parse_chain(()) == []
    assert testhooks.parse_chain(Sequence(0)) == []


@pytest.mark.parametrize("length", [5, 6, 100])
def test_too_many_filters_before_any_element(testhooks, length):
    with pytest.raises(ValueError) as info:
        testhooks.parse_chain(Sequence(length))
    assert str(info.value) == TOO_MANY
    with pytest.raises(ValueError) as info:
        testhooks.parse_chain([{"id": 4}] * length)
    assert str(info.value) == TOO_MANY


@pytest.mark.parametrize("seq", [5, None, {}, {"id": 4}, {1, 2}, iter([{"id": 4}])], ids=repr)
def test_chain_of_no_sequence(testhooks, seq):
    with pytest.raises(TypeError):
        testhooks.parse_chain(seq)


def test_chain_sequence_errors_pass_unchanged(testhooks):
    good = [{"id": LZMA2}, {"id": DELTA}, {"id": 4}]
    raised = RuntimeError("length")

    class BadLength:
        def __len__(self):
            raise raised

        def __getitem__(self, index):
            raise AssertionError("element %d looked at" % index)

    cases = [(raised, BadLength())] + [
        (exc, Sequence(3, good, failing=index, exc=exc))
        for index, exc in [(0, KeyError("fetch")), (2, RuntimeError("fetch"))]]
    for exc, seq in cases:
        with pytest.raises(type(exc)) as info:
            testhooks.parse_chain(seq)
        assert info.value is exc
    # A sequence that reports more elements than it has fails at the fetch.
    with pytest.raises(IndexError):
        testhooks.parse_chain(Sequence(3, good[:2]))


# Leak checks: every path, succeeding and failing, a few thousand times.

def _leak_specs():
    big = int("1048576")  # a fresh int object, not a shared constant
    return {
        "lzma-ok": {"id": LZMA2, "preset": int("9"), "dict_size": big, "mode": 7, "mf": 99},
        "lzma1-ok": {"id": LZMA1, "lc": 4, "lp": 0, "pb": 4},
        "delta-ok": {"id": DELTA, "dist": int("200")},
        "bcj-ok": {"id": 8, "start_offset": big},
        "unknown-id": {"id": big},
        "bad-id": {"id": "4"},
        "no-id": {"preset": big},
        "preset-type": {"id": LZMA2, "preset": "6"},
        "preset-overflow": {"id": LZMA2, "preset": 2**33},
        "preset-refused": {"id": LZMA1, "preset": int("10")},
        "lzma-parse": {"id": LZMA2, "dict_size": big, "mode": 2**40},
        "lzma-key": {"id": LZMA2, "dict_size": big, "dist": 1},
        "delta-parse": {"id": DELTA, "dist": big, "preset": 1},
        "bcj-parse": {"id": 4, "start_offset": 2**32},
        "list-specifier": [big],
        "mapping": Mapping({"id": LZMA2, "dict_size": big}),
    }


@pytest.mark.parametrize("name", list(_leak_specs()))
def test_converter_does_not_leak(testhooks, name):
    specifier = _leak_specs()[name]
    values = list(specifier.values()) if isinstance(specifier, (dict, Mapping)) else list(specifier)
    assert_no_leak(lambda: testhooks.convert_filter(specifier), [specifier] + values)


@pytest.mark.parametrize("name", ["full", "third-bad", "fetch-fails", "too-many", "last-bad"])
def test_chain_does_not_leak(testhooks, name):
    specs = _leak_specs()
    good = [specs["lzma-ok"], specs["delta-ok"], specs["bcj-ok"], specs["lzma1-ok"]]
    seq = {
        "full": good,
        "third-bad": good[:2] + [specs["lzma-parse"]],
        "last-bad": good[:3] + [specs["preset-refused"]],
        "fetch-fails": Sequence(4, good, failing=2, exc=RuntimeError),  # a fresh exception each time
        "too-many": good + [good[0]],
    }[name]
    assert_no_leak(lambda: testhooks.parse_chain(seq), [seq] + good + [v for s in good for v in s.values()])
