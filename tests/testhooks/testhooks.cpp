// testhooks.cpp: a test-only module that reaches helpers Python code cannot call directly.
// Built from the same sources as _lzma, never installed with it.
#include "base/allocator.hpp"
#include "compressor/compressor.hpp"
#include "decompressor/decompressor.hpp"
#include "filters/filters.hpp"

#include "testhooks/testhooks.hpp"

namespace {

using pylzma::Ref;

// catch_lzma_error(status) -> 0, or raises what the status translates to.
PyObject *hook_catch_lzma_error(PyObject *, PyObject *arg) {
    long long value = PyLong_AsLongLong(arg);
    if (value == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    auto status = static_cast<lzma_ret>(static_cast<unsigned int>(value));
    if (!pylzma::catch_lzma_error(status)) {
        return nullptr;
    }
    return PyLong_FromLong(0);
}

// malloc_probe(items, size) -> (returned_null, exception_set); frees what it got.
PyObject *hook_malloc_probe(PyObject *, PyObject *args) {
    unsigned long long items, size;
    if (!PyArg_ParseTuple(args, "KK", &items, &size)) {
        return nullptr;
    }
    void *block =
        pylzma::PyLzma_Malloc(nullptr, static_cast<size_t>(items), static_cast<size_t>(size));
    bool exception_set = PyErr_Occurred() != nullptr;
    PyErr_Clear();
    pylzma::PyLzma_Free(nullptr, block);
    return Py_BuildValue("(OO)", block == nullptr ? Py_True : Py_False,
                         exception_set ? Py_True : Py_False);
}

PyObject *options_dict(const lzma_filter &f) {
    switch (f.id) {
    case LZMA_FILTER_LZMA1:
    case LZMA_FILTER_LZMA2: {
        const auto *o = static_cast<const lzma_options_lzma *>(f.options);
        return Py_BuildValue("{sIsIsIsIsIsIsIsI}", "dict_size", o->dict_size, "lc", o->lc, "lp",
                             o->lp, "pb", o->pb, "mode", testhooks::raw_enum(o->mode), "nice_len",
                             o->nice_len, "mf", testhooks::raw_enum(o->mf), "depth", o->depth);
    }
    case LZMA_FILTER_DELTA: {
        const auto *o = static_cast<const lzma_options_delta *>(f.options);
        return Py_BuildValue("{sIsI}", "type", static_cast<unsigned>(o->type), "dist", o->dist);
    }
    default: {
        const auto *o = static_cast<const lzma_options_bcj *>(f.options);
        return Py_BuildValue("{sI}", "start_offset", o->start_offset);
    }
    }
}

// parse_chain(sequence) -> [(id, options dict), ...]: the parsed records, released again.
PyObject *hook_parse_chain(PyObject *, PyObject *sequence) {
    pylzma::FilterChain chain;
    if (!chain.parse(sequence)) {
        return nullptr;
    }
    Ref records(PyList_New(0));
    if (!records) {
        return nullptr;
    }
    for (int i = 0; chain[i].id != LZMA_VLI_UNKNOWN; ++i) {
        Ref options(options_dict(chain[i]));
        if (!options) {
            return nullptr;
        }
        Ref record(
            Py_BuildValue("(KO)", static_cast<unsigned long long>(chain[i].id), options.get()));
        if (!record || PyList_Append(records.get(), record.get()) < 0) {
            return nullptr;
        }
    }
    return records.release();
}

// convert_filter(spec) -> (ok, id, options_is_null, exception or None): the record's state after
// one lzma_filter_converter call on a record preset to (LZMA_VLI_UNKNOWN, null).
PyObject *hook_convert_filter(PyObject *, PyObject *spec) {
    lzma_filter f = {LZMA_VLI_UNKNOWN, nullptr};
    int ok = pylzma::lzma_filter_converter(spec, &f);
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Ref exc_type(type), exc_value(value), exc_tb(tb);
    PyObject *result = Py_BuildValue(
        "(OKOO)", ok ? Py_True : Py_False, static_cast<unsigned long long>(f.id),
        f.options == nullptr ? Py_True : Py_False, value != nullptr ? value : Py_None);
    if (ok) {
        PyMem_Free(f.options);
    }
    return result;
}

// An exporter that hands out a strided (non-contiguous) view even for a simple request, as a
// careless third-party exporter might; the module must refuse such a view.
struct StridedBuffer {
    PyObject_HEAD
    PyObject *data;  // bytes; every second byte is exported
    Py_ssize_t shape;
    Py_ssize_t stride;
};

int strided_getbuffer(PyObject *op, Py_buffer *view, int) {
    auto *self = reinterpret_cast<StridedBuffer *>(op);
    Py_INCREF(op);
    view->obj = op;
    view->buf = PyBytes_AS_STRING(self->data);
    view->len = self->shape;
    view->itemsize = 1;
    view->readonly = 1;
    view->ndim = 1;
    view->format = nullptr;
    view->shape = &self->shape;
    view->strides = &self->stride;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

void strided_dealloc(PyObject *op) {
    Py_XDECREF(reinterpret_cast<StridedBuffer *>(op)->data);
    PyObject_Free(op);
}

PyBufferProcs strided_as_buffer = {strided_getbuffer, nullptr};

PyTypeObject make_strided_type() {
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
    type.tp_name = "_lzma_testhooks.StridedBuffer";
    type.tp_basicsize = sizeof(StridedBuffer);
    type.tp_dealloc = strided_dealloc;
    type.tp_as_buffer = &strided_as_buffer;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    return type;
}

PyTypeObject strided_type = make_strided_type();

// strided_buffer(data) -> an object exporting every second byte of `data` as a strided view.
PyObject *hook_strided_buffer(PyObject *, PyObject *data) {
    if (!PyBytes_Check(data)) {
        PyErr_SetString(PyExc_TypeError, "bytes expected");
        return nullptr;
    }
    if (PyType_Ready(&strided_type) < 0) {
        return nullptr;
    }
    auto *self = PyObject_New(StridedBuffer, &strided_type);
    if (self == nullptr) {
        return nullptr;
    }
    Py_INCREF(data);
    self->data = data;
    self->shape = (PyBytes_GET_SIZE(data) + 1) / 2;
    self->stride = 2;
    return reinterpret_cast<PyObject *>(self);
}

// call_locked(stream_object, callable) -> callable(): runs Python code while this thread holds the
// object lock of an LZMACompressor or LZMADecompressor, as a stray finalizer would.
PyObject *hook_call_locked(PyObject *, PyObject *args) {
    PyObject *obj, *callable;
    if (!PyArg_ParseTuple(args, "OO", &obj, &callable)) {
        return nullptr;
    }
    // The types of _lzma, not this module's own copies of them: the same records, by name.
    const char *name = Py_TYPE(obj)->tp_name;
    pylzma::StreamCore *core = nullptr;
    if (std::strcmp(name, pylzma::Compressor_type.tp_name) == 0) {
        core = &reinterpret_cast<pylzma::Compressor *>(obj)->core;
    } else if (std::strcmp(name, pylzma::Decompressor_type.tp_name) == 0) {
        core = &reinterpret_cast<pylzma::Decompressor *>(obj)->core;
    } else {
        PyErr_SetString(PyExc_TypeError, "LZMACompressor or LZMADecompressor expected");
        return nullptr;
    }
    if (!core->lock.made()) {
        PyErr_SetString(PyExc_ValueError, "the object has no lock yet");
        return nullptr;
    }
    if (!core->lock.acquire()) {
        PyErr_SetString(PyExc_RuntimeError, "the object lock is held by this thread");
        return nullptr;
    }
    PyObject *result = PyObject_CallNoArgs(callable);
    core->lock.release();
    return result;
}

PyMethodDef hook_methods[] = {
    {"call_locked", hook_call_locked, METH_VARARGS, nullptr},
    {"catch_lzma_error", hook_catch_lzma_error, METH_O, nullptr},
    {"malloc_probe", hook_malloc_probe, METH_VARARGS, nullptr},
    {"parse_chain", hook_parse_chain, METH_O, nullptr},
    {"convert_filter", hook_convert_filter, METH_O, nullptr},
    {"strided_buffer", hook_strided_buffer, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef hook_module = {PyModuleDef_HEAD_INIT,
                           "_lzma_testhooks",
                           nullptr,
                           -1,
                           hook_methods,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr};

}  // namespace

// The process-wide objects of the sources it is built from are made by their own layers, as in
// _lzma: this module's copies of them.
PyMODINIT_FUNC PyInit__lzma_testhooks() {
    if (pylzma::filters_module_init() < 0) {
        return nullptr;
    }
    Ref module(PyModule_Create(&hook_module));
    if (!module || pylzma::lzma_status_module_init(module.get()) < 0 ||
        PyModule_AddFunctions(module.get(), testhooks::reference_methods) < 0 ||
        PyModule_AddFunctions(module.get(), testhooks::failalloc_methods) < 0) {
        return nullptr;
    }
    return module.release();
}
