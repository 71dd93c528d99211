// module_name.hpp: the name of the module these sources build: _lzma, or _lzma_wide.
#pragma once

// PYLZMA_WIDE_FILTERS (a compile definition) builds _lzma_wide: the same coders with the BCJ
// filters for arm64 and RISC-V added to the filter table, where liblzma has them.
#ifndef PYLZMA_WIDE_FILTERS
#define PYLZMA_WIDE_FILTERS 0
#endif

#if PYLZMA_WIDE_FILTERS
#define PYLZMA_MODULE_NAME "_lzma_wide"
#define PYLZMA_MODULE_INIT PyInit__lzma_wide
#else
#define PYLZMA_MODULE_NAME "_lzma"
#define PYLZMA_MODULE_INIT PyInit__lzma
#endif

// The qualified name of one of the module's types: "pylzma_native._lzma.LZMACompressor", say.
#define PYLZMA_QUALIFIED(name) "pylzma_native." PYLZMA_MODULE_NAME "." name
