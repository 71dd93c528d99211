// reference.cpp: results of liblzma called directly, to compare the module against.
//
// Every function here builds liblzma's option records itself from plain integer arguments and
// calls liblzma with them; none goes through the module's specifier parser or property codec.
// Library statuses are returned as plain integers, never translated into exceptions.
#include "base/lzma_check_calls.h"
#include "testhooks/testhooks.hpp"

#include <cstdint>
#include <cstdlib>

namespace testhooks {

namespace {

PyObject *lzma_options_dict(const lzma_options_lzma &o) {
    return Py_BuildValue("{sIsIsIsIsIsIsIsI}", "dict_size", o.dict_size, "lc", o.lc, "lp", o.lp,
                         "pb", o.pb, "mode", testhooks::raw_enum(o.mode), "nice_len", o.nice_len,
                         "mf", testhooks::raw_enum(o.mf), "depth", o.depth);
}

// (status, properties or None): lzma_properties_size and lzma_properties_encode on `filter`.
PyObject *encode_properties(const lzma_filter &filter) {
    uint32_t size = 0;
    lzma_ret status = lzma_properties_size(&size, &filter);
    if (status != LZMA_OK) {
        return Py_BuildValue("(iO)", static_cast<int>(status), Py_None);
    }
    pylzma::Ref props(PyBytes_FromStringAndSize(nullptr, size));
    if (!props) {
        return nullptr;
    }
    status = lzma_properties_encode(&filter,
                                    reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(props.get())));
    if (status != LZMA_OK) {
        return Py_BuildValue("(iO)", static_cast<int>(status), Py_None);
    }
    return Py_BuildValue("(iO)", static_cast<int>(status), props.get());
}

// ref_lzma_preset(preset) -> dict of the lzma_options_lzma fields, or None when liblzma refuses.
PyObject *ref_lzma_preset(PyObject *, PyObject *args) {
    unsigned int preset;
    if (!PyArg_ParseTuple(args, "I", &preset)) {
        return nullptr;
    }
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, preset)) {
        Py_RETURN_NONE;
    }
    return lzma_options_dict(options);
}

// ref_encode_lzma(filter_id, preset, dict_size, lc, lp, pb, mode, nice_len, mf, depth)
//   -> (status, properties or None). A field given as -1 keeps the preset's value;
//   (-2, None) when liblzma refuses the preset.
PyObject *ref_encode_lzma(PyObject *, PyObject *args) {
    unsigned long long id;
    unsigned int preset;
    long long fields[8];
    if (!PyArg_ParseTuple(args, "KILLLLLLLL", &id, &preset, &fields[0], &fields[1], &fields[2],
                          &fields[3], &fields[4], &fields[5], &fields[6], &fields[7])) {
        return nullptr;
    }
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, preset)) {
        return Py_BuildValue("(iO)", -2, Py_None);
    }
    auto set = [](long long value, uint32_t &field) {
        if (value != -1) {
            field = static_cast<uint32_t>(value);
        }
    };
    set(fields[0], options.dict_size);
    set(fields[1], options.lc);
    set(fields[2], options.lp);
    set(fields[3], options.pb);
    if (fields[4] != -1) {
        options.mode = static_cast<lzma_mode>(fields[4]);
    }
    set(fields[5], options.nice_len);
    if (fields[6] != -1) {
        options.mf = static_cast<lzma_match_finder>(fields[6]);
    }
    set(fields[7], options.depth);
    lzma_filter filter = {static_cast<lzma_vli>(id), &options};
    return encode_properties(filter);
}

// ref_encode_delta(dist) -> (status, properties or None), for a byte-wise delta filter.
PyObject *ref_encode_delta(PyObject *, PyObject *args) {
    unsigned int dist;
    if (!PyArg_ParseTuple(args, "I", &dist)) {
        return nullptr;
    }
    lzma_options_delta options{};
    options.type = LZMA_DELTA_TYPE_BYTE;
    options.dist = dist;
    lzma_filter filter = {LZMA_FILTER_DELTA, &options};
    return encode_properties(filter);
}

