// compressor_type.cpp: the LZMACompressor type: its argument checks, initialiser and methods.
#include "base/coding_steps.hpp"
#include "base/formats.hpp"
#include "base/object_record.hpp"
#include "base/worker_threads.hpp"
#include "compressor/compressor.hpp"
#include "filters/filters.hpp"
#include "module/module_name.hpp"

namespace pylzma {

// One table serves each LockedCall on a compressor, here and in compress(), flush() and the other
// entry points. The texts are matched to their cases by position, so their order must follow the
// fields of StreamTexts.
const StreamTexts compressor_texts = {
    "LZMACompressor object is not initialized",
    "LZMACompressor object is already in use by this thread",
    "LZMACompressor stream cannot go on after an earlier error; call __init__() to start a new "
    "one",
};

namespace {

// The arguments, checked: none that the format refuses.
struct EncoderArgs {
    // Kept as the plain int that the "i" unit writes, so a number that names no format gets this
    // far; prepare_encoder turns away a format that has no encoder.
    int format = FORMAT_XZ;
    // Both objects are borrowed from the call's arguments and are not released here. None as the
    // default makes an omitted argument and an explicit None the same case.
    PyObject *preset = Py_None;
    PyObject *filters = Py_None;
    EncoderPlan plan;  // its chain and options block are filled in by prepare_encoder
};

// Argument intake and the checks that leave the object untouched when they fail.
bool parse_encoder_args(PyObject *args, PyObject *kwargs, EncoderArgs &a) {
    // The order must match the units of the format string below. The names after its "$" (threads,
    // block_size and memlimit_threading) are accepted by keyword only.
    static const char *const keywords[] = {
        "format", "check", "preset", "filters", "threads", "block_size", "memlimit_threading",
        nullptr};
    // These three start as null rather than None because the parser leaves an omitted optional
    // argument's variable alone: null means "not given", while a None from the caller arrives as
    // an object.
    PyObject *threads = nullptr;
    PyObject *block_size = nullptr;
    PyObject *budget = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|iiOO$OOO:LZMACompressor",
                                     compat::keyword_list(keywords), &a.format, &a.plan.check,
                                     &a.preset, &a.filters, &threads, &block_size, &budget)) {
        return false;
    }
    const FormatRules &rules = format_rules(a.format);
    // -1 (not given) and CHECK_NONE pass for every format. Any other value, such as CHECK_CRC64,
    // is refused where the format's rules carry a refusal for checks, as for FORMAT_RAW.
    if (a.plan.check != -1 && a.plan.check != LZMA_CHECK_NONE && refuse(rules.check)) {
        return false;
    }
    // Compared with None and not tested for truth, so preset=0 counts as given and clashes with a
    // filter chain too. Without a preset the plan keeps its own default level.
    if (a.preset != Py_None) {
        if (a.filters != Py_None) {
            PyErr_SetString(PyExc_ValueError, "Cannot specify both preset and filter chain");
            return false;
        }
        if (!uint32_converter(a.preset, &a.plan.preset)) {
            return false;
        }
    }
    // The first parser to fail ends the chain, so its exception is the one the caller sees.
    if (!parse_threads(threads, a.plan.threads) ||
        !parse_block_size(block_size, a.plan.block_size) ||
        !parse_threading_budget(budget, a.plan.budget)) {
        return false;
    }
    // Has to come last: whether the plan is multithreaded depends on the thread count and block
    // size parsed just above. A nonzero block_size selects the threaded encoder even with
    // threads=1, so that pair is refused as well for a format without threads.
    return !(a.plan.multithreaded() && refuse(rules.encoder_threads));
}

// What the encoder set-up needs beyond the arguments, made before the object lock is taken:
// making it may run the caller's Python code (a mapping's __getitem__), which must never run
// while the object is locked.
struct EncoderSetup {
    // The plan only points into this struct (at the chain, or at an options block), so the struct
    // must outlive both the encoder's set-up call and sync_flushable().
    FilterChain chain;
    lzma_options_lzma preset_options;  // an LZMA1-only format without a chain: from the preset
};

