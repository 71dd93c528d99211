// property_codec.cpp: the module functions _encode_filter_properties and _decode_filter_properties.
#include "base/allocator.hpp"
#include "filters/filter_families.hpp"
#include "filters/filters.hpp"

namespace pylzma {

namespace {

// The dict takes its own reference to the number, so the one held by Ref is dropped on return
// either way. False means a Python exception is set, and the callers pass that straight up.
bool spec_add_field(PyObject *spec, const char *key, unsigned long long value) {
    Ref number(PyLong_FromUnsignedLongLong(value));
    return number && PyDict_SetItemString(spec, key, number.get()) == 0;
}

PyObject *filter_to_spec(const lzma_filter &filter) {
    const FilterFamily *family = find_filter_family(filter.id);
    // An ID that liblzma itself rejects already fails in lzma_properties_decode. This branch is
    // for an ID that liblzma decodes but the family lookup does not know.
    if (family == nullptr) {
        PyErr_Format(PyExc_ValueError, "Invalid filter ID: %llu",
                     static_cast<unsigned long long>(filter.id));
        return nullptr;
    }
    Ref spec(PyDict_New());
    // The steps stop at the first failure, and Ref then drops the half-filled dict. The family
    // came from filter.id, which is what makes the untyped options pointer match the cast inside
    // add_fields.
    if (!spec || !spec_add_field(spec.get(), "id", filter.id) ||
        !family->add_fields(spec.get(), filter.options)) {
        return nullptr;
    }
    return spec.release();
}

}  // namespace

bool add_lzma1_fields(PyObject *spec, const void *block) {
    const auto *options = static_cast<const lzma_options_lzma *>(block);
    return spec_add_field(spec, "lc", options->lc) && spec_add_field(spec, "lp", options->lp) &&
           spec_add_field(spec, "pb", options->pb) &&
           spec_add_field(spec, "dict_size", options->dict_size);
}

// LZMA2 properties encode the dictionary size alone, so lc, lp and pb of the block would tell
// nothing about the input and are left out.
bool add_lzma2_fields(PyObject *spec, const void *block) {
    return spec_add_field(spec, "dict_size",
                          static_cast<const lzma_options_lzma *>(block)->dict_size);
}

bool add_delta_fields(PyObject *spec, const void *block) {
    return spec_add_field(spec, "dist", static_cast<const lzma_options_delta *>(block)->dist);
}

bool add_bcj_fields(PyObject *spec, const void *block) {
    // liblzma leaves no options block at all for a start offset of 0.
    const auto *options = static_cast<const lzma_options_bcj *>(block);
    // The key is present even without a block, so a BCJ specifier has the same shape for offset 0
    // as for any other.
    return spec_add_field(spec, "start_offset", options ? options->start_offset : 0);
}

PyObject *_lzma_encode_filter_properties(PyObject *, PyObject *spec) {
    FilterChain chain;
    if (!chain.parse_one(spec)) {
        return nullptr;
    }
    // The record and its options belong to the chain, so this reference is good until the function
    // returns.
    const lzma_filter &filter = chain[0];
    uint32_t size;
    if (!catch_lzma_error(lzma_properties_size(&size, &filter))) {
        return nullptr;
    }
    // The encoder is given no buffer length, so the object must have exactly the size just
    // computed. LZMA1 takes 5 bytes; a BCJ filter with start offset 0 takes none and gives an
    // empty bytes object.
    Ref encoded(PyBytes_FromStringAndSize(nullptr, size));
    if (!encoded) {
        return nullptr;
    }
    auto *out = reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(encoded.get()));
    if (!catch_lzma_error(lzma_properties_encode(&filter, out))) {
        return nullptr;
    }
    return encoded.release();
}

PyObject *_lzma_decode_filter_properties(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!compat::check_positional("_decode_filter_properties", nargs, 2, 2)) {
        return nullptr;
    }
    lzma_filter filter;
    filter.id = PyLong_AsUnsignedLongLong(args[0]);
    // The error indicator is checked without comparing the result first, as the value returned on
    // error is also a legal unsigned 64-bit number.
    if (PyErr_Occurred()) {
        return nullptr;
    }
    BufferView props;
    if (!props.acquire(args[1])) {
        return nullptr;
    }
    if (!props.is_c_contiguous()) {
        compat::bad_argument("_decode_filter_properties", "argument 2", "contiguous buffer",
                             args[1]);
        return nullptr;
    }
    lzma_ret status = lzma_properties_decode(&filter, &bridge_allocator,
                                             static_cast<const uint8_t *>(props.data()),
                                             static_cast<size_t>(props.size()));
    if (!catch_lzma_error(status)) {
        return nullptr;
    }
    // Held from here on because filter_to_spec copies the values into Python integers, so the
    // block must outlive that call but not this function.
    BridgeBlock decoded_options(filter.options);
    return filter_to_spec(filter);
}

}  // namespace pylzma
