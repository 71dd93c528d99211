// owners.hpp: what the block decoder owns besides the stream types' shared parts: the option blocks
// of a block header's filter chain.
#pragma once

#include "base/allocator.hpp"

#include <lzma.h>

namespace block_decoder {

// The filter chain a block header names, with the option blocks that decoding the header allocated
// through the bridge; freed on scope exit (the decoder keeps its own copy once it is set up).
class FilterOptions {
  public:
    FilterOptions() {
        for (lzma_filter &filter : filters_) {
            filter = {LZMA_VLI_UNKNOWN, nullptr};
        }
    }
    FilterOptions(const FilterOptions &) = delete;
    FilterOptions &operator=(const FilterOptions &) = delete;
    ~FilterOptions() {
        lzma_filters_free(filters_, &pylzma::bridge_allocator);
    }

    lzma_filter *get() {
        return filters_;
    }

  private:
    lzma_filter filters_[LZMA_FILTERS_MAX + 1];
};

}  // namespace block_decoder
