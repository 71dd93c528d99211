// liblzma_version.cpp: the module _liblzma_version, the liblzma version in use and the one built
// against.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <lzma.h>

namespace {

// Asks the library at each call, so the answer can differ from compiled() when a shared liblzma
// has been replaced since the build.
PyObject *runtime(PyObject *, PyObject *) {
    return PyUnicode_FromString(lzma_version_string());
}

// The macro is expanded from lzma.h at compile time, so this string is fixed in the binary.
PyObject *compiled(PyObject *, PyObject *) {
    return PyUnicode_FromString(LZMA_VERSION_STRING);
}

PyMethodDef methods[] = {
    {"runtime", runtime, METH_NOARGS,
     "runtime($module, /)\n--\n\nVersion of the liblzma that is loaded, as lzma_version_string() "
     "reports it."},
    {"compiled", compiled, METH_NOARGS,
     "compiled($module, /)\n--\n\nVersion of the liblzma headers the package was built against "
     "(LZMA_VERSION_STRING)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_liblzma_version",
    "The version of liblzma, at run time and at build time.",
    0,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Returns the definition, not a module: under multi-phase initialisation the import system creates
// the module from it and adds the methods. No slots are needed, as there is no state to set up.
PyMODINIT_FUNC PyInit__liblzma_version() {
    return PyModuleDef_Init(&module_def);
}