// Refuses a format without an encoder, then what the format refuses of the filters; fills in the
// plan's chain or options block. False with an exception set.
bool prepare_encoder(EncoderArgs &a, EncoderSetup &setup) {
    // Goes from the format to the filters, so a format without an encoder is reported before
    // anything is said of its chain. On success the plan holds a chain, an options block, both, or
    // neither when the preset alone decides.
    const FormatRules &rules = format_rules(a.format);
    if (rules.encoder == nullptr) {
        refuse_format(a.format);
        return false;
    }
    if (a.filters == Py_None) {
        if (refuse(rules.filters_missing)) {
            return false;
        }
        // Such an encoder takes an options block instead of a chain, so the preset is expanded
        // into one here.
        if (rules.lzma1_only != nullptr) {
            if (!options_from_preset(&setup.preset_options, a.plan.preset)) {
                return false;
            }
            a.plan.lzma1 = &setup.preset_options;
        }
        // For the other formats plan.filters stays null, which means "use the preset";
        // sync_flushable() relies on that.
        return true;
    }
    FilterChain &chain = setup.chain;
    if (!chain.parse(a.filters)) {
        return false;
    }
    a.plan.filters = chain.get();
    if (rules.lzma1_only != nullptr) {
        // Accepts exactly one LZMA1 filter: the second entry must be the terminator. LZMA1 alone
        // passes, delta then LZMA1 fails on the first entry, and LZMA1 followed by another filter
        // fails on the second. An empty chain fails on the first entry, and the second is then not
        // read.
        if (!(chain[0].id == LZMA_FILTER_LZMA1 && chain[1].id == LZMA_VLI_UNKNOWN)) {
            refuse(rules.lzma1_only);
            return false;
        }
        // The cast holds because the id was just checked: liblzma's options for LZMA1 are an
        // lzma_options_lzma. The block still belongs to the chain.
        a.plan.lzma1 = static_cast<const lzma_options_lzma *>(chain[0].options);
    }
    return true;
}

#if PYLZMA_WIDE_FILTERS
// Whether liblzma's encoder for these arguments takes LZMA_SYNC_FLUSH: the threaded encoder and
// LZMA1 do not, nor do the BCJ filters.
bool sync_flushable(const EncoderArgs &a) {
    if (a.plan.multithreaded() || !(a.format == FORMAT_XZ || a.format == FORMAT_RAW)) {
        return false;
    }
    if (a.plan.filters == nullptr) {
        return true;  // the preset's LZMA2
    }
    // Walks up to the terminator that ends each liblzma chain. Delta then LZMA2 gives true; x86
    // BCJ then LZMA2 stops at the first entry with false.
    for (const lzma_filter *f = a.plan.filters; f->id != LZMA_VLI_UNKNOWN; ++f) {
        if (f->id != LZMA_FILTER_LZMA2 && f->id != LZMA_FILTER_DELTA) {
            return false;
        }
    }
    return true;
}
#endif

