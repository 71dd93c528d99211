// status.cpp: liblzma's status codes as the package's exceptions.
#include "block_decoder/status.hpp"

#include <iterator>

namespace block_decoder {

namespace {

// The text of each status 0..11 (null for those that raise no LZMAError), as the _lzma module
// words them, so that a block decoded either way fails in the same words.
constexpr const char *status_texts[] = {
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
static_assert(std::size(status_texts) == LZMA_PROG_ERROR + 1);

}  // namespace

PyObject *lzma_error = nullptr;

bool catch_status(lzma_ret status) {
    if (status_succeeded(status)) {
        return true;
    }
    auto index = static_cast<unsigned int>(status);
    if (status == LZMA_MEM_ERROR) {
        PyErr_NoMemory();
    } else if (index >= std::size(status_texts)) {
        PyErr_Format(lzma_error, "Unrecognized error from liblzma: %d", static_cast<int>(status));
    } else {
        PyErr_SetString(lzma_error, status_texts[index]);
    }
    return false;
}

}  // namespace block_decoder
