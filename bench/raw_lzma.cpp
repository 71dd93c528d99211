// raw_lzma.cpp: the benchmark's reference side, liblzma driven directly with the module's settings
// and buffers.
//
// Every task repeats what the module does around lzma_code, so that the module/raw time ratio is
// the cost of the binding alone: output blocks allocated like bytes objects (header + data + NUL,
// malloc), starting at 8192 bytes (or max_length below that) and grown by size/8 + 6 with realloc,
// trimmed once at the end; liblzma's allocations through a malloc-based allocator like the module's
// bridge; the decompressor's carry buffer with the same append/move/enlarge rules; the same encoder
// and decoder set-up (lzma_easy_encoder with CRC64, lzma_auto_decoder with no limit and the
// TELL_*_CHECK flags).
//
// Modes:
//   raw_lzma serve            reads one command a line on stdin, answers one JSON line on stdout
//   raw_lzma mem FILE MAXLEN PIECE   streaming decompression of FILE, prints peak memory as JSON
// Commands of serve mode (sizes in bytes, 0 as CHUNK/PIECE means the whole input in one call):
//   compress FILE PRESET CHUNK
//   decompress FILE MAXLEN PIECE
//   percall_compress FILE PRESET SIZE CALLS
//   percall_decompress FILE SIZE CALLS
//   threads_compress FILE PRESET CHUNK LENGTH N
//   threads_decompress FILE PIECE N
//   mt_compress FILE PRESET CHUNK THREADS BLOCK   liblzma's multi-threaded .xz encoder
//   mt_decompress FILE PIECE THREADS              liblzma's multi-threaded .xz decoder
//   version
//   quit
#include <lzma.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Goes to stderr, so stdout carries nothing but the JSON answers. Exits with status 1 without
// unwinding the callers, so destructors of their local objects do not run.
[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "raw_lzma: %s\n", what.c_str());
    std::exit(1);
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Marks around every timed region, for instruction counts under callgrind
// (--zero-before=raw_lzma_region_begin --dump-before=raw_lzma_region_end).
extern "C" __attribute__((noinline)) void raw_lzma_region_begin() {
    // The empty asm counts as a side effect. Without it the compiler could drop calls to a
    // noinline function that does nothing, and the marks would vanish from the profile.
    asm volatile("");
}
extern "C" __attribute__((noinline)) void raw_lzma_region_end() {
    asm volatile("");
}

// Context switches of the whole process so far (all threads, ended ones included).
uint64_t context_switches() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<uint64_t>(ru.ru_nvcsw + ru.ru_nivcsw);
}

