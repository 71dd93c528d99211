// compat.cpp: public-API replacements for the host argument helpers that newer hosts no longer
// publish.
#include "base/compat.hpp"

#if !PYLZMA_HOST_HAS_PRIVATE_ARG_HELPERS

namespace compat {

namespace {

// The keyword list ends with a null pointer. The count covers positional and keyword-only
// parameters alike, so it is also the number of slots that `buf` must have.
int keyword_count(const ArgParser *parser) {
    int n = 0;
    while (parser->keywords[n] != nullptr) {
        ++n;
    }
    return n;
}

// A linear search over the list; `name` must already be known to be a str, because the comparison
// reads it as one.
int keyword_index(const ArgParser *parser, int count, PyObject *name) {
    for (int i = 0; i < count; ++i) {
        if (PyUnicode_CompareWithASCIIString(name, parser->keywords[i]) == 0) {
            return i;
        }
    }
    return -1;
}

// Places one keyword argument into `buf`; returns false with an exception set when the name
// is not a string, is not one of the parser's keywords, or names a positional argument.
bool place_keyword(const ArgParser *parser, int count, Py_ssize_t nargs, PyObject *name,
                   PyObject *value, PyObject **buf) {
    if (!PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        return false;
    }
    int index = keyword_index(parser, count, name);
    if (index < 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%U'",
                     parser->fname, name);
        return false;
    }
    // Slots below `nargs` already hold positional values, which a keyword must not overwrite. With
    // nargs 2, a keyword whose index is 1 is refused and reported as position 2.
    if (index < nargs) {
        PyErr_Format(PyExc_TypeError,
                     "argument for %.200s() given by name ('%s') and position (%d)", parser->fname,
                     parser->keywords[index], index + 1);
        return false;
    }
    buf[index] = value;
    return true;
}

}  // namespace

// Checks the counts before it writes to `buf`, then places positionals, then keywords, and last
// looks for required slots still empty. Returns `buf`, or null with an exception set. The entries
// are borrowed from the caller's arguments, and an optional argument that was not given stays
// null.
PyObject *const *unpack_keywords(PyObject *const *args, Py_ssize_t nargs, PyObject *kwargs,
                                 PyObject *kwnames, ArgParser *parser, int minpos, int maxpos,
                                 int minkw, PyObject **buf) {
    const int maxargs = keyword_count(parser);
    Py_ssize_t nkw = 0;
    if (kwargs != nullptr) {
        nkw = PyDict_GET_SIZE(kwargs);
    } else if (kwnames != nullptr) {
        nkw = PyTuple_GET_SIZE(kwnames);
    }
    // This bound comes first: with three keywords in the list, two positionals and two keyword
    // arguments make 4 > 3 and fail here.
    if (nargs + nkw > maxargs) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes at most %d %sargument%s (%zd given)",
                     parser->fname, maxargs, nargs == 0 ? "keyword " : "", maxargs == 1 ? "" : "s",
                     nargs + nkw);
        return nullptr;
    }
    // `maxpos` is below `maxargs` when the function has keyword-only parameters, so a call can
    // pass the total check and still give too many by position.
    if (nargs > maxpos) {
        if (maxpos == 0) {
            PyErr_Format(PyExc_TypeError, "%.200s() takes no positional arguments", parser->fname);
        } else {
            PyErr_Format(PyExc_TypeError, "%.200s() takes %s %d positional argument%s (%zd given)",
                         parser->fname, minpos < maxpos ? "at most" : "exactly", maxpos,
                         maxpos == 1 ? "" : "s", nargs);
        }
        return nullptr;
    }
    // Every slot is written, since `buf` may arrive uninitialised and the final pass reads null as
    // "not given".
    for (int i = 0; i < maxargs; ++i) {
        buf[i] = i < nargs ? args[i] : nullptr;
    }
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *name;
        PyObject *value;
        while (PyDict_Next(kwargs, &pos, &name, &value)) {
            if (!place_keyword(parser, maxargs, nargs, name, value, buf)) {
                return nullptr;
            }
        }
    } else {
        // In the fast-call convention the keyword values follow the positionals in `args`, so name
        // k pairs with args[nargs + k]. Without any keywords `nkw` is 0 and the loop does nothing.
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (!place_keyword(parser, maxargs, nargs, PyTuple_GET_ITEM(kwnames, k),
                               args[nargs + k], buf)) {
                return nullptr;
            }
        }
    }
    for (int i = 0; i < maxargs; ++i) {
        // The required slots form two ranges. With minpos 1, maxpos 2 and minkw 1, indexes 0 and 2
        // are required, while 1 and anything from 3 on are optional.
        bool required = i < minpos || (i >= maxpos && i < maxpos + minkw);
        if (buf[i] == nullptr && required) {
            PyErr_Format(PyExc_TypeError, "%.200s() missing required argument '%s' (pos %d)",
                         parser->fname, parser->keywords[i], i + 1);
            return nullptr;
        }
    }
    return buf;
}

// Returns 1 when the count fits, 0 with TypeError set. With min 1, max 2 and no arguments the text
// reads "expected at least 1 argument, got 0"; equal bounds drop the "at least".
int check_positional(const char *name, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max) {
    if (nargs < min) {
        PyErr_Format(PyExc_TypeError, "%.200s expected %s%zd argument%s, got %zd", name,
                     min == max ? "" : "at least ", min, min == 1 ? "" : "s", nargs);
        return 0;
    }
    if (nargs > max) {
        PyErr_Format(PyExc_TypeError, "%.200s expected %s%zd argument%s, got %zd", name,
                     min == max ? "" : "at most ", max, max == 1 ? "" : "s", nargs);
        return 0;
    }
    return 1;
}

// None is named as itself, because its type's name would read "NoneType" in the message.
void bad_argument(const char *fname, const char *displayname, const char *expected, PyObject *arg) {
    const char *type_name = arg == Py_None ? "None" : Py_TYPE(arg)->tp_name;
    PyErr_Format(PyExc_TypeError, "%.200s() %.200s must be %.50s, not %.50s", fname, displayname,
                 expected, type_name);
}

}  // namespace compat

#endif
