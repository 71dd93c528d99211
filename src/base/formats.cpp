// formats.cpp: the table of container formats, with each format's liblzma initialisers.
#include "base/formats.hpp"

#include "base/liblzma_compat.hpp"
#include "base/lzma_check_calls.h"
#include "base/worker_threads.hpp"

#include <iterator>

namespace pylzma {

namespace {

// With these flags lzma_code returns early with LZMA_GET_CHECK or LZMA_NO_CHECK once the stream's
// check is known, which lets the caller read it. Both statuses count as success in
// lzma_status_succeeded().
constexpr uint32_t DECODER_FLAGS = LZMA_TELL_ANY_CHECK | LZMA_TELL_NO_CHECK;

// The flags of the .xz and automatic decoders; only _lzma_wide's may skip verifying the check.
uint32_t decoder_flags([[maybe_unused]] const DecoderPlan &p) {
#if PYLZMA_WIDE_FILTERS
    // The member exists only in builds with PYLZMA_WIDE_FILTERS, so its test must stay inside the
    // same condition.
    if (p.ignore_check) {
        return DECODER_FLAGS | LZMA_IGNORE_CHECK;
    }
#endif
    return DECODER_FLAGS;
}

// Starts from zeros, which liblzma expects in the members it reserves. The check is not set here:
// pylzma_stream_encoder_mt() fills it in. The thread count is `workers`, the settled number, and
// not the `threads` that was asked for.
lzma_mt encoder_options(const EncoderPlan &p) {
    lzma_mt options = {};
    options.threads = p.workers;
    options.block_size = p.block_size;
    options.timeout = WORKER_WAIT_MS;  // each call still consumes all of its input
    options.preset = p.preset;
    options.filters = p.filters;
    return options;
}

// Chooses among three liblzma encoders: multi-threaded, preset only, or an explicit filter chain.
// The multi-threaded one takes either a preset or a chain, so it is tested first.
lzma_ret xz_encoder(lzma_stream *stream, const EncoderPlan &p) {
    // Only -1 is replaced by the default. Another negative number wraps and goes on to liblzma: -2
    // becomes 4294967294, which liblzma itself has to judge.
    auto check = static_cast<uint32_t>(p.check == -1 ? LZMA_CHECK_CRC64 : p.check);
    if (p.multithreaded()) {
        lzma_mt options = encoder_options(p);
        return pylzma_stream_encoder_mt(stream, &options, check);
    }
    if (p.filters == nullptr) {
        return pylzma_easy_encoder(stream, p.preset, check);
    }
    return pylzma_stream_encoder(stream, p.filters, check);
}

// The .lzma header describes a single LZMA1 filter, so this takes that filter's options instead of
// a chain; `lzma1` must be set before the call.
lzma_ret alone_encoder(lzma_stream *stream, const EncoderPlan &p) {
    return lzma_alone_encoder(stream, p.lzma1);
}

// Raw output carries no header, so whoever decodes it must supply the same chain again.
lzma_ret raw_encoder(lzma_stream *stream, const EncoderPlan &p) {
    return lzma_raw_encoder(stream, p.filters);
}

// FORMAT_AUTO on one thread: with threads, the decompressor chooses between this and
// FORMAT_XZ's decoder by the first bytes (decoder_setup.cpp).
lzma_ret auto_decoder(lzma_stream *stream, const DecoderPlan &p) {
    return lzma_auto_decoder(stream, p.memlimit, decoder_flags(p));
}

// liblzma's multi-threaded .xz decoder for threads other than 1, else its single-threaded one.
lzma_ret xz_decoder(lzma_stream *stream, const DecoderPlan &p) {
#if PYLZMA_LIBLZMA_HAS_MT_DECODER
    // A count of 0 comes here too, and worker_count() turns the request into an actual number.
    if (p.threads != 1) {
        lzma_mt options = {};
        options.flags = decoder_flags(p);
        options.threads = worker_count(p.threads);
        options.timeout = WORKER_WAIT_MS;
        // The two limits act differently: going over memlimit_threading makes liblzma use fewer
        // threads, while going over memlimit_stop ends decoding with LZMA_MEMLIMIT_ERROR.
        options.memlimit_threading = p.budget.bytes;
        options.memlimit_stop = p.memlimit;
        return lzma_stream_decoder_mt(stream, &options);
    }
#endif
    return lzma_stream_decoder(stream, p.memlimit, decoder_flags(p));
}

lzma_ret alone_decoder(lzma_stream *stream, const DecoderPlan &p) {
    return lzma_alone_decoder(stream, p.memlimit);
}

// liblzma's raw decoder has no memory limit parameter, which is why the FORMAT_RAW row refuses
// memlimit.
lzma_ret raw_decoder(lzma_stream *stream, const DecoderPlan &p) {
    return lzma_raw_decoder(stream, p.filters);
}

// Named arrays with static storage, so that several rows can share one text and the constexpr
// table can hold their addresses.
constexpr char check_needs_xz[] = "Integrity checks are only supported by FORMAT_XZ";
constexpr char encoder_threads_need_xz[] =
    "threads other than 1, or a nonzero block_size, need FORMAT_XZ";
constexpr char decoder_threads_need_xz[] = "threads other than 1 need FORMAT_XZ or FORMAT_AUTO";
constexpr char raw_takes_no_memlimit[] = "Cannot specify memory limit with FORMAT_RAW";
constexpr char raw_needs_filters[] = "Must specify filters for FORMAT_RAW";
constexpr char filters_need_raw[] = "Cannot specify filters except with FORMAT_RAW";
constexpr char alone_needs_lzma1[] =
    "Invalid filter chain for FORMAT_ALONE - must be a single LZMA1 filter";

// Each row names what the format refuses; the members it leaves out are null: taken.
constexpr FormatRules formats[] = {
    {.format = FORMAT_AUTO,
     .decoder = auto_decoder,
     .decoder_check = CHECK_UNKNOWN,
     .check = check_needs_xz,
     .encoder_threads = encoder_threads_need_xz,
     .filters_given = filters_need_raw},
    {.format = FORMAT_XZ,
     .encoder = xz_encoder,
     .decoder = xz_decoder,
     .decoder_check = CHECK_UNKNOWN,
     .filters_given = filters_need_raw},
    {.format = FORMAT_ALONE,
     .encoder = alone_encoder,
     .decoder = alone_decoder,
     .decoder_check = LZMA_CHECK_NONE,
     .check = check_needs_xz,
     .encoder_threads = encoder_threads_need_xz,
     .decoder_threads = decoder_threads_need_xz,
     .filters_given = filters_need_raw,
     .lzma1_only = alone_needs_lzma1},
    {.format = FORMAT_RAW,
     .encoder = raw_encoder,
     .decoder = raw_decoder,
     .decoder_check = LZMA_CHECK_NONE,
     .check = check_needs_xz,
     .encoder_threads = encoder_threads_need_xz,
     .decoder_threads = decoder_threads_need_xz,
     .memlimit = raw_takes_no_memlimit,
     .filters_missing = raw_needs_filters},
};

// Any other number: the argument checks see a format other than FORMAT_XZ (for LZMACompressor)
// and other than FORMAT_RAW (for LZMADecompressor); the number itself is refused after them.
constexpr FormatRules unknown_format = {.format = -1,
                                        .decoder_check = CHECK_UNKNOWN,
                                        .check = check_needs_xz,
                                        .encoder_threads = encoder_threads_need_xz,
                                        .filters_given = filters_need_raw};

// format_rules() uses the format number as an index, so row i must describe format i. Swapping the
// FORMAT_XZ and FORMAT_ALONE rows, for example, stops the build here.
static_assert(
    [] {
        for (int i = 0; i < static_cast<int>(std::size(formats)); ++i) {
            if (formats[i].format != i) {
                return false;
            }
        }
        return true;
    }(),
    "rows in the order of the formats' numbers");

}  // namespace

const FormatRules &format_rules(int format) {
    // Both bounds matter because the number comes in as a signed int: -1 and 4 each get
    // unknown_format, while 0 to 3 index the table.
    if (format >= 0 && format < static_cast<int>(std::size(formats))) {
        return formats[format];
    }
    return unknown_format;
}

// The requested count is passed separately, because the options carry `workers`, the value this
// function is there to work out. A plan for the single-threaded encoder gets 1 without any
// calculation.
uint32_t encoder_workers(const EncoderPlan &plan) {
    return plan.multithreaded()
               ? encoder_worker_count(encoder_options(plan), plan.threads, plan.budget)
               : 1;
}

// Repeats the conditions under which xz_decoder() picks the multi-threaded decoder, so the two
// must change together. FORMAT_AUTO gives false even with several threads, since auto_decoder()
// runs on one.
bool decoder_runs_workers(int format, const DecoderPlan &plan) {
    return PYLZMA_LIBLZMA_HAS_MT_DECODER && format == FORMAT_XZ && plan.threads != 1;
}

// True means that an exception is set and the caller must stop, the reverse of catch_lzma_error(),
// where true means carry on.
bool refuse(const char *refusal) {
    if (refusal == nullptr) {
        return false;
    }
    PyErr_SetString(PyExc_ValueError, refusal);
    return true;
}

// Only sets the exception; the caller still has to return its own failure value.
void refuse_format(int format) {
    PyErr_Format(PyExc_ValueError, "Invalid container format: %d", format);
}

}  // namespace pylzma
