// coding_steps.hpp: the short steps of a threaded coding loop (signals handled between liblzma's
// waits for its workers) and the coders' progress.
#pragma once

#include "base/stream_core.hpp"

#include <cstdint>
#include <ctime>

namespace pylzma {

// Time between two looks at signals and progress while a threaded call runs, in nanoseconds.
inline constexpr int64_t STEP_INTERVAL_NS = 50'000'000;

// The monotonic clock in nanoseconds, read from the C library: std::chrono's clocks are out-of-line
// functions of the C++ runtime, which the modules do not link.
inline int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Input bytes a threaded decoding loop hands liblzma at a time: a block without sizes in its
// header is decoded by the calling thread itself, which must come back between steps too.
inline constexpr size_t STEP_INPUT = 1 << 20;

// The coder's progress now; with the object locked (or no call in progress), interpreter lock
// held or not. A stream without a coder reports its totals.
Progress read_progress(lzma_stream &s);

// Paces a threaded coding loop, which runs with the interpreter lock released: every
// STEP_INTERVAL_NS it notes the progress and, on the thread that runs the signal handlers, takes
// the lock back to run them (an exception they raise ends the call: recorded as a host failure, and
// the stream fails). Made with the interpreter lock held.
class StepClock {
  public:
    // Reads the clock only for a threaded coder: the loops of the others stay as they were.
    explicit StepClock(StreamCore &core) : core_(core) {
        if (core.threaded) {
            signals_ = compat::runs_signal_handlers();
            next_ = monotonic_ns() + STEP_INTERVAL_NS;
        }
    }

    // After each lzma_code call: false when a signal handler raised and the loop must stop.
    bool pause(GilRelease &nogil, CallFailure &failure) {
        if (monotonic_ns() < next_) {
            return true;
        }
        return look(nogil, failure);
    }
    bool interrupted() const {
        return interrupted_;
    }

  private:
    bool look(GilRelease &nogil, CallFailure &failure);

    StreamCore &core_;
    int64_t next_ = 0;
    bool signals_ = false;
    bool interrupted_ = false;
};

// The value of the `progress` attribute: (input taken in, output made). Live when no call holds
// the object, else as of that call's last step.
PyObject *progress_value(StreamCore &core);

}  // namespace pylzma
