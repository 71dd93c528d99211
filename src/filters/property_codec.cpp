// property_codec.cpp: the module functions _encode_filter_properties and _decode_filter_properties.
#include "filters/filters.hpp"

namespace pylzma {

namespace {

_Py_IDENTIFIER(id);
_Py_IDENTIFIER(lc);
_Py_IDENTIFIER(lp);
_Py_IDENTIFIER(pb);
_Py_IDENTIFIER(dict_size);
_Py_IDENTIFIER(dist);
_Py_IDENTIFIER(start_offset);

int spec_add_field(PyObject *spec, _Py_Identifier *key, unsigned long long value) {
    Ref number(PyLong_FromUnsignedLongLong(value));
    if (!number) {
        return -1;
    }
    return compat::dict_set_item_id(spec, key, number.get());
}

// The option fields of the decoded dict, after "id", by filter ID.
int add_option_fields(PyObject *spec, const lzma_filter &filter) {
    switch (filter.id) {
    case LZMA_FILTER_LZMA1: {
        const auto *options = static_cast<const lzma_options_lzma *>(filter.options);
        if (spec_add_field(spec, &PyId_lc, options->lc) < 0 ||
            spec_add_field(spec, &PyId_lp, options->lp) < 0 ||
            spec_add_field(spec, &PyId_pb, options->pb) < 0) {
            return -1;
        }
        return spec_add_field(spec, &PyId_dict_size, options->dict_size);
    }
    case LZMA_FILTER_LZMA2:
        return spec_add_field(spec, &PyId_dict_size,
                              static_cast<const lzma_options_lzma *>(filter.options)->dict_size);
    case LZMA_FILTER_DELTA:
        return spec_add_field(spec, &PyId_dist,
                              static_cast<const lzma_options_delta *>(filter.options)->dist);
    case LZMA_FILTER_X86:
    case LZMA_FILTER_POWERPC:
    case LZMA_FILTER_IA64:
    case LZMA_FILTER_ARM:
    case LZMA_FILTER_ARMTHUMB:
    case LZMA_FILTER_SPARC: {
        // liblzma leaves no options block at all for a start offset of 0.
        const auto *options = static_cast<const lzma_options_bcj *>(filter.options);
        return spec_add_field(spec, &PyId_start_offset, options ? options->start_offset : 0);
    }
    default:
        PyErr_Format(PyExc_ValueError, "Invalid filter ID: %llu",
                     static_cast<unsigned long long>(filter.id));
        return -1;
    }
}

PyObject *filter_to_spec(const lzma_filter &filter) {
    Ref spec(PyDict_New());
    if (!spec) {
        return nullptr;
    }
    if (spec_add_field(spec.get(), &PyId_id, filter.id) < 0 ||
        add_option_fields(spec.get(), filter) < 0) {
        return nullptr;
    }
    return spec.release();
}

// One filter record that owns the options block lzma_filter_converter gave it.
struct OwnedFilter {
    lzma_filter filter = {LZMA_VLI_UNKNOWN, nullptr};
    OwnedFilter() = default;
    OwnedFilter(const OwnedFilter &) = delete;
    OwnedFilter &operator=(const OwnedFilter &) = delete;
    ~OwnedFilter() {
        if (filter.id != LZMA_VLI_UNKNOWN) {
            PyMem_Free(filter.options);
        }
    }
};

}  // namespace

PyObject *_lzma__encode_filter_properties(PyObject *, PyObject *spec) {
    OwnedFilter owned;
    if (!lzma_filter_converter(spec, &owned.filter)) {
        return nullptr;
    }
    uint32_t size;
    if (catch_lzma_error(lzma_properties_size(&size, &owned.filter))) {
        return nullptr;
    }
    Ref encoded(PyBytes_FromStringAndSize(nullptr, size));
    if (!encoded) {
        return nullptr;
    }
    auto *out = reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(encoded.get()));
    if (catch_lzma_error(lzma_properties_encode(&owned.filter, out))) {
        return nullptr;
    }
    return encoded.release();
}

PyObject *_lzma__decode_filter_properties(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!compat::check_positional("_decode_filter_properties", nargs, 2, 2)) {
        return nullptr;
    }
    lzma_filter filter;
    filter.id = PyLong_AsUnsignedLongLong(args[0]);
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
    lzma_ret status =
        lzma_properties_decode(&filter, nullptr, static_cast<const uint8_t *>(props.data()),
                               static_cast<size_t>(props.size()));
    if (catch_lzma_error(status)) {
        return nullptr;
    }
    // liblzma allocated the options block without our allocator.
    LibcBlock<void> decoded_options(filter.options);
    return filter_to_spec(filter);
}

}  // namespace pylzma
