// module.cpp: the module definition, its function table and its entry (PyInit__lzma).
#include "base/lzma_status.hpp"
#include "compressor/compressor.hpp"
#include "decompressor/decompressor.hpp"
#include "filters/filters.hpp"
#include "module/module.hpp"
#include "module/module_name.hpp"

namespace pylzma {

namespace {

// METH_O hands the single argument over as it is, while METH_FASTCALL passes a C array and a
// count, which the decoder checks itself. The cast through a plain function pointer bridges that
// differing signature.
PyMethodDef module_methods[] = {
    {"is_check_supported", _lzma_is_check_supported, METH_O,
     "is_check_supported($module, check_id, /)\n"
     "--\n"
     "\n"
     "Test whether the given integrity check is supported.\n"
     "\n"
     "Always returns True for CHECK_NONE and CHECK_CRC32."},
    {"_encode_filter_properties", _lzma_encode_filter_properties, METH_O,
     "_encode_filter_properties($module, filter, /)\n"
     "--\n"
     "\n"
     "Return a bytes object encoding the options (properties) of the filter specified by *filter* "
     "(a dict).\n"
     "\n"
     "The result does not include the filter ID itself, only the options."},
    {"_decode_filter_properties",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(_lzma_decode_filter_properties)),
     METH_FASTCALL,
     "_decode_filter_properties($module, filter_id, encoded_props, /)\n"
     "--\n"
     "\n"
     "Return a filter specifier dict rebuilt from a filter ID and its encoded properties.\n"
     "\n"
     "The dict holds the \"id\" entry and the options that *encoded_props* encodes."},
    {nullptr, nullptr, 0, nullptr},
};

// Not const, because the interpreter writes its own bookkeeping into the definition. A size of -1
// also tells it that the module does not support being set up separately in sub-interpreters.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    PYLZMA_MODULE_NAME,  // m_name
    nullptr,             // m_doc
    -1,                  // m_size: all state is process-wide
    module_methods,      // m_methods
    nullptr,             // m_slots
    nullptr,             // m_traverse
    nullptr,             // m_clear
    nullptr,             // m_free
};

// Builds the module in a single phase and returns it complete. The filter layer's process-wide
// objects come first, so a failure there leaves no module to undo.
PyObject *module_init() {
    if (filters_module_init() < 0) {
        return nullptr;
    }
    Ref module(PyModule_Create2(&module_def, PYTHON_API_VERSION));
    if (!module) {
        return nullptr;
    }
    // Registration stops at the first negative result with its exception still set, and Ref then
    // releases the partly filled module.
    if (constants_module_init(module.get()) < 0 || lzma_status_module_init(module.get()) < 0 ||
        compressor_module_init(module.get()) < 0 || decompressor_module_init(module.get()) < 0) {
        return nullptr;
    }
    return module.release();
}

}  // namespace

}  // namespace pylzma

// The macro selects the exported symbol, which must match the module name for the import system to
// find it: PyInit__lzma for _lzma, PyInit__lzma_wide for _lzma_wide.
PyMODINIT_FUNC PYLZMA_MODULE_INIT() {
    return pylzma::module_init();
}
