/* lzma_check_calls.h: liblzma calls taking a check ID as a raw 32-bit value (see the .c file). */
#pragma once

#include <lzma.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

lzma_ret pylzma_easy_encoder(lzma_stream *strm, uint32_t preset, uint32_t check);
lzma_ret pylzma_stream_encoder(lzma_stream *strm, const lzma_filter *filters, uint32_t check);
/* Sets options->check from the raw value, then sets up the multi-threaded encoder. */
lzma_ret pylzma_stream_encoder_mt(lzma_stream *strm, lzma_mt *options, uint32_t check);
lzma_bool pylzma_check_is_supported(uint32_t check);

#ifdef __cplusplus
}
#endif