// Failures fall into two groups. A bad argument returns before the object's stream state is
// touched, so an earlier stream can go on. A failure in prepare_encoder or in liblzma's set-up
// leaves the object uninitialised, and it needs another __init__() before it can code.
int Compressor_init(PyObject *op, PyObject *args, PyObject *kwargs) {
    auto *self = reinterpret_cast<Compressor *>(op);
    EncoderArgs a;
    if (!parse_encoder_args(args, kwargs, a) || !self->core.lock.make()) {
        return -1;
    }
    EncoderSetup setup;
    // A refusal does not return at once: its exception stays pending while the locked part below
    // resets the object, and the last line then reports it.
    bool prepared = prepare_encoder(a, setup);
    if (prepared) {
        // Worked out only once the plan is complete, and before the lock, so that the result is
        // ready to be published as `threads` after a successful set-up.
        a.plan.workers = encoder_workers(a.plan);
    }
    // A re-initialisation waits for any compress() or flush() in progress on this object.
    LockedCall call(self->core, compressor_texts, LockedCall::Entry::init);
    if (call.proceed()) {
        StreamCore &core = self->core;
        // Reset before anything can fail, so each path that does not reach `ready` leaves an
        // object that reports no threads and no progress and refuses to code.
        core.state = Lifecycle::uninitialised;
        // run_encoder reads this to decide whether to pause between steps, and flush_point to
        // choose the barrier in place of a full flush.
        core.threaded = a.plan.multithreaded();
        core.progress.store({});
        self->threads = 0;
#if PYLZMA_WIDE_FILTERS
        // at_block_start is not cleared along with these: change_filters() checks ends_blocks
        // first, so an old value is not consulted.
        self->ends_blocks = self->sync_flushes = false;
#endif
        if (prepared) {
            if (a.plan.multithreaded()) {
                // liblzma (5.4.1 at least) hangs in the next lzma_code when its threaded encoder
                // is set up again over a threaded encoder that has taken input: end that first.
                core.stream.end();
            }
            lzma_ret status;
            {
                // Setting up again ends the previous coder, joining its workers: see LzmaStream.
                GilRelease nogil;
                // Runs without the interpreter lock, so it works from the plan's plain values and
                // pointers, with no Python objects involved.
                status = format_rules(a.format).encoder(core.stream.get(), a.plan);
            }
            if (lzma_status_succeeded(status)) {
                core.state = Lifecycle::ready;
                self->threads = a.plan.workers;
#if PYLZMA_WIDE_FILTERS
                // Holds for the threaded .xz encoder too, whereas sync_flushes is limited to one
                // thread.
                self->ends_blocks = a.format == FORMAT_XZ;
                self->sync_flushes = sync_flushable(a);
                self->at_block_start = true;
#endif
            } else {
                // Recorded rather than raised here; finish() turns it into the exception. The
                // state remains uninitialised and the thread count 0.
                call.failure().status(status);
            }
        }
    }
    // Reached with or without a prepared plan, since the call opened above has to be closed either
    // way.
    int result = call.finish();
    return prepared ? result : -1;  // a refused set-up raised before the lock was taken
}

// The opening "name(...)", "--" and blank line of each text are what CPython splits off as
// __text_signature__; without that exact form they would show up in __doc__.
PyMethodDef Compressor_methods[] = {
    {"compress", _lzma_LZMACompressor_compress, METH_O,
     "compress($self, data, /)\n"
     "--\n"
     "\n"
     "Provide data to the compressor object.\n"
     "\n"
     "Returns a chunk of compressed data if possible, or b'' otherwise.\n"
     "\n"
     "When you have finished providing data to the compressor, call the\n"
     "flush() method to finish the compression process."},
    {"flush", _lzma_LZMACompressor_flush, METH_NOARGS,
     "flush($self, /)\n"
     "--\n"
     "\n"
     "Finish the compression process.\n"
     "\n"
     "Returns the compressed data left in internal buffers.\n"
     "\n"
     "The compressor object may not be used after this method is called."},
#if PYLZMA_WIDE_FILTERS
    {"end_block", _lzma_LZMACompressor_end_block, METH_NOARGS,
     "end_block($self, /)\n"
     "--\n"
     "\n"
     "End the current .xz block: the data given so far is coded into it and the\n"
     "next data starts a new block. Returns the compressed data made (a threaded\n"
     "encoder may return the block's end in a later call).\n"
     "\n"
     "No empty block is made when no data came since the last block ended.\n"
     "Needs FORMAT_XZ."},
    {"sync_flush", _lzma_LZMACompressor_sync_flush, METH_NOARGS,
     "sync_flush($self, /)\n"
     "--\n"
     "\n"
     "Make all the data given so far decodable from the output returned so far,\n"
     "without ending the block or the stream. Returns the compressed data made.\n"
     "\n"
     "Needs the single-threaded encoder, FORMAT_XZ or FORMAT_RAW, and filters\n"
     "that are LZMA2 and delta only."},
    {"change_filters", _lzma_LZMACompressor_change_filters, METH_O,
     "change_filters($self, filters, /)\n"
     "--\n"
     "\n"
     "Code the next blocks with the filter chain `filters` (a sequence of filter\n"
     "specifiers, as for __init__()). Needs a FORMAT_XZ compressor at a block\n"
     "start: before any data, or right after end_block(). A chain that liblzma\n"
     "refuses raises LZMAError and ends the stream."},
#endif
    {nullptr, nullptr, 0, nullptr},
};

