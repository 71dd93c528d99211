// status.hpp: liblzma's status codes as the package's exceptions, in the texts the _lzma module uses.
#pragma once

#include "block_decoder/owners.hpp"

namespace block_decoder {

// pylzma_native._lzma.LZMAError, taken by the module's initialisation and kept for the process.
extern PyObject *lzma_error;

// Whether liblzma's `status` reports success; true for the statuses that are no failure.
inline bool status_succeeded(lzma_ret status) {
    return status == LZMA_OK || status == LZMA_STREAM_END || status == LZMA_NO_CHECK ||
           status == LZMA_GET_CHECK;
}

// Sets the exception for a failure `status` (LZMAError with its text, MemoryError for
// LZMA_MEM_ERROR); false then, true for a success.
bool catch_status(lzma_ret status);

}  // namespace block_decoder
