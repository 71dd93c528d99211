// failalloc.cpp: allocation-failure injection for the host allocators liblzma and the module use.
//
// fail_nth(n, domains, callable, args=(), kwargs=None, *, all_threads=False, caller=True)
//     -> (result, error, allocations, failure)
// wraps the allocators of the chosen domains ("r" raw, "m" general, "o" object: any of them) only
// for the duration of callable(*args, **kwargs), counts the allocations the calling thread makes in
// them from that moment (with all_threads, those of every thread, liblzma's worker threads
// included, in the order they reach the counter), and makes the nth one return null (n = 0 fails
// nothing, so it only counts). The original allocators are back in place, and no other thread is
// still deciding about an allocation, before the outcome is turned into Python objects. `failure`
// is None when fewer than n allocations happened, else (domain, operation, size, site, thread):
// `site` names the first frames outside the interpreter and this module ("_lzma...so+0x1a2b",
// with the liblzma caller appended for liblzma's own allocations, or "host" when the interpreter
// allocated on its own behalf), `thread` is "caller" or "other" (another thread made it).
//
// count_caller(flag) -> None, inside an armed call, stops (False) or resumes (True) the counting of
// the calling thread's allocations (caller=False starts the call with it stopped); other threads'
// go on being counted. A sweep over a whole stream thus counts the module's calls and the worker
// threads, and not the Python code between.
#include "testhooks/testhooks.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

namespace testhooks {

namespace {

using pylzma::Ref;

struct Domain {
    PyMemAllocatorDomain id;
    int bit;
    char letter;
    const char *name;
    PyMemAllocatorEx original;
};

Domain domains[] = {
    {PYMEM_DOMAIN_RAW, 1, 'r', "raw", {}},
    {PYMEM_DOMAIN_MEM, 2, 'm', "mem", {}},
    {PYMEM_DOMAIN_OBJ, 4, 'o', "obj", {}},
};

// The domain mask named by a string of domain letters; -1 with ValueError for anything else.
int parse_domains(const char *letters) {
    int mask = 0;
    for (const char *c = letters; *c != '\0'; ++c) {
        int bit = 0;
        for (const Domain &d : domains) {
            if (d.letter == *c) {
                bit = d.bit;
            }
        }
        if (bit == 0) {
            PyErr_Format(PyExc_ValueError, "unknown allocator domain '%c' (r, m, o)", *c);
            return -1;
        }
        mask |= bit;
    }
    return mask;
}

constexpr int MAX_FRAMES = 48;

// One armed call at a time (the interpreter lock is held while arming and disarming). Other
// threads reach the hooks without the interpreter lock: raw allocations inside lzma_code, and
// liblzma's worker threads, which keep running after the call that fed them has returned. So
// the fields that decide() reads are atomic or written only while `armed` is false and no thread
// is deciding: disarming waits until no thread is between the `armed` check and the end of its
// decision.
struct Injection {
    std::atomic<bool> armed{false};
    std::atomic<int> deciding{0};  // threads inside should_fail
    unsigned long thread = 0;      // the only counted thread, unless all_threads
    bool all_threads = false;
    std::atomic<bool> count_caller{true};
    long fail_at = 0;
    std::atomic<long> seen{0};
    std::atomic<bool> failed{false};
    // Written by the one thread whose allocation fails, before `failed` is set.
    const Domain *failed_domain = nullptr;
    const char *failed_op = nullptr;
    size_t failed_size = 0;
    bool failed_on_caller = false;
    void *frames[MAX_FRAMES];
    int nframes = 0;
};

Injection injection;

// True when this allocation is the one to fail; records where it came from.
bool decide(const Domain *d, const char *op, size_t size, bool outer) {
    if (!injection.armed.load()) {
        return false;
    }
    bool on_caller = PyThread_get_thread_ident() == injection.thread;
    if (on_caller ? !injection.count_caller.load() : !injection.all_threads || !outer) {
        return false;
    }
    long n = injection.seen.fetch_add(1) + 1;
    if (n != injection.fail_at) {
        return false;
    }
    injection.failed_domain = d;
    injection.failed_op = op;
    injection.failed_size = size;
    injection.failed_on_caller = on_caller;
    injection.nframes = backtrace(injection.frames, MAX_FRAMES);
    injection.failed.store(true);
    return true;
}

bool should_fail(const Domain *d, const char *op, size_t size, bool outer) {
    // Announced before `armed` is read, so that disarm() (which clears `armed` and then waits for
    // `deciding` to fall to zero, both sequentially consistent) cannot miss a thread in between.
    injection.deciding.fetch_add(1);
    bool fail = decide(d, op, size, outer);
    injection.deciding.fetch_sub(1);
    return fail;
}

// On a thread other than the caller's, an allocation that a hooked allocation makes (tracemalloc's
// hook, below ours, makes a thread state for a worker thread to take the interpreter lock with) is
// the interpreter's own business: it is neither counted nor failed, as the interpreter does not
// survive that failure. The caller's nested allocations (pymalloc handing a large request to the
// raw domain) count as before.
thread_local int hook_depth = 0;

class Nested {
  public:
    Nested() : outer_(hook_depth++ == 0) {}
    Nested(const Nested &) = delete;
    Nested &operator=(const Nested &) = delete;
    ~Nested() {
        --hook_depth;
    }
    bool outer() const {
        return outer_;
    }

