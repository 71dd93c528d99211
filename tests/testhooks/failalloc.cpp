// failalloc.cpp: allocation-failure injection for the host allocators liblzma and the module use.
//
// fail_nth(n, domains, callable, args=(), kwargs=None) -> (result, error, allocations, failure)
// wraps the allocators of the chosen domains ("r" raw, "m" general, "o" object: any of them) only
// for the duration of callable(*args, **kwargs), counts the allocations the calling thread makes in
// them from that moment, and makes the nth one return null (n = 0 fails nothing, so it only
// counts). The original allocators are back in place before the outcome is turned into Python
// objects. `failure` is None when fewer than n allocations happened, else
// (domain, operation, size, site): `site` names the first frames outside the interpreter and
// this module ("_lzma...so+0x1a2b", with the liblzma caller appended for liblzma's own
// allocations, or "host" when the interpreter allocated on its own behalf).
#include "testhooks/testhooks.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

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

// One armed call at a time (the interpreter lock is held while arming and disarming); the
// counters are atomic because raw allocations also run inside lzma_code without it.
struct Injection {
    unsigned long thread = 0;
    long fail_at = 0;
    std::atomic<long> seen{0};
    std::atomic<bool> failed{false};
    const Domain *failed_domain = nullptr;
    const char *failed_op = nullptr;
    size_t failed_size = 0;
    void *frames[MAX_FRAMES];
    int nframes = 0;
};

Injection injection;
bool armed = false;

// True when this allocation is the one to fail; records where it came from.
bool should_fail(const Domain *d, const char *op, size_t size) {
    if (PyThread_get_thread_ident() != injection.thread) {
        return false;
    }
    long n = injection.seen.fetch_add(1) + 1;
    if (n != injection.fail_at) {
        return false;
    }
    injection.failed_domain = d;
    injection.failed_op = op;
    injection.failed_size = size;
    injection.nframes = backtrace(injection.frames, MAX_FRAMES);
    injection.failed.store(true);
    return true;
}

void *hook_malloc(void *ctx, size_t size) {
    auto *d = static_cast<Domain *>(ctx);
    if (should_fail(d, "malloc", size)) {
        return nullptr;
    }
    return d->original.malloc(d->original.ctx, size);
}

void *hook_calloc(void *ctx, size_t nelem, size_t elsize) {
    auto *d = static_cast<Domain *>(ctx);
    if (should_fail(d, "calloc", nelem * elsize)) {
        return nullptr;
    }
    return d->original.calloc(d->original.ctx, nelem, elsize);
}

void *hook_realloc(void *ctx, void *ptr, size_t size) {
    auto *d = static_cast<Domain *>(ctx);
    if (should_fail(d, ptr == nullptr ? "malloc" : "realloc", size)) {
        return nullptr;  // a failed realloc leaves the block as it was
    }
    return d->original.realloc(d->original.ctx, ptr, size);
}

void hook_free(void *ctx, void *ptr) {
    auto *d = static_cast<Domain *>(ctx);
    d->original.free(d->original.ctx, ptr);
}

void arm(long fail_at, int mask) {
    injection.thread = PyThread_get_thread_ident();
    injection.fail_at = fail_at;
    injection.seen.store(0);
    injection.failed.store(false);
    injection.failed_domain = nullptr;
    injection.nframes = 0;
    for (Domain &d : domains) {
        if (mask & d.bit) {
            PyMem_GetAllocator(d.id, &d.original);
            PyMemAllocatorEx hook = {&d, hook_malloc, hook_calloc, hook_realloc, hook_free};
            PyMem_SetAllocator(d.id, &hook);
        }
    }
    armed = true;
}

void disarm(int mask) {
    for (Domain &d : domains) {
        if (mask & d.bit) {
            PyMem_SetAllocator(d.id, &d.original);
        }
    }
    armed = false;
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
    locate(reinterpret_cast<void *>(&hook_malloc), self_file, offset);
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

PyObject *failalloc_fail_nth(PyObject *, PyObject *args) {
    long fail_at;
    const char *letters;
    PyObject *callable;
    PyObject *call_args = nullptr;
    PyObject *call_kwargs = Py_None;
    if (!PyArg_ParseTuple(args, "lsO|O!O:fail_nth", &fail_at, &letters, &callable, &PyTuple_Type,
                          &call_args, &call_kwargs)) {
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
    if (armed) {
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

    arm(fail_at, mask);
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
        failure.reset(Py_BuildValue("(ssns)", injection.failed_domain->name, injection.failed_op,
                                    static_cast<Py_ssize_t>(injection.failed_size), site.c_str()));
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

}  // namespace

PyMethodDef failalloc_methods[] = {
    {"fail_nth", failalloc_fail_nth, METH_VARARGS,
     "fail_nth(n, domains, callable, args=(), kwargs=None)\n--\n\n"
     "Call callable with the nth allocation in the chosen domains failing; returns\n"
     "(result, error, allocations, failure)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace testhooks
