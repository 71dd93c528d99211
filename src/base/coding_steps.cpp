// coding_steps.cpp: handling signals between the steps of a threaded call, and reading progress.
#include "base/coding_steps.hpp"

namespace pylzma {

Progress read_progress(lzma_stream &s) {
    Progress p{s.total_in, s.total_out};
    if (s.internal != nullptr) {
        lzma_get_progress(&s, &p.in, &p.out);
    }
    return p;
}

bool StepClock::look(GilRelease &nogil, CallFailure &failure) {
    core_.progress.store(read_progress(*core_.stream));
    next_ = monotonic_ns() + STEP_INTERVAL_NS;
    if (!signals_) {
        return true;
    }
    GilRelease::Held gil(nogil);
    if (PyErr_CheckSignals() == 0) {
        return true;
    }
    interrupted_ = true;
    failure.host();
    return false;
}

PyObject *progress_value(StreamCore &core) {
    // A stream whose coder has ended (a finished compressor, a decoder past the end of its stream)
    // keeps the figures noted as it ended.
    if (core.lock.made() && core.lock.try_acquire()) {
        if ((*core.stream).internal != nullptr && core.state != Lifecycle::finished) {
            core.progress.store(read_progress(*core.stream));
        }
        core.lock.release();
    }
    Progress p = core.progress.load();
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(p.in),
                         static_cast<unsigned long long>(p.out));
}

}  // namespace pylzma
