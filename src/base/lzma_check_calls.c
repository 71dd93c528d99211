/* lzma_check_calls.c: liblzma calls that take a caller's check ID, which may lie outside the
 * lzma_check enumeration. C converts such a value to the enumeration as it stands; C++ may not,
 * so the C++ sources pass the raw 32-bit value through these. */
#include <lzma.h>

#include "base/lzma_check_calls.h"

lzma_ret pylzma_easy_encoder(lzma_stream *strm, uint32_t preset, uint32_t check) {
    return lzma_easy_encoder(strm, preset, (lzma_check)check);
}

lzma_ret pylzma_stream_encoder(lzma_stream *strm, const lzma_filter *filters, uint32_t check) {
    return lzma_stream_encoder(strm, filters, (lzma_check)check);
}

lzma_ret pylzma_stream_encoder_mt(lzma_stream *strm, lzma_mt *options, uint32_t check) {
    options->check = (lzma_check)check;
    return lzma_stream_encoder_mt(strm, options);
}

lzma_bool pylzma_check_is_supported(uint32_t check) {
    return lzma_check_is_supported((lzma_check)check);
}
