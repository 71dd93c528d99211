// liblzma_compat.hpp: every difference between the supported liblzma versions, in one place.
#pragma once

#include <lzma.h>

// liblzma 5.4.0 made the multi-threaded .xz decoder (lzma_stream_decoder_mt) stable; the
// multi-threaded encoder has been there since 5.2.
#define PYLZMA_LIBLZMA_HAS_MT_DECODER (LZMA_VERSION >= 50040002)
