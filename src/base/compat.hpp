// compat.hpp: every difference between the supported CPython hosts (3.9 to 3.13), in one place.
//
// The 3.9 series publishes a few private helpers that later hosts moved out of their public
// headers. Where the host still has the call we use it; elsewhere compat.cpp provides a
// replacement built on public API with the same results and messages.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// Python 3.13 stopped publishing _PyArg_UnpackKeywords, _PyArg_CheckPositional,
// _PyArg_BadArgument and _PyLong_AsInt (PyLong_AsInt became public instead).
#define PYLZMA_HOST_HAS_PRIVATE_ARG_HELPERS (PY_VERSION_HEX < 0x030D0000)

// Python 3.13 moved _PyOS_IsMainThread (whether this thread runs the signal handlers) into its
// internal headers; the function is still exported.
#define PYLZMA_HOST_DECLARES_IS_MAIN_THREAD (PY_VERSION_HEX < 0x030D0000)
#if !PYLZMA_HOST_DECLARES_IS_MAIN_THREAD
extern "C" PyAPI_FUNC(int) _PyOS_IsMainThread(void);
#endif

namespace compat {

// Keyword parser record for the fast-call unpacker; only `keywords` and `fname` are filled in.
using ArgParser = _PyArg_Parser;

#if PYLZMA_HOST_HAS_PRIVATE_ARG_HELPERS

inline PyObject *const *unpack_keywords(PyObject *const *args, Py_ssize_t nargs, PyObject *kwargs,
                                        PyObject *kwnames, ArgParser *parser, int minpos,
                                        int maxpos, int minkw, PyObject **buf) {
    return _PyArg_UnpackKeywords(args, nargs, kwargs, kwnames, parser, minpos, maxpos, minkw, buf);
}

inline int check_positional(const char *name, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max) {
    return _PyArg_CheckPositional(name, nargs, min, max);
}

inline void bad_argument(const char *fname, const char *displayname, const char *expected,
                         PyObject *arg) {
    _PyArg_BadArgument(fname, displayname, expected, arg);
}

inline int long_as_int(PyObject *obj) {
    return _PyLong_AsInt(obj);
}

#else

PyObject *const *unpack_keywords(PyObject *const *args, Py_ssize_t nargs, PyObject *kwargs,
                                 PyObject *kwnames, ArgParser *parser, int minpos, int maxpos,
                                 int minkw, PyObject **buf);
int check_positional(const char *name, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max);
void bad_argument(const char *fname, const char *displayname, const char *expected, PyObject *arg);

inline int long_as_int(PyObject *obj) {
    return PyLong_AsInt(obj);
}

#endif

// Whether this thread runs the interpreter's signal handlers; with the interpreter lock held.
inline bool runs_signal_handlers() {
    return _PyOS_IsMainThread() != 0;
}

// The keyword-list parser takes `char **` on older hosts and `char *const *` on newer ones;
// our lists are arrays of string literals.
inline char **keyword_list(const char *const *list) {
    return const_cast<char **>(list);
}

}  // namespace compat
