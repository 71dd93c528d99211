// formats.hpp: the container formats: the module's numbering, which arguments each takes, its
// liblzma initialisers and the texts that refuse what it does not take, in one table.
#pragma once

#include "base/compat.hpp"
#include "base/worker_threads.hpp"
#include "module/module_name.hpp"

#include <lzma.h>

#include <cstdint>

namespace pylzma {

enum Format : int { FORMAT_AUTO = 0, FORMAT_XZ = 1, FORMAT_ALONE = 2, FORMAT_RAW = 3 };

// The check value a decompressor reports before a stream has named its own.
inline constexpr int CHECK_UNKNOWN = LZMA_CHECK_ID_MAX + 1;

// What an encoder initialiser is given: LZMACompressor's checked arguments.
struct EncoderPlan {
    int check = -1;  // -1: the format's default; any other value reaches liblzma unchanged
    uint32_t preset = LZMA_PRESET_DEFAULT;
    const lzma_filter *filters = nullptr;      // null: from the preset
    const lzma_options_lzma *lzma1 = nullptr;  // FORMAT_ALONE: its one filter's options
    uint32_t threads = 1;
    uint64_t block_size = 0;
    ThreadingBudget budget = default_threading_budget();  // what the workers may take
    uint32_t workers = 1;  // the multi-threaded encoder's, from encoder_workers()

    // The multi-threaded .xz encoder, which also writes every block's sizes into its header.
    bool multithreaded() const {
        return threads != 1 || block_size != 0;
    }
};

// The worker threads that the .xz encoder of `plan` (its chain or preset, block size, threads and
// budget) runs: 1 on one thread.
uint32_t encoder_workers(const EncoderPlan &plan);

// What a decoder initialiser is given: LZMADecompressor's checked arguments.
struct DecoderPlan {
    uint64_t memlimit = UINT64_MAX;
    uint32_t threads = 1;  // worker threads in use (1 without a multi-threaded decoder)
    ThreadingBudget budget = default_threading_budget();  // what the workers may take
    const lzma_filter *filters = nullptr;
#if PYLZMA_WIDE_FILTERS
    bool ignore_check = false;  // the .xz and automatic decoders skip verifying the stream's check
#endif
};

// Whether the decoder of `format` is liblzma's multi-threaded one, which decodes ahead of what it
// hands out.
bool decoder_runs_workers(int format, const DecoderPlan &plan);

// One row per format. Each refusal is the ValueError text for an argument that the format does
// not take, null where it takes it. The initialisers make liblzma calls only, so that they may
// run without the interpreter lock; their caller holds the object lock.
struct FormatRules {
    int format;
    lzma_ret (*encoder)(lzma_stream *, const EncoderPlan &);  // null: LZMACompressor refuses it
    lzma_ret (*decoder)(lzma_stream *, const DecoderPlan &);  // null: LZMADecompressor refuses it
    int decoder_check;            // what LZMADecompressor reports before the stream names its check
    const char *check;            // LZMACompressor: check= other than -1 and CHECK_NONE
    const char *encoder_threads;  // LZMACompressor: threads= other than 1, a nonzero block_size
    const char *decoder_threads;  // LZMADecompressor: threads= other than 1
    const char *memlimit;         // LZMADecompressor: memlimit= other than None
    const char *filters_missing;  // either type: filters=None
    const char *filters_given;    // LZMADecompressor: filters= other than None
    const char *lzma1_only;       // LZMACompressor: a chain other than one LZMA1 filter (which a
                                  // preset makes when there is no chain)
};

// The row of `format`. Any other number gets a row without initialisers, refused by
// refuse_format() once the argument checks have passed.
const FormatRules &format_rules(int format);

// True, with ValueError `refusal`, unless the refusal is null (the argument is taken).
bool refuse(const char *refusal);

// ValueError "Invalid container format: %d", for a format that the type does not code.
void refuse_format(int format);

}  // namespace pylzma