// CPU time of the whole process (all threads), as Python's time.process_time().
double cpu_seconds() {
    // Threads add up here, so with several busy threads this can grow faster than the steady clock
    // that measures wall time.
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// ---- the module's allocator bridge: malloc-based, with its overflow test
// --------------------------

void *bridge_alloc(void *, size_t items, size_t size) {
    if (size == 0) {
        return std::malloc(1);  // a raw allocation of 0 bytes asks malloc for 1
    }
    // Dividing the limit instead of multiplying the operands keeps the test itself from
    // overflowing; size 0 has already returned, so the division is defined. With size 8, more than
    // 1152921504606846975 items are refused. The null return makes liblzma report a memory error,
    // which check_status turns into an exit.
    if (items > static_cast<size_t>(INT64_MAX) / size) {
        return nullptr;
    }
    size_t n = items * size;
    return std::malloc(n != 0 ? n : 1);
}
void bridge_free(void *, void *ptr) {
    std::free(ptr);
}
// Streams keep a pointer to this record and use it until lzma_end, so it must outlive them all;
// static storage gives that. The last member is the opaque pointer handed to both callbacks, which
// ignore it.
const lzma_allocator kAllocator = {bridge_alloc, bridge_free, nullptr};

// ---- an output block laid out like a bytes object
// ---------------------------------------------------

// A bytes object is one allocation: a 32-byte header, the data and a NUL. Size 0 is a shared empty
// object with no allocation of its own.
class Bytes {
  public:
    static constexpr size_t kHeader = 32;
    Bytes() = default;
    explicit Bytes(size_t size) : size_(size) {
        if (size != 0) {
            // A size of 8192 asks malloc for 8225 bytes. Header and NUL are never written; they
            // are there so that the allocator sees the same request sizes as for a bytes object.
            block_ = static_cast<uint8_t *>(std::malloc(kHeader + size + 1));
            if (block_ == nullptr)
                die("out of memory");
        }
    }
    Bytes(Bytes &&o) noexcept : block_(o.block_), size_(o.size_) {
        o.block_ = nullptr, o.size_ = 0;
    }
    // The swap hands the old block to the source object, which frees it when it is destroyed. For
    // a temporary on the right-hand side that is the end of the statement.
    Bytes &operator=(Bytes &&o) noexcept {
        std::swap(block_, o.block_);
        std::swap(size_, o.size_);
        return *this;
    }
    Bytes(const Bytes &) = delete;
    ~Bytes() {
        std::free(block_);
    }

    // Null for an empty object, so callers may use the result only together with size(). The
    // pointer goes stale after resize, which may move the block.
    uint8_t *data() {
        return block_ != nullptr ? block_ + kHeader : nullptr;
    }
    const uint8_t *data() const {
        return block_ != nullptr ? block_ + kHeader : nullptr;
    }
    size_t size() const {
        return size_;
    }

    // Like resizing a bytes object: realloc in place; 0 gives back the shared empty object.
    void resize(size_t size) {
        if (size == 0) {
            std::free(block_);
            block_ = nullptr;
        } else {
            // realloc on a null block acts as malloc, so an empty object can grow too. The bytes
            // already written survive up to the smaller of the two sizes.
            auto *grown = static_cast<uint8_t *>(std::realloc(block_, kHeader + size + 1));
            if (grown == nullptr)
                die("out of memory");
            block_ = grown;
        }
        size_ = size;
    }

  private:
    uint8_t *block_ = nullptr;
    size_t size_ = 0;
};

constexpr size_t kInitialSize = 8192;

// Grows by an eighth plus 6: 8192 becomes 8192 + 1024 + 6 = 9222. The constant keeps tiny blocks
// growing, as the shift gives 0 below 8 bytes. A positive max_length caps the result, so with 9000
// the same step stops at 9000; zero or a negative value means no cap.
void grow(Bytes &out, int64_t max_length) {
    size_t size = out.size() + (out.size() >> 3) + 6;
    if (max_length > 0 && size > static_cast<size_t>(max_length)) {
        size = static_cast<size_t>(max_length);
    }
    out.resize(size);
}

// LZMA_NO_CHECK and LZMA_GET_CHECK pass because they only inform about the integrity check of the
// stream. LZMA_BUF_ERROR is fatal here, so callers turn the harmless cases into LZMA_OK first.
void check_status(lzma_ret status, const char *where) {
    if (status != LZMA_OK && status != LZMA_STREAM_END && status != LZMA_NO_CHECK &&
        status != LZMA_GET_CHECK) {
        die(std::string(where) + ": liblzma status " + std::to_string(status));
    }
}

// ---- compressor
// --------------------------------------------------------------------------------------

class Compressor {
  public:
    // threads 1 and block 0: the single-threaded encoder; otherwise the multi-threaded one, set up
    // as the module sets it up (threads 0: one per processor).
    explicit Compressor(uint32_t preset, uint32_t threads = 1, uint64_t block = 0) {
        // Must be set before the encoder is initialised, because initialisation already allocates
        // through it.
        stream_.allocator = &kAllocator;
        if (threads == 1 && block == 0) {
            check_status(lzma_easy_encoder(&stream_, preset, LZMA_CHECK_CRC64),
                         "lzma_easy_encoder");
            return;
        }
        // Reached as soon as either argument differs from its default, so one thread with an
        // explicit block size also uses the multi-threaded encoder.
        lzma_mt mt = mt_options(preset, threads, block);
        check_status(lzma_stream_encoder_mt(&stream_, &mt), "lzma_stream_encoder_mt");
    }

    // Static, so that task_compress can ask for the memory estimate with exactly the options the
    // constructor will use. lzma_cputhreads returns 0 when the processor count is unknown, hence
    // the floor of 1. A block of 0 leaves the block size to liblzma.
    static lzma_mt mt_options(uint32_t preset, uint32_t threads, uint64_t block) {
        lzma_mt mt = {};
        mt.threads = threads != 0 ? threads : std::max(lzma_cputhreads(), 1u);
        mt.block_size = block;
        mt.preset = preset;
        mt.check = LZMA_CHECK_CRC64;
        return mt;
    }
    ~Compressor() {
        lzma_end(&stream_);
    }
    Compressor(const Compressor &) = delete;

    // The encoder buffers input, so the result may well be empty; the bytes then come out of a
    // later call or of flush.
    Bytes compress(const uint8_t *in, size_t len) {
        return run(in, len, LZMA_RUN);
    }
    // Ends the stream, so it has to be the last call on the object.
    Bytes flush() {
        return run(nullptr, 0, LZMA_FINISH);
    }

  private:
    // Runs lzma_code until the action is complete, with output going straight into a block that
    // grows whenever it is full. stream_ points into that block and into the caller's input only
    // for the duration of the call; both pointers are set again at the start of the next one.
    Bytes run(const uint8_t *in, size_t len, lzma_action action) {
        Bytes out(kInitialSize);
        lzma_stream &s = stream_;
        s.next_in = in;
        s.avail_in = len;
        s.next_out = out.data();
        s.avail_out = out.size();
        size_t produced;
        for (;;) {
            lzma_ret status = lzma_code(&s, action);
            produced = static_cast<size_t>(s.next_out - out.data());
            // liblzma answers LZMA_BUF_ERROR when a call can make no progress. With no input and
            // room left in the block that means there was nothing to do, so it must not end the
            // program.
            if (status == LZMA_BUF_ERROR && len == 0 && s.avail_out > 0) {
                status = LZMA_OK;
            }
            check_status(status, "lzma_code (encoder)");
            // LZMA_RUN is done once the input is consumed, even if the block is exactly full: the
            // encoder keeps pending output for the next call. LZMA_FINISH has to go on until the
            // end of the stream is written, or the file would lack its tail.
            if (action == LZMA_RUN ? s.avail_in == 0 : status == LZMA_STREAM_END) {
                break;
            }
            if (s.avail_out == 0) {
                grow(out, -1);
                // grow may have moved the block, so next_out is rebuilt from the offset. After the
                // first growth it stands at byte 8192 with 9222 - 8192 = 1030 bytes free.
                s.next_out = out.data() + produced;
                s.avail_out = out.size() - produced;
            }
        }
        if (produced != out.size()) {
            out.resize(produced);
        }
        return out;
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
};

// ---- decompressor
// ------------------------------------------------------------------------------------

class Decompressor {
  public:
    // threads 1: the automatic decoder; otherwise the multi-threaded .xz decoder, set up as the
    // module sets it up.
    explicit Decompressor(uint32_t threads = 1) {
        stream_.allocator = &kAllocator;
        // These flags make lzma_code return early with LZMA_GET_CHECK or LZMA_NO_CHECK once the
        // stream header shows the check type. drain records it and carries on.
        const uint32_t flags = LZMA_TELL_ANY_CHECK | LZMA_TELL_NO_CHECK;
        if (threads == 1) {
            check_status(lzma_auto_decoder(&stream_, UINT64_MAX, flags), "lzma_auto_decoder");
            return;
        }
        lzma_mt mt = {};
        mt.flags = flags;
        mt.threads = threads != 0 ? threads : std::max(lzma_cputhreads(), 1u);
        uint64_t physical = lzma_physmem();
        // A soft limit: above it the decoder uses fewer threads instead of failing. With 16 GiB of
        // memory it is 4 GiB. If the memory size is unknown (0), a limit of 1 byte brings it down
        // to single-threaded decoding. memlimit_stop, the limit that would fail, is switched off.
        mt.memlimit_threading = physical != 0 ? physical / 4 : 1;
        mt.memlimit_stop = UINT64_MAX;
        check_status(lzma_stream_decoder_mt(&stream_, &mt), "lzma_stream_decoder_mt");
    }
    ~Decompressor() {
        lzma_end(&stream_);
        std::free(carry_);
    }
    Decompressor(const Decompressor &) = delete;

    bool eof() const {
        return eof_;
    }
    bool needs_input() const {
        return needs_input_;
    }
    uint64_t memusage() const {
        return lzma_memusage(&stream_);
    }

    // Three steps that rely on each other: stage_input points the stream at old leftovers plus new
    // data, drain decodes, keep_leftover saves what was not read. Between calls next_in is either
    // null or points into carry_, so the caller may reuse its buffer as soon as this returns.
    // Calling it after the end of the stream ends the program.
    Bytes decompress(const uint8_t *data, size_t len, int64_t max_length) {
        if (eof_)
            die("decompress after the end of the stream");
        bool carry_in_use = stage_input(data, len);
        Bytes out = drain(max_length);
        keep_leftover(carry_in_use);
        return out;
    }

  private:
    bool stage_input(const uint8_t *data, size_t len) {
        lzma_stream &s = stream_;
        // Null means nothing was carried over, so the caller's data is decoded in place without a
        // copy. The return value tells keep_leftover whether next_in points into carry_ or into
        // the caller's buffer.
        if (s.next_in == nullptr) {
            s.next_in = data;
            s.avail_in = len;
            return false;
        }
        // Example: capacity 100, 60 bytes already read, 30 left, so 10 free at the end and 70 in
        // total. 10 new bytes are appended in place, 50 need the leftovers moved to the front
        // first, and 80 need a larger buffer of 60 + 30 + 80 = 170 bytes.
        size_t offset = static_cast<size_t>(s.next_in - carry_);
        size_t left = s.avail_in;
        size_t room_at_end = capacity_ - (offset + left);
        size_t room = capacity_ - left;
        if (len > room) {
            // The bytes already read stay at the front, so their offset counts towards the new
            // size and remains valid after realloc.
            size_t size = offset + left + len;
            auto *grown = static_cast<uint8_t *>(std::realloc(carry_, size));
            if (grown == nullptr)
                die("out of memory");
            carry_ = grown;
            capacity_ = size;
        } else if (len > room_at_end) {
            // memmove rather than memcpy, since the two ranges overlap when the leftovers are
            // longer than the offset.
            std::memmove(carry_, carry_ + offset, left);
            offset = 0;
        }
        uint8_t *leftover = carry_ + offset;
        if (len != 0) {
            std::memcpy(leftover + left, data, len);
        }
        s.next_in = leftover;
        s.avail_in = left + len;
        return true;
    }

    Bytes drain(int64_t max_length) {
        lzma_stream &s = stream_;
        // A max_length of 100 starts with a block of 100 bytes; -1 or 20000 starts with 8192.
        size_t size = (max_length >= 0 && max_length < static_cast<int64_t>(kInitialSize))
                          ? static_cast<size_t>(max_length)
                          : kInitialSize;
        Bytes out(size);
        s.next_out = out.data();
        s.avail_out = size;
        size_t produced;
        for (;;) {
            lzma_ret status = lzma_code(&s, LZMA_RUN);
            produced = static_cast<size_t>(s.next_out - out.data());
            // Running out of input while there is room for output is the normal end of a piece,
            // not an error. The loop then leaves through the avail_in test below.
            if (status == LZMA_BUF_ERROR && s.avail_in == 0 && s.avail_out != 0) {
                status = LZMA_OK;
            }
            check_status(status, "lzma_code (decoder)");
            if (status == LZMA_GET_CHECK || status == LZMA_NO_CHECK) {
                check_ = lzma_get_check(&s);
            }
            if (status == LZMA_STREAM_END) {
                eof_ = true;
                break;
            }
            // Tested before the input, because a full block says nothing about whether the decoder
            // is finished: it can hold more output even with all input read. So the block grows
            // and lzma_code runs again, unless max_length is reached. With a negative max_length
            // the comparison never holds, and the loop leaves only at the end of the stream or
            // with all input consumed.
            if (s.avail_out == 0) {
                if (static_cast<int64_t>(produced) == max_length) {
                    break;
                }
                grow(out, max_length);
                s.next_out = out.data() + produced;
                s.avail_out = out.size() - produced;
            } else if (s.avail_in == 0) {
                break;
            }
        }
        if (produced != out.size()) {
            out.resize(produced);
        }
        return out;
    }

    void keep_leftover(bool carry_in_use) {
        lzma_stream &s = stream_;
        if (eof_) {
            needs_input_ = false;
            return;  // the module copies the unused bytes here; the benchmark streams have none
        }
        if (s.avail_in == 0) {
            s.next_in = nullptr;
            // avail_out is still the value from drain; trimming the block does not touch it. Room
            // left means that the decoder stopped for lack of input. A block filled exactly to
            // max_length may hide more output, so the caller is told to call again without new
            // data.
            needs_input_ = s.avail_out != 0;
            return;
        }
        needs_input_ = false;
        // The leftovers already lie in carry_ and next_in has moved past the part that was read,
        // so there is nothing to copy.
        if (carry_in_use) {
            return;
        }
        // The unread bytes belong to the caller and must be copied before returning. The old
        // contents of carry_ are used up at this point, hence free and malloc instead of a realloc
        // that would copy them. If 3000 of 4096 bytes are unread, the buffer gets 3000 bytes.
        if (carry_ == nullptr || capacity_ < s.avail_in) {
            std::free(carry_);
            carry_ = static_cast<uint8_t *>(std::malloc(s.avail_in));
            if (carry_ == nullptr)
                die("out of memory");
            capacity_ = s.avail_in;
        }
        std::memcpy(carry_, s.next_in, s.avail_in);
        s.next_in = carry_;
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    uint8_t *carry_ = nullptr;
    size_t capacity_ = 0;
    bool eof_ = false;
    // True from the start, since a new decoder has no input and no held-back output.
    bool needs_input_ = true;
    lzma_check check_ = LZMA_CHECK_NONE;
};

// ---- the tasks
// -----------------------------------------------------------------------------------------

struct Result {
    double seconds = 0;
    double cpu = 0;
    // Filled by run_threads only; the other tasks leave it at 0.
    uint64_t switches = 0;
    uint64_t out_bytes = 0;
    // Covers the joined output of task_compress and task_decompress, so that it can be compared
    // between runs; the per-call and threaded tasks leave it at 0.
    uint32_t crc32 = 0;
    uint64_t calls = 0;
    uint64_t memusage = 0;  // the multi-threaded encoder's own estimate of its memory use
};

uint32_t crc_of(const std::vector<Bytes> &parts, uint64_t &total) {
    uint32_t crc = 0;
    total = 0;
    for (const Bytes &b : parts) {
        // Each CRC seeds the next, so the result equals the CRC of all blocks joined together and
        // does not depend on where the output was split.
        crc = lzma_crc32(b.data(), b.size(), crc);
        total += b.size();
    }
    return crc;
}

// The pieces a caller hands over: the whole input (piece 0) or consecutive slices.
template <typename F>
void for_pieces(const std::vector<uint8_t> &in, size_t piece, F &&f) {
    // Piece 0 calls f once even for empty input, whereas the loop below makes no call then. Ten
    // bytes in pieces of 4 give calls with 4, 4 and 2 bytes.
    if (piece == 0) {
        f(in.data(), in.size());
        return;
    }
    for (size_t at = 0; at < in.size(); at += piece) {
        f(in.data() + at, std::min(piece, in.size() - at));
    }
}

Result task_compress(const std::vector<uint8_t> &in, uint32_t preset, size_t chunk,
                     uint32_t threads = 1, uint64_t block = 0) {
    std::vector<Bytes> parts;
    // Enough for every slice and the flush, so the vector does not reallocate inside the timed
    // region: 10 bytes in chunks of 4 reserve 10 / 4 + 2 = 4 places for 3 slices and the flush.
    parts.reserve(chunk == 0 ? 2 : in.size() / chunk + 2);
    Result r;
    if (threads != 1 || block != 0) {
        lzma_mt mt = Compressor::mt_options(preset, threads, block);
        r.memusage = lzma_stream_encoder_mt_memusage(&mt);
    }
    double c0 = cpu_seconds();
    auto t0 = Clock::now();
    raw_lzma_region_begin();
    {
        // Lives in its own scope so that both the set-up and lzma_end fall inside the timed
        // region. The output blocks outlive it in parts, and their CRC is taken after the clock
        // has stopped.
        Compressor c(preset, threads, block);
        for_pieces(in, chunk,
                   [&](const uint8_t *p, size_t n) { parts.push_back(c.compress(p, n)); });
        parts.push_back(c.flush());
        r.calls = parts.size();
    }
    raw_lzma_region_end();
    r.seconds = seconds_since(t0);
    r.cpu = cpu_seconds() - c0;
    r.crc32 = crc_of(parts, r.out_bytes);
    return r;
}

// The reader loop of the benchmark: each piece once, then empty calls while output is held back.
template <typename Sink>
uint64_t read_stream(Decompressor &d, const std::vector<uint8_t> &in, int64_t max_length,
                     size_t piece, Sink &&sink) {
    uint64_t calls = 0;
    // Gives the empty calls a pointer that is not null: stage_input stores it in next_in, where
    // null has a meaning of its own.
    static const uint8_t empty[1] = {0};
    for_pieces(in, piece, [&](const uint8_t *p, size_t n) {
        // Pieces after the end of the stream are skipped, since decompress would end the program
        // on them.
        if (d.eof())
            return;
        sink(d.decompress(p, n, max_length));
        ++calls;
        while (!d.eof() && !d.needs_input()) {
            sink(d.decompress(empty, 0, max_length));
            ++calls;
        }
    });
    if (!d.eof())
        die("input ended before the end of the stream");
    return calls;
}

Result task_decompress(const std::vector<uint8_t> &in, int64_t max_length, size_t piece,
                       uint32_t threads = 1) {
    std::vector<Bytes> parts;
    // Room for output up to about 64 times the input size; the vector still grows if that is not
    // enough. For 1000000 bytes and a max_length of 65536 it reserves 976 + 16 = 992 places.
    parts.reserve(max_length > 0 ? 64 * in.size() / static_cast<size_t>(max_length) + 16
                                 : in.size() / 512 + 16);
    Result r;
    double c0 = cpu_seconds();
    auto t0 = Clock::now();
    raw_lzma_region_begin();
    {
        Decompressor d(threads);
        r.calls = read_stream(d, in, max_length, piece,
                              [&](Bytes &&b) { parts.push_back(std::move(b)); });
    }
    raw_lzma_region_end();
    r.seconds = seconds_since(t0);
    r.cpu = cpu_seconds() - c0;
    r.crc32 = crc_of(parts, r.out_bytes);
    return r;
}

Result task_percall_compress(const std::vector<uint8_t> &in, uint32_t preset, size_t size,
                             uint64_t calls) {
    if (size * calls > in.size())
        die("percall_compress: input too short");
    // Created before the clock starts and never flushed, unlike in task_compress, so that the
    // region holds nothing but the repeated compress calls and the release of their output.
    Compressor c(preset);
    Result r;
    double c0 = cpu_seconds();
    auto t0 = Clock::now();
    raw_lzma_region_begin();
    for (uint64_t i = 0; i < calls; ++i) {
        Bytes out = c.compress(in.data() + i * size, size);
        r.out_bytes += out.size();
    }
    raw_lzma_region_end();
    r.seconds = seconds_since(t0);
    r.cpu = cpu_seconds() - c0;
    r.calls = calls;
    return r;
}

Result task_percall_decompress(const std::vector<uint8_t> &in, size_t size, uint64_t calls) {
    if (size * calls > in.size())
        die("percall_decompress: input too short");
    Decompressor d;
    Result r;
    double c0 = cpu_seconds();
    auto t0 = Clock::now();
    raw_lzma_region_begin();
    for (uint64_t i = 0; i < calls; ++i) {
        // No draining calls are needed: without a length limit each call consumes its whole slice.
        // The slices must not reach the end of the stream before the last call, or decompress ends
        // the program.
        Bytes out = d.decompress(in.data() + i * size, size, -1);
        r.out_bytes += out.size();
    }
    raw_lzma_region_end();
    r.seconds = seconds_since(t0);
    r.cpu = cpu_seconds() - c0;
    r.calls = calls;
    return r;
}

// N threads, each with its own object, released together; wall time until the last one is done.
template <typename Work>
Result run_threads(unsigned n, Work &&work) {
    // ready counts the n workers and this thread, go holds the workers back. The clock starts only
    // when all threads exist and have reported in, so creating them is not measured.
    std::latch ready(n + 1), go(1);
    std::vector<uint64_t> out(n);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ready.count_down();
            go.wait();
            // Each thread writes its own element of a vector that is not resized, so no lock is
            // needed; join makes the values visible to the sum below. work itself is shared by all
            // threads and must keep its changing state in locals.
            out[i] = work();
        });
    }
    ready.arrive_and_wait();
    uint64_t s0 = context_switches();
    double c0 = cpu_seconds();
    auto t0 = Clock::now();
    raw_lzma_region_begin();
    go.count_down();
    for (auto &t : threads)
        t.join();
    Result r;
    raw_lzma_region_end();
    r.seconds = seconds_since(t0);
    r.cpu = cpu_seconds() - c0;
    r.switches = context_switches() - s0;
    for (uint64_t o : out)
        r.out_bytes += o;
    r.calls = n;
    return r;
}

