// output_buffer.cpp: the output of one coding call: first object, raw blocks, the growing object.
#include "base/output_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace pylzma {

namespace {

// Room for a positive max_length: `size`, cut to what is left below it.
size_t capped(size_t size, Py_ssize_t total, Py_ssize_t max_length) {
    // Zero or a negative max_length sets no limit. A positive one must be at least total, or the
    // negative difference would become a huge size_t and the cap would vanish.
    if (max_length > 0) {
        return std::min(size, static_cast<size_t>(max_length - total));
    }
    return size;
}

}  // namespace

OutputBuffer::Room OutputBuffer::extend(lzma_stream &s, Py_ssize_t max_length) {
    Py_ssize_t total = produced(s);
    if (spilled_ || total >= SPILL_AT || block_count_ == MAX_BLOCKS) {
        return Room::needs_lock;
    }
    // Blocks double from 32 KiB and stay at 1 MiB from the sixth on, so small outputs waste little
    // and larger ones need few blocks.
    size_t size = std::min(LARGEST_BLOCK, FIRST_BLOCK << block_count_);
    size = capped(size, total, max_length);
    auto *data = static_cast<uint8_t *>(PyMem_RawMalloc(size));
    if (data == nullptr) {
        return Room::no_memory;
    }
    blocks_[block_count_++] = {data, size};
    // produced() adds done_ to the distance from segment_, so both change together with next_out
    // and the count stays at total.
    done_ = total;
    segment_ = data;
    s.next_out = data;
    s.avail_out = size;
    return Room::ready;
}

bool OutputBuffer::extend_locked(lzma_stream &s, Py_ssize_t max_length) {
    Py_ssize_t total = produced(s);
    // An eighth of the output, within limits: 4 MiB asks for 512 KiB and gets 1 MiB, 40 MiB gets 5
    // MiB, and from 64 MiB on it is 8 MiB.
    Py_ssize_t step = std::clamp(total / 8, SMALLEST_STEP, LARGEST_STEP);
    Py_ssize_t size =
        total + static_cast<Py_ssize_t>(capped(static_cast<size_t>(step), total, max_length));
    if (size < total) {  // beyond Py_ssize_t
        PyErr_NoMemory();
        lost(total);
        return false;
    }
    if (!spilled_) {
        Ref grown(PyBytes_FromStringAndSize(nullptr, size));
        if (!grown) {
            lost(total);
            return false;
        }
        uint8_t *to = reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(grown.get()));
        // The stream's room is used up here, so the last block counts as full. This must come
        // before bytes_ is replaced, because gather() still reads the first object from it.
        gather(to, block_count_ > 0 ? blocks_[block_count_ - 1].size : 0);
        bytes_ = std::move(grown);
        spilled_ = true;
    } else if (_PyBytes_Resize(bytes_.slot(), size) < 0) {
        // A failed _PyBytes_Resize has freed the old object, so produced() must no longer measure
        // from segment_.
        lost(total);
        return false;
    }
    segment_ = bytes_begin();
    // The growing object holds the output from its first byte, so nothing lies in front of
    // segment_.
    done_ = 0;
    s.next_out = segment_ + total;
    s.avail_out = static_cast<size_t>(size - total);
    return true;
}

PyObject *OutputBuffer::assemble(const lzma_stream &s) {
    Py_ssize_t total = produced(s);
    Ref result(PyBytes_FromStringAndSize(nullptr, total));
    if (!result) {
        lost(total);
        return nullptr;
    }
    // Unlike in extend_locked(), the last block may be partly filled; next_out tells how far.
    gather(reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(result.get())),
           static_cast<size_t>(s.next_out - segment_));
    return result.release();
}

void OutputBuffer::gather(uint8_t *to, size_t last_used) {
    // The first object is copied whole, as blocks are added only once it is full.
    Py_ssize_t first = PyBytes_GET_SIZE(bytes_.get());
    std::memcpy(to, bytes_begin(), static_cast<size_t>(first));
    to += first;
    for (int i = 0; i < block_count_; ++i) {
        size_t used = i + 1 < block_count_ ? blocks_[i].size : last_used;
        std::memcpy(to, blocks_[i].data, used);
        to += used;
    }
    free_blocks();
}

void OutputBuffer::free_blocks() {
    for (int i = 0; i < block_count_; ++i) {
        PyMem_RawFree(blocks_[i].data);
    }
    // With the count at zero the destructor does not free the blocks again, and finish() trims the
    // single object instead of assembling pieces.
    block_count_ = 0;
}

}  // namespace pylzma
