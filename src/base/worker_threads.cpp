// worker_threads.cpp: the threads= and block_size= arguments, and liblzma's multi-threaded options.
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
    if (obj == nullptr) {
        return true;
    }
    Ref index;
    long long value;
    int overflow;
    if (!index_value(obj, index, value, overflow)) {
        return false;
    }
    if (overflow < 0 || (overflow == 0 && value < 0)) {
        PyErr_SetString(PyExc_ValueError, "block_size must not be negative");
        return false;
    }
    block_size = PyLong_AsUnsignedLongLong(index.get());
    if (block_size == static_cast<uint64_t>(-1) && PyErr_Occurred()) {
        PyErr_SetString(PyExc_ValueError, "block_size must fit in 64 bits");
        return false;
    }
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
