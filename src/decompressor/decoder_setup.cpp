// decoder_setup.cpp: which liblzma decoder an LZMADecompressor runs: set up by the initialiser,
// or, for FORMAT_AUTO with threads, chosen by the first bytes, with the input held until they do.
#include "base/formats.hpp"
#include "base/worker_threads.hpp"
#include "decompressor/decompressor.hpp"

namespace pylzma {

namespace {

constexpr uint32_t DECODER_FLAGS = LZMA_TELL_ANY_CHECK | LZMA_TELL_NO_CHECK;

lzma_ret setup_auto_decoder(lzma_stream *stream, uint64_t memlimit) {
    return lzma_auto_decoder(stream, memlimit, DECODER_FLAGS);
}

// liblzma's multi-threaded .xz decoder for threads other than 1, else its single-threaded one.
lzma_ret setup_xz_decoder(lzma_stream *stream, uint32_t threads, uint64_t memlimit) {
#if PYLZMA_LIBLZMA_HAS_MT_DECODER
    if (threads != 1) {
        lzma_mt options = {};
        options.flags = DECODER_FLAGS;
        options.threads = worker_count(threads);
        options.timeout = WORKER_WAIT_MS;
        options.memlimit_threading = default_threading_budget().bytes;
        options.memlimit_stop = memlimit;
        return lzma_stream_decoder_mt(stream, &options);
    }
#else
    (void)threads;
#endif
    return lzma_stream_decoder(stream, memlimit, DECODER_FLAGS);
}

// liblzma calls only: this runs with the object locked and the interpreter lock released.
lzma_ret setup_decoder(lzma_stream *stream, const DecoderArgs &a, const lzma_filter *chain) {
    switch (a.format) {
    case FORMAT_AUTO:
        return setup_auto_decoder(stream, a.memlimit);
    case FORMAT_XZ:
        return setup_xz_decoder(stream, a.threads, a.memlimit);
    case FORMAT_ALONE:
        return lzma_alone_decoder(stream, a.memlimit);
    default:
        return lzma_raw_decoder(stream, chain);
    }
}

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

// Whether setup_xz_decoder sets up liblzma's multi-threaded decoder.
bool runs_workers(uint32_t threads) {
    return PYLZMA_LIBLZMA_HAS_MT_DECODER && threads != 1;
}

}  // namespace

lzma_ret start_decoder(Decompressor *d, const DecoderArgs &a, const lzma_filter *chain) {
    StreamCore &core = d->core;
    d->deferred = {a.format == FORMAT_AUTO && a.threads != 1, a.threads, a.memlimit, false};
    d->workers = {a.format == FORMAT_XZ && runs_workers(a.threads)};
    if (d->deferred.pending) {
        core.stream.end();  // no decoder, and no workers, until the first bytes decide
        return LZMA_OK;
    }
    // Setting up again ends the previous coder, joining its workers: see LzmaStream.
    GilRelease nogil;
    return setup_decoder(core.stream.get(), a, chain);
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
    const DeferredDecoder &deferred = d->deferred;
    status = container == Container::xz
                 ? setup_xz_decoder(&s, deferred.threads, deferred.memlimit)
                 : setup_auto_decoder(&s, deferred.memlimit);
    s.next_in = next_in;  // the set-up leaves the input where it is
    s.avail_in = avail_in;
    if (!lzma_status_succeeded(status)) {
        failure.status(status);
        return Deferred::failed;
    }
    d->deferred.pending = false;
    d->workers.running = container == Container::xz && runs_workers(deferred.threads);
    return Deferred::decided;
}

}  // namespace pylzma
