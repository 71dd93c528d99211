// refs.hpp: owning wrappers for what must be released on every path (references, buffer views,
// the released interpreter lock, blocks from the host's general allocator).
//
// Rules of use: a function that makes a new reference keeps it in a Ref until it hands it on
// with release(); a Py_buffer lives in a BufferView; a coding loop sits inside a GilRelease
// scope. Each wrapper is one or two pointers wide and inlines to the bare host calls.
#pragma once

#include "base/compat.hpp"

#include <utility>

namespace pylzma {

// An owned (strong) reference, or null.
class Ref {
  public:
    Ref() = default;
    explicit Ref(PyObject *owned) : obj_(owned) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : obj_(other.release()) {}
    Ref &operator=(Ref &&other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Ref() {
        Py_XDECREF(obj_);
    }

    PyObject *get() const {
        return obj_;
    }
    explicit operator bool() const {
        return obj_ != nullptr;
    }
    // Hands the reference on to the caller.
    PyObject *release() {
        return std::exchange(obj_, nullptr);
    }
    // Takes a new value; the old one is released after the new one is stored.
    void reset(PyObject *owned = nullptr) {
        PyObject *old = std::exchange(obj_, owned);
        Py_XDECREF(old);
    }
    // For host calls that replace the reference in place (_PyBytes_Resize).
    PyObject **slot() {
        return &obj_;
    }

  private:
    PyObject *obj_ = nullptr;
};

// A buffer view obtained from an exporter; released on scope exit only if it was obtained.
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

    // Requests a simple (PyBUF_SIMPLE) view, or with `flags` (PyBUF_WRITABLE) another kind; false
    // with the host's exception on failure.
    bool acquire(PyObject *exporter, int flags = PyBUF_SIMPLE) {
        return PyObject_GetBuffer(exporter, &view_, flags) == 0;
    }
    bool is_c_contiguous() const {
        return PyBuffer_IsContiguous(&view_, 'C') != 0;
    }
    const void *data() const {
        return view_.buf;
    }
    // The bytes of a view acquired with PyBUF_WRITABLE.
    void *writable_data() const {
        return view_.buf;
    }
    Py_ssize_t size() const {
        return view_.len;
    }

  private:
    Py_buffer view_ = {};
};

// Releases the interpreter lock for a scope; nothing inside may touch host objects, except in a
// nested Held scope, which has the lock again.
class GilRelease {
  public:
    GilRelease() : saved_(PyEval_SaveThread()) {}
    GilRelease(const GilRelease &) = delete;
    GilRelease &operator=(const GilRelease &) = delete;
    ~GilRelease() {
        PyEval_RestoreThread(saved_);
    }

    class Held {
      public:
        explicit Held(GilRelease &outer) : outer_(outer) {
            PyEval_RestoreThread(outer_.saved_);
        }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
        ~Held() {
            outer_.saved_ = PyEval_SaveThread();
        }

      private:
        GilRelease &outer_;
    };

  private:
    PyThreadState *saved_;
};

// A block from the host's general allocator (PyMem_*), freed with PyMem_Free.
template <typename T>
class PyMemBlock {
  public:
    PyMemBlock() = default;
    explicit PyMemBlock(T *owned) : ptr_(owned) {}
    PyMemBlock(const PyMemBlock &) = delete;
    PyMemBlock &operator=(const PyMemBlock &) = delete;
    ~PyMemBlock() {
        PyMem_Free(ptr_);
    }

    // A zero-filled block of one T; null (with no exception) when memory is short.
    static PyMemBlock zeroed() {
        return PyMemBlock(static_cast<T *>(PyMem_Calloc(1, sizeof(T))));
    }

    T *get() const {
        return ptr_;
    }
    T *operator->() const {
        return ptr_;
    }
    explicit operator bool() const {
        return ptr_ != nullptr;
    }
    T *release() {
        return std::exchange(ptr_, nullptr);
    }

  private:
    T *ptr_ = nullptr;
};

}  // namespace pylzma
