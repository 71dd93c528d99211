// filter_chain.cpp: filter specifiers (a sequence, or one) into a terminated liblzma chain that
// owns their options blocks.
#include "filters/filters.hpp"

namespace pylzma {

void FilterChain::release() {
    for (int i = 0; filters_[i].id != LZMA_VLI_UNKNOWN; ++i) {
        PyMem_Free(filters_[i].options);
    }
    filters_[0] = {LZMA_VLI_UNKNOWN, nullptr};
}

bool FilterChain::parse(PyObject *sequence) {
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
    release();
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref spec(PySequence_GetItem(sequence, i));
        if (!spec || !lzma_filter_converter(spec.get(), &filters_[i])) {
            filters_[i].id = LZMA_VLI_UNKNOWN;
            release();
            return false;
        }
        filters_[i + 1] = {LZMA_VLI_UNKNOWN, nullptr};
    }
    return true;
}

bool FilterChain::parse_one(PyObject *spec) {
    release();
    if (!lzma_filter_converter(spec, &filters_[0])) {
        filters_[0] = {LZMA_VLI_UNKNOWN, nullptr};
        return false;
    }
    filters_[1] = {LZMA_VLI_UNKNOWN, nullptr};
    return true;
}

}  // namespace pylzma