// ref_encode_bcj(filter_id, start_offset) -> (status, properties or None).
PyObject *ref_encode_bcj(PyObject *, PyObject *args) {
    unsigned long long id;
    unsigned int start_offset;
    if (!PyArg_ParseTuple(args, "KI", &id, &start_offset)) {
        return nullptr;
    }
    lzma_options_bcj options{};
    options.start_offset = start_offset;
    lzma_filter filter = {static_cast<lzma_vli>(id), &options};
    return encode_properties(filter);
}

// ref_decode(filter_id, props: bytes) -> (status, fields or None): lzma_properties_decode with
// the default allocator. fields holds the members of the decoded block that liblzma sets for the
// filter's family ({} when liblzma gave no block): lc, lp, pb, dict_size for LZMA1; dict_size for
// LZMA2; type, dist for delta; start_offset for the branch filters.
PyObject *ref_decode(PyObject *, PyObject *args) {
    unsigned long long id;
    const char *data;
    Py_ssize_t length;
    if (!PyArg_ParseTuple(args, "Ky#", &id, &data, &length)) {
        return nullptr;
    }
    lzma_filter filter = {static_cast<lzma_vli>(id), nullptr};
    lzma_ret status = lzma_properties_decode(
        &filter, nullptr, reinterpret_cast<const uint8_t *>(data), static_cast<size_t>(length));
    if (status != LZMA_OK) {
        return Py_BuildValue("(iO)", static_cast<int>(status), Py_None);
    }
    PyObject *fields;
    if (filter.options == nullptr) {
        fields = PyDict_New();
    } else if (id == LZMA_FILTER_LZMA1) {
        const auto *o = static_cast<const lzma_options_lzma *>(filter.options);
        fields = Py_BuildValue("{sIsIsIsI}", "lc", o->lc, "lp", o->lp, "pb", o->pb, "dict_size",
                               o->dict_size);
    } else if (id == LZMA_FILTER_LZMA2) {
        const auto *o = static_cast<const lzma_options_lzma *>(filter.options);
        fields = Py_BuildValue("{sI}", "dict_size", o->dict_size);
    } else if (id == LZMA_FILTER_DELTA) {
        const auto *o = static_cast<const lzma_options_delta *>(filter.options);
        fields = Py_BuildValue("{sIsI}", "type", static_cast<unsigned>(o->type), "dist", o->dist);
    } else {
        const auto *o = static_cast<const lzma_options_bcj *>(filter.options);
        fields = Py_BuildValue("{sI}", "start_offset", o->start_offset);
    }
    std::free(filter.options);
    pylzma::Ref owned(fields);
    if (!owned) {
        return nullptr;
    }
    return Py_BuildValue("(iO)", static_cast<int>(status), owned.get());
}

// ref_check_is_supported(check) -> bool: lzma_check_is_supported on the unsigned check value.
PyObject *ref_check_is_supported(PyObject *, PyObject *args) {
    unsigned int check;
    if (!PyArg_ParseTuple(args, "I", &check)) {
        return nullptr;
    }
    return PyBool_FromLong(pylzma_check_is_supported(check));
}

}  // namespace

PyMethodDef reference_methods[] = {
    {"ref_lzma_preset", ref_lzma_preset, METH_VARARGS, nullptr},
    {"ref_encode_lzma", ref_encode_lzma, METH_VARARGS, nullptr},
    {"ref_encode_delta", ref_encode_delta, METH_VARARGS, nullptr},
    {"ref_encode_bcj", ref_encode_bcj, METH_VARARGS, nullptr},
    {"ref_decode", ref_decode, METH_VARARGS, nullptr},
    {"ref_check_is_supported", ref_check_is_supported, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace testhooks
