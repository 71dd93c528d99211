// formats.hpp: the module's numbering of container formats, and the check value it reports
// before a stream has named its own.
#pragma once

#include <lzma.h>

namespace pylzma {

enum Format : int { FORMAT_AUTO = 0, FORMAT_XZ = 1, FORMAT_ALONE = 2, FORMAT_RAW = 3 };

inline constexpr int CHECK_UNKNOWN = LZMA_CHECK_ID_MAX + 1;

}  // namespace pylzma
