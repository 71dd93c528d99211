// owners.hpp: what the block decoder module owns and must release on every path: references, buffer
// views, the released interpreter lock, the object lock, liblzma's stream and a block's filter options.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <lzma.h>

#include <cstdint>
#include <utility>

namespace block_decoder {

// liblzma's allocations go to the interpreter's raw allocator, which needs no interpreter lock.
extern const lzma_allocator raw_allocator;

// An owned (strong) reference, or null.
class Ref {
  public:
    Ref() = default;
    explicit Ref(PyObject *owned) : obj_(owned) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() {
        Py_XDECREF(obj_);
    }

    PyObject *get() const {
        return obj_;
    }
    explicit operator bool() const {
        return obj_ != nullptr;
    }
    PyObject *release() {
        return std::exchange(obj_, nullptr);
    }
    // Takes a new value; the old one is released after the new one is stored.
    void reset(PyObject *owned = nullptr) {
        PyObject *old = std::exchange(obj_, owned);
        Py_XDECREF(old);
    }
    PyObject **slot() {
        return &obj_;
    }

  private:
    PyObject *obj_ = nullptr;
};

// A contiguous buffer view; released on scope exit when it was obtained.
class BufferView {
  public:
    BufferView() = default;
    BufferView(const BufferView &) = delete;
    BufferView &operator=(const BufferView &) = delete;
    ~BufferView() {
        if (view_.obj != nullptr) {
            PyBuffer_Release(&view_);
        }
    }

    // False with the host's exception when `exporter` has no such view (flags as PyObject_GetBuffer).
    bool acquire(PyObject *exporter, int flags) {
        return PyObject_GetBuffer(exporter, &view_, flags) == 0;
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

// Releases the interpreter lock for a scope; nothing inside may touch host objects.
class GilRelease {
  public:
    GilRelease() : saved_(PyEval_SaveThread()) {}
    GilRelease(const GilRelease &) = delete;
    GilRelease &operator=(const GilRelease &) = delete;
    ~GilRelease() {
        PyEval_RestoreThread(saved_);
    }

  private:
    PyThreadState *saved_;
};

// The lock that keeps the calls on one decoder apart while liblzma works without the interpreter lock.
class ObjectLock {
  public:
    ObjectLock() = default;
    ObjectLock(const ObjectLock &) = delete;
    ObjectLock &operator=(const ObjectLock &) = delete;
    ~ObjectLock() {
        if (lock_ != nullptr) {
            PyThread_free_lock(lock_);
        }
    }

    // False with MemoryError when the lock cannot be made.
    bool make() {
        lock_ = PyThread_allocate_lock();
        if (lock_ == nullptr) {
            PyErr_SetString(PyExc_MemoryError, "Unable to allocate lock");
            return false;
        }
        return true;
    }

    // Holds the lock for a scope; waits for it with the interpreter lock released, so that the
    // holder can take the interpreter lock back and finish.
    class Held {
      public:
        explicit Held(ObjectLock &owner) : lock_(owner.lock_) {
            if (PyThread_acquire_lock(lock_, 0) == 0) {
                GilRelease waiting;
                PyThread_acquire_lock(lock_, 1);
            }
        }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
        ~Held() {
            PyThread_release_lock(lock_);
        }

      private:
        PyThread_type_lock lock_;
    };

  private:
    PyThread_type_lock lock_ = nullptr;
};

// liblzma's coder state, ended on scope exit.
class Stream {
  public:
    Stream() {
        stream_.allocator = &raw_allocator;
    }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream() {
        lzma_end(&stream_);
    }

    lzma_stream *get() {
        return &stream_;
    }
    lzma_stream *operator->() {
        return &stream_;
    }

  private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

// The filter chain a block header names, with the option blocks that decoding the header allocated;
// they are freed on scope exit (the decoder copies what it needs when it is set up).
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
        lzma_filters_free(filters_, &raw_allocator);
    }

    lzma_filter *get() {
        return filters_;
    }

  private:
    lzma_filter filters_[LZMA_FILTERS_MAX + 1];
};

}  // namespace block_decoder