Result task_threads_compress(const std::vector<uint8_t> &in, uint32_t preset, size_t chunk,
                             size_t length, unsigned n) {
    if (length > in.size())
        die("threads_compress: input too short");
    return run_threads(n, [&] {
        uint64_t total = 0;
        Compressor c(preset);
        for (size_t at = 0; at < length; at += chunk) {
            total += c.compress(in.data() + at, std::min(chunk, length - at)).size();
        }
        return total + c.flush().size();
    });
}

Result task_threads_decompress(const std::vector<uint8_t> &in, size_t piece, unsigned n) {
    return run_threads(n, [&] {
        uint64_t total = 0;
        // Created inside the worker, so each thread's decoder set-up counts as part of the
        // measured time.
        Decompressor d;
        read_stream(d, in, -1, piece, [&](Bytes &&b) { total += b.size(); });
        return total;
    });
}

// ---- peak memory of a streaming decompression (its own process)
// ----------------------------------------

uint64_t status_kib(const char *field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(f, line)) {
        // The colon must follow directly, so that a field name does not match a longer one that
        // starts with it. strtoull skips the blanks and stops before the unit. A field that is not
        // found gives 0.
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return std::strtoull(line.c_str() + n + 1, nullptr, 10);
        }
    }
    return 0;
}

