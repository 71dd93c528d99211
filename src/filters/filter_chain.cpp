// filter_chain.cpp: a Python sequence of filter specifiers into a terminated liblzma chain.
#include "filters/filters.hpp"

namespace pylzma {

void release_filter_chain(FilterArray &chain) {
    for (int i = 0; chain[i].id != LZMA_VLI_UNKNOWN; ++i) {
        PyMem_Free(chain[i].options);
    }
    chain[0] = {LZMA_VLI_UNKNOWN, nullptr};
}

bool parse_filter_chain_spec(FilterArray &chain, PyObject *sequence) {
    Py_ssize_t count = PySequence_Size(sequence);
    if (count == -1) {
        return false;
    }
    if (count > MAX_FILTERS) {
        PyErr_Format(PyExc_ValueError, "Too many filters - liblzma supports a maximum of %d",
                     MAX_FILTERS);
        return false;
    }
    // The records before i hold recognised IDs and owned blocks; the terminator behind them
    // keeps the chain releasable whatever happens to record i.
    chain[0] = {LZMA_VLI_UNKNOWN, nullptr};
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref spec(PySequence_GetItem(sequence, i));
        if (!spec || !lzma_filter_converter(spec.get(), &chain[i])) {
            chain[i].id = LZMA_VLI_UNKNOWN;
            release_filter_chain(chain);
            return false;
        }
        chain[i + 1] = {LZMA_VLI_UNKNOWN, nullptr};
    }
    return true;
}

}  // namespace pylzma
