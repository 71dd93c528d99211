// decoder_setup.cpp: which liblzma decoder an LZMADecompressor runs: its format's, set up by the
// initialiser, or for FORMAT_AUTO with threads the one its first bytes choose, the input held
// until they do.
#include "base/formats.hpp"
#include "decompressor/decompressor.hpp"

namespace pylzma {

namespace {

enum class Container : uint8_t { undecided, xz, other };

// What the first bytes of a stream say: .xz when they hold the six bytes of its header magic,
// something else as soon as one of them differs.
Container container_of(const uint8_t *data, size_t len) {
    static constexpr uint8_t xz_magic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    for (size_t i = 0; i < sizeof xz_magic; ++i) {
        if (i == len) {
            return Container::undecided;
        }
        if (data[i] != xz_magic[i]) {
            return Container::other;
        }
    }
    return Container::xz;
}

// Keeps all of this call's input for the next one. The call reports what the single-threaded
// decoder reports for header bytes: input needed unless there was no room for output
// (max_length 0), where liblzma refuses the second call in a row that takes no input.
PyObject *hold_undecided(Decompressor *d, bool in_carry, Py_ssize_t max_length, bool took_input,
                         CallFailure &failure) {
    lzma_stream &s = *d->core.stream;
    DeferredDecoder &deferred = d->deferred;
    if (max_length == 0 && !took_input && deferred.stalled) {
        failure.status(LZMA_BUF_ERROR);
        return nullptr;
    }
    if (!in_carry && s.avail_in != 0 && !d->carry.keep(s)) {
        failure.no_memory();
        return nullptr;
    }
    if (s.avail_in == 0) {
        s.next_in = nullptr;
    }
    Ref empty(PyBytes_FromStringAndSize(nullptr, 0));
    if (!empty) {
        failure.host();
        return nullptr;
    }
    if (took_input) {
        deferred.stalled = false;
    } else if (max_length == 0) {
        deferred.stalled = true;
    }
    d->needs_input = max_length != 0;
    return empty.release();
}

}  // namespace

lzma_ret start_decoder(Decompressor *d, int format, const DecoderPlan &plan) {
    StreamCore &core = d->core;
    bool pending = format == FORMAT_AUTO && plan.threads != 1;
    d->deferred = {pending, plan, false};
    d->deferred.plan.filters = nullptr;  // FORMAT_AUTO takes none; the chain lives for this call
    d->workers = {decoder_runs_workers(format, plan)};
    if (pending) {
        core.stream.end();  // no decoder, and no workers, until the first bytes decide
        return LZMA_OK;
    }
    // Setting up again ends the previous coder, joining its workers: see LzmaStream.
    GilRelease nogil;
    return format_rules(format).decoder(core.stream.get(), plan);
}

Deferred settle_deferred_decoder(Decompressor *d, bool in_carry, Py_ssize_t max_length,
                                 bool took_input, Ref &held, lzma_ret &status,
                                 CallFailure &failure) {
    lzma_stream &s = *d->core.stream;
    const uint8_t *next_in = s.next_in;
    size_t avail_in = s.avail_in;
    Container container = container_of(next_in, avail_in);
    if (container == Container::undecided) {
        held.reset(hold_undecided(d, in_carry, max_length, took_input, failure));
        return held ? Deferred::held : Deferred::failed;
    }
    int format = container == Container::xz ? FORMAT_XZ : FORMAT_AUTO;
    status = format_rules(format).decoder(&s, d->deferred.plan);
    s.next_in = next_in;  // the set-up leaves the input where it is
    s.avail_in = avail_in;
    if (!lzma_status_succeeded(status)) {
        failure.status(status);
        return Deferred::failed;
    }
    d->deferred.pending = false;
    d->workers.running = decoder_runs_workers(format, d->deferred.plan);
    return Deferred::decided;
}

}  // namespace pylzma
