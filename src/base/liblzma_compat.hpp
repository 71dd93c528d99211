// liblzma_compat.hpp: every difference between the supported liblzma versions, in one place.
#pragma once

#include <lzma.h>

// liblzma 5.4.0 made the multi-threaded .xz decoder (lzma_stream_decoder_mt) stable; the
// multi-threaded encoder has been there since 5.2.
#define PYLZMA_LIBLZMA_HAS_MT_DECODER (LZMA_VERSION >= 50040002)

// The BCJ filters for arm64 code (liblzma 5.4.0) and RISC-V code (liblzma 5.6.0): their IDs come
// with the headers of the releases that have them.
#ifdef LZMA_FILTER_ARM64
#define PYLZMA_LIBLZMA_HAS_ARM64 1
#else
#define PYLZMA_LIBLZMA_HAS_ARM64 0
#endif
#ifdef LZMA_FILTER_RISCV
#define PYLZMA_LIBLZMA_HAS_RISCV 1
#else
#define PYLZMA_LIBLZMA_HAS_RISCV 0
#endif
