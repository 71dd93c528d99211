// owners.hpp: what the block decoder owns besides the stream types' shared parts: the writable view
// that decompress_into() writes to, and the option blocks of a block header's filter chain.
#pragma once

#include "base/allocator.hpp"

#include <lzma.h>

#include <cstdint>

namespace block_decoder {

// A writable, contiguous buffer view; released on scope exit when it was obtained.
class WritableView {
  public:
    WritableView() = default;
    WritableView(const WritableView &) = delete;
    WritableView &operator=(const WritableView &) = delete;
    ~WritableView() {
        if (view_.obj != nullptr) {
            PyBuffer_Release(&view_);
        }
    }

    // False with the host's exception when `exporter` has no such view.
    bool acquire(PyObject *exporter) {
        return PyObject_GetBuffer(exporter, &view_, PyBUF_WRITABLE) == 0;
    }
    uint8_t *data() const {
        return static_cast<uint8_t *>(view_.buf);
    }
    size_t size() const {
        return static_cast<size_t>(view_.len);
    }

  private:
    Py_buffer view_ = {};
};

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
