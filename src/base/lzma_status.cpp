// lzma_status.cpp: translation of liblzma status codes into Python exceptions.
#include "base/lzma_status.hpp"

#include "base/refs.hpp"
#include "module/module_name.hpp"

#include <iterator>

namespace pylzma {

namespace {

// Message for each status 0..11; null marks the success-like ones (and LZMA_MEM_ERROR, which
// becomes MemoryError).
constexpr const char *status_messages[] = {
    nullptr,                                  // LZMA_OK
    nullptr,                                  // LZMA_STREAM_END
    nullptr,                                  // LZMA_NO_CHECK
    "Unsupported integrity check",            // LZMA_UNSUPPORTED_CHECK
    nullptr,                                  // LZMA_GET_CHECK
    nullptr,                                  // LZMA_MEM_ERROR
    "Memory usage limit exceeded",            // LZMA_MEMLIMIT_ERROR
    "Input format not supported by decoder",  // LZMA_FORMAT_ERROR
    "Invalid or unsupported options",         // LZMA_OPTIONS_ERROR
    "Corrupt input data",                     // LZMA_DATA_ERROR
    "Insufficient buffer space",              // LZMA_BUF_ERROR
    "Internal error",                         // LZMA_PROG_ERROR
};

static_assert(std::size(status_messages) == LZMA_PROG_ERROR + 1);

// The table and the inline predicate agree on which statuses are success-like.
constexpr bool table_matches_predicate() {
    for (unsigned i = 0; i < std::size(status_messages); ++i) {
        auto status = static_cast<lzma_ret>(i);
        bool raises = status_messages[i] != nullptr || status == LZMA_MEM_ERROR;
        if (raises == lzma_status_succeeded(status)) {
            return false;
        }
    }
    return true;
}
static_assert(table_matches_predicate());

#if PYLZMA_WIDE_FILTERS
// _lzma_wide raises _lzma's LZMAError, so that one except clause catches the failures of both.
PyObject *new_lzma_error_type() {
    Ref lzma(PyImport_ImportModule("pylzma_native._lzma"));
    return lzma ? PyObject_GetAttrString(lzma.get(), "LZMAError") : nullptr;
}
#else
PyObject *new_lzma_error_type() {
    return PyErr_NewExceptionWithDoc("pylzma_native._lzma.LZMAError", "Call to liblzma failed.",
                                     nullptr, nullptr);
}
#endif

}  // namespace

PyObject *lzma_error_type = nullptr;

int lzma_status_module_init(PyObject *module) {
    lzma_error_type = new_lzma_error_type();
    if (lzma_error_type == nullptr) {
        return -1;
    }
    // The module takes one reference when it succeeds; lzma_error_type keeps the other.
    Py_INCREF(lzma_error_type);
    if (PyModule_AddObject(module, "LZMAError", lzma_error_type) < 0) {
        Py_DECREF(lzma_error_type);
        return -1;
    }
    return 0;
}

bool catch_lzma_error(lzma_ret status) {
    if (lzma_status_succeeded(status)) {
        return true;
    }
    auto index = static_cast<unsigned int>(status);
    if (index >= std::size(status_messages)) {
        PyErr_Format(lzma_error_type, "Unrecognized error from liblzma: %d",
                     static_cast<int>(status));
    } else if (status == LZMA_MEM_ERROR) {
        PyErr_NoMemory();
    } else {
        PyErr_SetString(lzma_error_type, status_messages[index]);
    }
    return false;
}

}  // namespace pylzma