void reset_peak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";  // resets VmHWM to the current resident size
}

int mode_mem(const char *path, int64_t max_length, size_t piece) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        die(std::string("cannot open ") + path);
    // The vector fills its memory with zeros, which makes the pages resident before the baseline
    // is read. The read buffer is thus part of base_rss_kib and not of the growth above it.
    std::vector<uint8_t> buf(piece);
    reset_peak();
    uint64_t base = status_kib("VmRSS");
    uint64_t memusage = 0, out_bytes = 0, calls = 0;
    auto t0 = Clock::now();
    {
        Decompressor d;
        // Each output is released before the next is made, as with `out = d.decompress(...)` in
        // Python.
        size_t n;
        // eof is tested first, so nothing more is read once the stream has ended.
        while (!d.eof() && (n = std::fread(buf.data(), 1, piece, f)) > 0) {
            Bytes out = d.decompress(buf.data(), n, max_length);
            for (;;) {
                out_bytes += out.size();
                ++calls;
                // The figure changes while decoding, as the decoder learns what it needs from the
                // headers, so the largest value seen is kept.
                memusage = std::max(memusage, d.memusage());
                if (d.eof() || d.needs_input())
                    break;
                // Assigning the next result directly would keep the old block alive while
                // decompress fills the new one, and the peak would count both.
                out = Bytes();
                out = d.decompress(buf.data(), 0, max_length);
            }
        }
        if (!d.eof())
            die("input ended before the end of the stream");
    }
    double secs = seconds_since(t0);
    std::fclose(f);
    std::printf("{\"base_rss_kib\": %" PRIu64 ", \"peak_kib\": %" PRIu64 ", \"memusage\": %" PRIu64
                ", \"out_bytes\": %" PRIu64 ", \"calls\": %" PRIu64 ", \"seconds\": %.6f}\n",
                base, status_kib("VmHWM"), memusage, out_bytes, calls, secs);
    return 0;
}