  private:
    bool outer_;
};

// The hooks take their domain from the template argument and are installed with the original
// allocator's context, so a thread that reads the allocator record while it is being replaced
// (a worker thread allocating during arm() or disarm()) gets a valid pair whichever fields it
// sees old or new.
template <int I>
void *hook_malloc(void *, size_t size) {
    Domain &d = domains[I];
    Nested nested;
    if (should_fail(&d, "malloc", size, nested.outer())) {
        return nullptr;
    }
    return d.original.malloc(d.original.ctx, size);
}

template <int I>
void *hook_calloc(void *, size_t nelem, size_t elsize) {
    Domain &d = domains[I];
    Nested nested;
    if (should_fail(&d, "calloc", nelem * elsize, nested.outer())) {
        return nullptr;
    }
    return d.original.calloc(d.original.ctx, nelem, elsize);
}

template <int I>
void *hook_realloc(void *, void *ptr, size_t size) {
    Domain &d = domains[I];
    Nested nested;
    if (should_fail(&d, ptr == nullptr ? "malloc" : "realloc", size, nested.outer())) {
        return nullptr;  // a failed realloc leaves the block as it was
    }
    return d.original.realloc(d.original.ctx, ptr, size);
}

template <int I>
void hook_free(void *, void *ptr) {
    Domain &d = domains[I];
    d.original.free(d.original.ctx, ptr);
}

template <int I>
PyMemAllocatorEx hook_record() {
    return {domains[I].original.ctx, hook_malloc<I>, hook_calloc<I>, hook_realloc<I>, hook_free<I>};
}

PyMemAllocatorEx (*const hook_records[])() = {hook_record<0>, hook_record<1>, hook_record<2>};
static_assert(std::size(hook_records) == std::size(domains));

void arm(long fail_at, int mask, bool all_threads, bool caller) {
    injection.thread = PyThread_get_thread_ident();
    injection.all_threads = all_threads;
    injection.count_caller.store(caller);
    injection.fail_at = fail_at;
    injection.seen.store(0);
    injection.failed.store(false);
    injection.failed_domain = nullptr;
    injection.nframes = 0;
    for (size_t i = 0; i < std::size(domains); ++i) {
        Domain &d = domains[i];
        if (mask & d.bit) {
            // A hook still running from an earlier armed call may be reading d.original: it is
            // written only when the allocator below ours has changed (tracemalloc started or
            // stopped) since then.
            PyMemAllocatorEx below;
            PyMem_GetAllocator(d.id, &below);
            if (std::memcmp(&below, &d.original, sizeof below) != 0) {
                d.original = below;
            }
            PyMemAllocatorEx hook = hook_records[i]();
            PyMem_SetAllocator(d.id, &hook);
        }
    }
    injection.armed.store(true);
}

void disarm(int mask) {
    injection.armed.store(false);
    while (injection.deciding.load() != 0) {
        std::this_thread::yield();
    }
    for (Domain &d : domains) {
        if (mask & d.bit) {
            PyMem_SetAllocator(d.id, &d.original);
        }
    }
}

// The object file an address lies in, and the address's offset in it.
bool locate(void *addr, std::string &file, uintptr_t &offset) {
    Dl_info info;
    if (dladdr(addr, &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    file = info.dli_fname;
    offset = reinterpret_cast<uintptr_t>(addr) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    return true;
}

std::string basename_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names the failed allocation's caller: up to two frames past this module, the interpreter
// and libc (a return address minus one, so it points into the calling instruction).
std::string failure_site() {
    std::string self_file, host_file, file;
    uintptr_t offset;
    locate(reinterpret_cast<void *>(&hook_malloc<0>), self_file, offset);
    locate(reinterpret_cast<void *>(&PyMem_RawMalloc), host_file, offset);
    std::string site;
    int kept = 0;
    for (int i = 0; i < injection.nframes && kept < 2; ++i) {
        void *pc = static_cast<char *>(injection.frames[i]) - 1;
        if (!locate(pc, file, offset) || file == self_file || file == host_file ||
            basename_of(file).rfind("libc.", 0) == 0) {
            if (kept > 0) {
                break;
            }
            continue;
        }
        char text[64];
        std::snprintf(text, sizeof text, "+0x%lx", static_cast<unsigned long>(offset));
        site += (kept == 0 ? "" : "<") + basename_of(file) + text;
        ++kept;
        // Only the allocator bridge is worth following into liblzma.
        if (file.find("liblzma") != std::string::npos) {
            break;
        }
    }
    return kept == 0 ? "host" : site;
}

PyObject *failalloc_fail_nth(PyObject *, PyObject *args, PyObject *kwds) {
    static const char *keywords[] = {"", "", "", "", "", "all_threads", "caller", nullptr};
    long fail_at;
    const char *letters;
    PyObject *callable;
    PyObject *call_args = nullptr;
    PyObject *call_kwargs = Py_None;
    int all_threads = 0;
    int caller = 1;
    if (!PyArg_ParseTupleAndKeywords(
            args, kwds, "lsO|O!O$pp:fail_nth", const_cast<char **>(keywords), &fail_at, &letters,
            &callable, &PyTuple_Type, &call_args, &call_kwargs, &all_threads, &caller)) {
        return nullptr;
    }
    if (call_kwargs != Py_None && !PyDict_Check(call_kwargs)) {
        PyErr_SetString(PyExc_TypeError, "kwargs must be a dict or None");
        return nullptr;
    }
    int mask = parse_domains(letters);
    if (mask < 0) {
        return nullptr;
    }
    if (injection.armed.load()) {
        PyErr_SetString(PyExc_RuntimeError, "fail_nth calls do not nest");
        return nullptr;
    }
    Ref empty;
    if (call_args == nullptr) {
        empty.reset(PyTuple_New(0));
        if (!empty) {
            return nullptr;
        }
        call_args = empty.get();
    }
    static bool unwinder_loaded = false;
    if (!unwinder_loaded) {
        void *probe[1];
        backtrace(probe, 1);  // the first call loads the unwinder; never inside an armed call
        unwinder_loaded = true;
    }

    arm(fail_at, mask, all_threads != 0, caller != 0);
    PyObject *raw_result =
        PyObject_Call(callable, call_args, call_kwargs == Py_None ? nullptr : call_kwargs);
    disarm(mask);

    Ref result(raw_result);
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value != nullptr && tb != nullptr) {
        PyException_SetTraceback(value, tb);
    }
    Ref error_type(type), error(value), error_tb(tb);

    Ref failure;
    if (injection.failed.load()) {
        std::string site = failure_site();
        failure.reset(Py_BuildValue("(ssnss)", injection.failed_domain->name, injection.failed_op,
                                    static_cast<Py_ssize_t>(injection.failed_size), site.c_str(),
                                    injection.failed_on_caller ? "caller" : "other"));
        if (!failure) {
            return nullptr;
        }
    } else {
        Py_INCREF(Py_None);
        failure.reset(Py_None);
    }
    return Py_BuildValue("(OOlO)", result ? result.get() : Py_None, error ? error.get() : Py_None,
                         injection.seen.load(), failure.get());
}

PyObject *failalloc_count_caller(PyObject *, PyObject *flag) {
    int counted = PyObject_IsTrue(flag);
    if (counted < 0) {
        return nullptr;
    }
    if (!injection.armed.load() || PyThread_get_thread_ident() != injection.thread) {
        PyErr_SetString(PyExc_RuntimeError,
                        "count_caller outside the thread of an armed fail_nth call");
        return nullptr;
    }
    injection.count_caller.store(counted != 0);
    Py_RETURN_NONE;
}

}  // namespace

PyMethodDef failalloc_methods[] = {
    {"fail_nth", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(failalloc_fail_nth)),
     METH_VARARGS | METH_KEYWORDS,
     "fail_nth(n, domains, callable, args=(), kwargs=None, *, all_threads=False, "
     "caller=True)\n--\n\n"
     "Call callable with the nth allocation in the chosen domains failing (counting only the\n"
     "calling thread's, or every thread's with all_threads; the calling thread's from the start\n"
     "unless caller is false); returns (result, error, allocations, failure)."},
    {"count_caller", failalloc_count_caller, METH_O,
     "count_caller(flag, /)\n--\n\n"
     "Inside an armed fail_nth call, stop or resume counting the calling thread's allocations."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace testhooks
