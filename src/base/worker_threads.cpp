// worker_threads.cpp: the threads=, block_size= and memlimit_threading= arguments, and the
// planning of liblzma's worker threads.
#include "base/worker_threads.hpp"

#include "base/refs.hpp"

namespace pylzma {

namespace {

// A Python integer (its __index__, kept in `index` for a wider conversion) as a signed 64-bit
// value; `overflow` is -1 or 1 when it lies outside.
bool index_value(PyObject *obj, Ref &index, long long &value, int &overflow) {
    index.reset(PyNumber_Index(obj));
    if (!index) {
        return false;
    }
    value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    return !(value == -1 && PyErr_Occurred());
}

// The keyword argument `name`: a non-negative integer of at most 64 bits, into `out`.
bool parse_size(PyObject *obj, const char *name, uint64_t &out) {
    Ref index;
    long long value;
    int overflow;
    if (!index_value(obj, index, value, overflow)) {
        return false;
    }
    if (overflow < 0 || (overflow == 0 && value < 0)) {
        PyErr_Format(PyExc_ValueError, "%s must not be negative", name);
        return false;
    }
    out = PyLong_AsUnsignedLongLong(index.get());
    if (out == static_cast<uint64_t>(-1) && PyErr_Occurred()) {
        PyErr_Format(PyExc_ValueError, "%s must fit in 64 bits", name);
        return false;
    }
    return true;
}

}  // namespace

bool parse_threads(PyObject *obj, uint32_t &threads) {
    if (obj == nullptr) {
        return true;
    }
    Ref index;
    long long value;
    int overflow;
    if (!index_value(obj, index, value, overflow)) {
        return false;
    }
    if (overflow != 0 || value < 0 || value > MAX_THREADS) {
        PyErr_Format(PyExc_ValueError, "threads must be between 0 (one per processor) and %lld",
                     MAX_THREADS);
        return false;
    }
    threads = static_cast<uint32_t>(value);
    return true;
}

bool parse_block_size(PyObject *obj, uint64_t &block_size) {
    return obj == nullptr || parse_size(obj, "block_size", block_size);
}

bool parse_threading_budget(PyObject *obj, ThreadingBudget &budget) {
    if (obj == nullptr || obj == Py_None) {
        return true;
    }
    if (!parse_size(obj, "memlimit_threading", budget.bytes)) {
        return false;
    }
    budget.given = true;
    return true;
}

uint32_t worker_count(uint32_t threads) {
    if (threads != 0) {
        return threads;
    }
    uint32_t processors = lzma_cputhreads();
    return processors != 0 ? processors : 1;
}

ThreadingBudget default_threading_budget() {
    uint64_t physical = lzma_physmem();
    return {physical != 0 ? physical / 4 : 1, false};
}

uint32_t encoder_worker_count(const lzma_mt &options, uint32_t threads,
                              const ThreadingBudget &budget) {
    uint32_t most = worker_count(threads);
    if (threads != 0 && !budget.given) {
        return most;
    }
    // The encoder's memory grows with its workers: the largest count that fits, found by halving.
    // An unusable chain reports UINT64_MAX at any count; its set-up then says why.
    lzma_mt trial = options;
    auto fits = [&](uint32_t count) {
        trial.threads = count;
        return lzma_stream_encoder_mt_memusage(&trial) <= budget.bytes;
    };
    trial.threads = 1;
    if (lzma_stream_encoder_mt_memusage(&trial) == UINT64_MAX) {
        return most;
    }
    uint32_t low = 1;  // fits, or nothing does and one worker is the least there is
    uint32_t high = most;
    while (low < high) {
        uint32_t mid = low + (high - low + 1) / 2;
        if (fits(mid)) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return low;
}

}  // namespace pylzma
