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
    Progress now = read_progress(*core_.stream);
    GilRelease::Held gil(nogil);
    core_.progress = now;  // written and read with the interpreter lock held
    next_ = clock::now() + STEP_INTERVAL;
    if (PyErr_CheckSignals() == 0) {
        return true;
    }
    interrupted_ = true;
    failure.host();
    return false;
}

PyObject *progress_value(StreamCore &core) {
    if (core.lock.made() && core.lock.try_acquire()) {
        core.progress = read_progress(*core.stream);
        core.lock.release();
    }
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(core.progress.in),
                         static_cast<unsigned long long>(core.progress.out));
}

}  // namespace pylzma