// Opens no LockedCall here, unlike the coding methods. run_encoder stores a fresh reading after
// each run for such readers.
PyObject *Compressor_get_progress(PyObject *op, void *) {
    return progress_value(reinterpret_cast<Compressor *>(op)->core);
}

PyObject *Compressor_get_threads(PyObject *op, void *) {
    return PyLong_FromUnsignedLong(reinterpret_cast<Compressor *>(op)->threads);
}

// The null setters make both attributes read-only: assigning to them raises AttributeError.
PyGetSetDef Compressor_getset[] = {
    {"progress", Compressor_get_progress, nullptr,
     "(input, output): the uncompressed bytes the encoder's workers have taken in and the\n"
     "compressed bytes they have made so far; on one thread, what compress() has consumed and\n"
     "returned.",
     nullptr},
    {"threads", Compressor_get_threads, nullptr,
     "The worker threads the encoder runs: the count asked for, or for threads=0 (or a given\n"
     "memlimit_threading) as many as fit in the threading memory budget; 1 on one thread, 0\n"
     "before a successful __init__().",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The defaults in the first line repeat those of EncoderArgs and of the argument parsers, so a
// changed default has to be changed here as well.
constexpr const char Compressor_doc[] =
    "LZMACompressor(format=FORMAT_XZ, check=-1, preset=None, filters=None, *, threads=1, "
    "block_size=0, memlimit_threading=None)\n"
    "\n"
    "Create a compressor object for compressing data incrementally.\n"
    "\n"
    "format specifies the container format to use for the output. This can\n"
    "be FORMAT_XZ (default), FORMAT_ALONE, or FORMAT_RAW.\n"
    "\n"
    "check specifies the integrity check to use. For FORMAT_XZ, the default\n"
    "is CHECK_CRC64. FORMAT_ALONE and FORMAT_RAW do not support integrity\n"
    "checks; for these formats, check must be omitted, or be CHECK_NONE.\n"
    "\n"
    "The settings used by the compressor can be specified either as a\n"
    "preset compression level (with the 'preset' argument), or in detail\n"
    "as a custom filter chain (with the 'filters' argument). For FORMAT_XZ\n"
    "and FORMAT_ALONE, the default is to use the PRESET_DEFAULT preset\n"
    "level. For FORMAT_RAW, the caller must always specify a filter chain;\n"
    "the raw compressor does not support preset compression levels.\n"
    "\n"
    "preset (if provided) should be an integer in the range 0-9, optionally\n"
    "OR-ed with the constant PRESET_EXTREME.\n"
    "\n"
    "filters (if provided) should be a sequence of dicts. Each dict should\n"
    "have an entry for \"id\" indicating the ID of the filter, plus\n"
    "additional entries for options to the filter.\n"
    "\n"
    "threads (keyword-only) selects liblzma's multi-threaded .xz encoder: 0 uses\n"
    "one worker thread per processor, as many as fit in the threading memory\n"
    "budget, N > 1 uses N. The default, 1, is the single-threaded encoder.\n"
    "block_size (keyword-only), if nonzero, starts a new block every block_size\n"
    "bytes of input, each block with its sizes in its header so that decoders\n"
    "can work on blocks in parallel; it uses the multi-threaded encoder too.\n"
    "Both need FORMAT_XZ. memlimit_threading (keyword-only) is the threading\n"
    "memory budget in bytes: None (the default) is a quarter of physical\n"
    "memory, which bounds threads=0 only; a number bounds every count.\n"
    "\n"
    "For one-shot compression, use the compress() function instead.\n";

using CompressorMembers = RecordMembers<Compressor, &Compressor::core>;

}  // namespace

PyTypeObject Compressor_type =
    CompressorMembers::type(PYLZMA_QUALIFIED("LZMACompressor"), Compressor_doc, Compressor_methods,
                            Compressor_init, Compressor_getset);

// PyModule_AddType also readies the type, so no separate PyType_Ready is needed, and it names the
// attribute after the last dotted part of the type's name. It returns -1 with an exception set on
// failure.
int compressor_module_init(PyObject *module) {
    return PyModule_AddType(module, &Compressor_type);
}

}  // namespace pylzma