// ---- serve mode
// ----------------------------------------------------------------------------------------

const std::vector<uint8_t> &load(const std::string &path) {
    // References into a std::map stay valid when more entries are added, so the returned one can
    // be held. Each file is read once, before any timed region; later changes on disk are not
    // seen.
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(path);
    if (it != cache.end())
        return it->second;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        die("cannot open " + path);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    return cache.emplace(path, std::move(data)).first->second;
}

void reply(const Result &r) {
    std::printf("{\"seconds\": %.9f, \"cpu\": %.9f, \"switches\": %" PRIu64
                ", \"out_bytes\": %" PRIu64 ", \"crc32\": %" PRIu32 ", \"calls\": %" PRIu64
                ", \"memusage\": %" PRIu64 "}\n",
                r.seconds, r.cpu, r.switches, r.out_bytes, r.crc32, r.calls, r.memusage);
    // stdout is fully buffered when it is a pipe, so without the flush a program waiting for the
    // answer would hang.
    std::fflush(stdout);
}

int mode_serve() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string cmd, path;
        words >> cmd;
        if (cmd.empty())
            continue;
        if (cmd == "quit")
            break;
        if (cmd == "version") {
            std::printf("{\"liblzma\": \"%s\"}\n", lzma_version_string());
            std::fflush(stdout);
            continue;
        }
        words >> path;
        const std::vector<uint8_t> &in = load(path);
        uint64_t a = 0, b = 0, c = 0;
        int64_t s = 0;
        if (cmd == "compress") {
            words >> a >> b;
            reply(task_compress(in, static_cast<uint32_t>(a), b));
        } else if (cmd == "decompress") {
            // Read into the signed variable, because a MAXLEN of -1 stands for no limit.
            words >> s >> a;
            reply(task_decompress(in, s, a));
        } else if (cmd == "percall_compress") {
            words >> a >> b >> c;
            reply(task_percall_compress(in, static_cast<uint32_t>(a), b, c));
        } else if (cmd == "percall_decompress") {
            words >> a >> b;
            reply(task_percall_decompress(in, a, b));
        } else if (cmd == "threads_compress") {
            uint64_t n = 0;
            words >> a >> b >> c >> n;
            reply(task_threads_compress(in, static_cast<uint32_t>(a), b, c,
                                        static_cast<unsigned>(n)));
        } else if (cmd == "threads_decompress") {
            uint64_t n = 0;
            words >> a >> n;
            reply(task_threads_decompress(in, a, static_cast<unsigned>(n)));
        } else if (cmd == "mt_compress") {
            uint64_t threads = 0, block = 0;
            words >> a >> b >> threads >> block;
            // With THREADS 1 and BLOCK 0 this is the same single-threaded run as the compress
            // command.
            reply(task_compress(in, static_cast<uint32_t>(a), b, static_cast<uint32_t>(threads),
                                block));
        } else if (cmd == "mt_decompress") {
            uint64_t threads = 0;
            words >> a >> threads;
            // Always without an output limit. THREADS 1 selects the automatic decoder, 0 one
            // thread per processor.
            reply(task_decompress(in, -1, a, static_cast<uint32_t>(threads)));
        } else {
            die("unknown command: " + cmd);
        }
        if (!words)
            die("bad arguments: " + line);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0) {
        return mode_serve();
    }
    if (argc == 5 && std::strcmp(argv[1], "mem") == 0) {
        return mode_mem(argv[2], std::strtoll(argv[3], nullptr, 10),
                        std::strtoull(argv[4], nullptr, 10));
    }
    std::fprintf(stderr, "usage: %s serve | mem FILE MAXLEN PIECE\n", argv[0]);
    return 2;
}
