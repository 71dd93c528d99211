// coding_steps.hpp: the short steps of a threaded coding loop (signals handled between liblzma's
// waits for its workers) and the coders' progress.
#pragma once

#include "base/stream_core.hpp"

#include <chrono>

namespace pylzma {

// Time between two looks at signals and progress while a threaded call runs.
inline constexpr std::chrono::milliseconds STEP_INTERVAL{50};

// Input bytes a threaded decoding loop hands liblzma at a time: a block without sizes in its
// header is decoded by the calling thread itself, which must come back between steps too.
inline constexpr size_t STEP_INPUT = 1 << 20;

// The coder's progress now; with the object locked (or no call in progress), interpreter lock
// held or not. A stream without a coder reports its totals.
Progress read_progress(lzma_stream &s);

// Paces a threaded coding loop, which runs with the interpreter lock released: every
// STEP_INTERVAL it notes the progress and, on the thread that runs the signal handlers, takes the
// lock back to run them (an exception they raise ends the call: recorded as a host failure, and
// the stream fails). Made with the interpreter lock held.
class StepClock {
  public:
    // Reads the clock only for a threaded coder: the loops of the others stay as they were.
    explicit StepClock(StreamCore &core) : core_(core) {
        if (core.threaded) {
            signals_ = compat::runs_signal_handlers();
            next_ = clock::now() + STEP_INTERVAL;
        }
    }

    // After each lzma_code call: false when a signal handler raised and the loop must stop.
    bool pause(GilRelease &nogil, CallFailure &failure) {
        if (clock::now() < next_) {
            return true;
        }
        return look(nogil, failure);
    }
    bool interrupted() const {
        return interrupted_;
    }

  private:
    using clock = std::chrono::steady_clock;

    bool look(GilRelease &nogil, CallFailure &failure);

    StreamCore &core_;
    clock::time_point next_;
    bool signals_ = false;
    bool interrupted_ = false;
};

// The value of the `progress` attribute: (input taken in, output made). Live when no call holds
// the object, else as of that call's last step.
PyObject *progress_value(StreamCore &core);

}  // namespace pylzma
