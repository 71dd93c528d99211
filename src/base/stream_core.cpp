// stream_core.cpp: the prologue and epilogue of every locked call, and raising what it recorded.
#include "base/stream_core.hpp"

namespace pylzma {

void CallFailure::raise() const {
    switch (kind_) {
    case Kind::status:
        catch_lzma_error(status_);
        break;
    case Kind::message:
        PyErr_SetString(type_, text_);
        break;
    case Kind::no_memory:
        PyErr_NoMemory();
        break;
    // Nothing was recorded, or the host's own exception is already pending and must stay as it is.
    case Kind::none:
    case Kind::host:
        break;
    }
}

bool make_output_room(OutputBuffer &out, lzma_stream &s, Py_ssize_t max_length, GilRelease &nogil,
                      CallFailure &failure) {
    switch (out.extend(s, max_length)) {
    case OutputBuffer::Room::ready:
        return true;
    case OutputBuffer::Room::no_memory:
        failure.no_memory();
        return false;
    case OutputBuffer::Room::needs_lock:
        break;
    }
    // Held gives the lock up again on return, after any failure is recorded; a MemoryError set
    // meanwhile stays pending in this thread's state.
    GilRelease::Held gil(nogil);
    if (out.extend_locked(s, max_length)) {
        return true;
    }
    failure.host();
    return false;
}

void LockedCall::refuse(const StreamCore &core, const StreamTexts &texts) {
    // The order matters: a lock that was never made cannot have been acquired, and core.state is
    // read only once the lock is held.
    if (!lock_.made()) {
        failure_.message(PyExc_ValueError, texts.not_initialized);
    } else if (!locked_) {
        failure_.message(PyExc_RuntimeError, texts.in_use);
    } else if (core.state == Lifecycle::uninitialised) {
        failure_.message(PyExc_ValueError, texts.not_initialized);
    } else {
        // Only the failed state gets here, since the constructor lets ready, finished and faulted
        // through, and an initialiser that has the lock is not refused.
        failure_.message(lzma_error_type, texts.failed);
    }
}

}  // namespace pylzma
