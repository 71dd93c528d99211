// stream_core.hpp: what both stream types are made of (liblzma's stream, the object lock, the
// lifecycle) and the prologue and epilogue of every call that works on them.
#pragma once

#include "base/allocator.hpp"
#include "base/lzma_status.hpp"
#include "base/object_lock.hpp"
#include "base/output_buffer.hpp"
#include "base/refs.hpp"

#include <lzma.h>

#include <atomic>
#include <cstdint>

namespace pylzma {

// uninitialised: made by __new__ alone, or the last set-up failed. ready: coding. finished: the
// stream was flushed or reached its end. failed: a call lost data or liblzma refused to go on,
// so the stream cannot continue; only a new __init__ leaves this state. faulted: a call handed
// out what liblzma made before it refused to go on, and the next call raises that refusal.
enum class Lifecycle : uint8_t { uninitialised, ready, finished, failed, faulted };

// liblzma's stream with the allocator bridge installed; ended once, by the destructor. Ending
// joins the coder's worker threads, and a worker may be waiting for the interpreter lock inside
// the raw allocator (tracemalloc takes it to record an allocation), so the lock is released
// around lzma_end; the destructor and end() must run with it held.
class LzmaStream {
  public:
    LzmaStream() {
        stream_.allocator = &bridge_allocator;
    }
    LzmaStream(const LzmaStream &) = delete;
    LzmaStream &operator=(const LzmaStream &) = delete;
    ~LzmaStream() {
        end();
    }

    lzma_stream *get() {
        return &stream_;
    }
    // Ends the coder (and its worker threads) now; the stream can be set up again. The totals,
    // which a stream without a coder reports as its progress, start again from zero.
    void end() {
        {
            GilRelease nogil;
            lzma_end(&stream_);
        }
        stream_.total_in = 0;
        stream_.total_out = 0;
    }
    lzma_stream &operator*() {
        return stream_;
    }

  private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

// How much input a coder's workers have taken in and how much output they have made
// (lzma_get_progress: the stream's totals on one thread).
struct Progress {
    uint64_t in = 0;
    uint64_t out = 0;
};

// The progress as of the last step of a call, for readers while the call holds the object lock:
// written by the calling thread, with or without the interpreter lock.
class ProgressNote {
  public:
    void store(Progress p) {
        in_.store(p.in, std::memory_order_relaxed);
        out_.store(p.out, std::memory_order_relaxed);
    }
    Progress load() const {
        return {in_.load(std::memory_order_relaxed), out_.load(std::memory_order_relaxed)};
    }

  private:
    std::atomic<uint64_t> in_{0};
    std::atomic<uint64_t> out_{0};
};

// The part of every stream record that the calls share.
struct StreamCore {
    ObjectLock lock;
    LzmaStream stream;
    Lifecycle state = Lifecycle::uninitialised;
    // A multi-threaded coder (or one asked for threads): its calls run in short steps.
    bool threaded = false;
    ProgressNote progress;
};

// The refusals of one stream type, by its name.
struct StreamTexts {
    const char *not_initialized;  // ValueError
    const char *in_use;           // RuntimeError: this thread already holds the object lock
    const char *failed;           // LZMAError: the stream cannot go on
};

// What went wrong in a call while it held an object lock. Making an exception can run Python
// code (a replaced __init__, a collection that runs finalizers), and Python code that touched
// the same object would wait for ever on the lock, so the failure is only recorded there and
// raised once the lock has been released.
class CallFailure {
  public:
    explicit operator bool() const {
        return kind_ != Kind::none;
    }
    // A liblzma status that is not success-like: raised through catch_lzma_error.
    void status(lzma_ret status) {
        kind_ = Kind::status;
        status_ = status;
    }
    // An exception of `type` with a static message.
    void message(PyObject *type, const char *text) {
        kind_ = Kind::message;
        type_ = type;
        text_ = text;
    }
    // MemoryError with no message.
    void no_memory() {
        kind_ = Kind::no_memory;
    }
    // A host call failed and has set its exception already (an allocation failure).
    void host() {
        kind_ = Kind::host;
    }
    // Whether liblzma's refusal is what went wrong; forget() drops the record.
    bool is_status() const {
        return kind_ == Kind::status;
    }
    void forget() {
        kind_ = Kind::none;
    }
    // Sets the recorded exception, if the host has not set one.
    void raise() const;

  private:
    enum class Kind : uint8_t { none, status, message, no_memory, host };
    Kind kind_ = Kind::none;
    lzma_ret status_ = LZMA_OK;
    PyObject *type_ = nullptr;
    const char *text_ = nullptr;
};

// From inside a coding loop that runs with the interpreter lock released: gives the stream more
// output room, taking the lock back only when the output has grown large. False with the
// failure recorded.
bool make_output_room(OutputBuffer &out, lzma_stream &s, Py_ssize_t max_length, GilRelease &nogil,
                      CallFailure &failure);

// One call on a stream object, from taking its lock to returning. A method call works only on
// an object that is initialised and has not failed; an initialisation takes the lock whatever
// the state. Refusals are recorded like every other failure, and finish() raises them after
// the lock is released.
class LockedCall {
  public:
    enum class Entry : uint8_t { method, init };

    LockedCall(StreamCore &core, const StreamTexts &texts, Entry entry = Entry::method)
        : lock_(core.lock) {
        if (lock_.made() && lock_.acquire()) {
            locked_ = true;
            if (entry == Entry::init || core.state == Lifecycle::ready ||
                core.state == Lifecycle::finished || core.state == Lifecycle::faulted) {
                return;
            }
        }
        refuse(core, texts);
    }
    LockedCall(const LockedCall &) = delete;
    LockedCall &operator=(const LockedCall &) = delete;
    ~LockedCall() {
        unlock();
    }

    // True when the call holds the lock and may work on the object.
    bool proceed() const {
        return locked_ && !failure_;
    }
    CallFailure &failure() {
        return failure_;
    }

    // Releases the lock, then hands on `result` or raises the recorded failure (releasing
    // `result`); null on failure.
    PyObject *finish(Ref &result) {
        unlock();
        if (failure_) {
            result.reset();
            failure_.raise();
            return nullptr;
        }
        return result.release();
    }
    // The same for an initialiser: 0, or -1 with the exception set.
    int finish() {
        unlock();
        if (failure_) {
            failure_.raise();
            return -1;
        }
        return 0;
    }

  private:
    // Records why the call cannot work on the object.
    void refuse(const StreamCore &core, const StreamTexts &texts);

    void unlock() {
        if (locked_) {
            locked_ = false;
            lock_.release();
        }
    }

    ObjectLock &lock_;
    CallFailure failure_;
    bool locked_ = false;
};

}  // namespace pylzma
