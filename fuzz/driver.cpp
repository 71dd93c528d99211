// driver.cpp: libFuzzer entry points that embed the interpreter and hand each input to
// fuzz/harness.py.
//
// Built with clang -fsanitize=fuzzer,address,undefined (fuzz/run.sh); the _lzma it loads is built
// with -fsanitize=fuzzer-no-link,address,undefined, so the fuzzer is guided by the module's own
// edges. Env: PYLZMA_FUZZ_PYTHON  the guarded venv's python (sys.prefix, site-packages and the
// guard come from it); PYLZMA_FUZZ_HARNESS  folder of harness.py; PYLZMA_BUILD  the instrumented
// _lzma.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Counters that libFuzzer reads as features besides the instrumented edges: fuzz/pycoverage.py
// counts in them the line-to-line steps of the package's Python code, which no compiler
// instruments.
extern "C" {
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t python_counters[1 << 16];
}

namespace {

PyObject *one_input = nullptr;

PyModuleDef counters_def = {PyModuleDef_HEAD_INIT, "_fuzz_python_counters",
                            "libFuzzer's extra counters, for the harness to count Python steps in.",
                            -1};

PyObject *init_counters_module() {
    PyObject *module = PyModule_Create(&counters_def);
    if (module == nullptr) {
        return nullptr;
    }
    PyObject *view = PyMemoryView_FromMemory(reinterpret_cast<char *>(python_counters),
                                             sizeof python_counters, PyBUF_WRITE);
    if (view == nullptr || PyModule_AddObject(module, "counters", view) < 0) {
        Py_XDECREF(view);
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

[[noreturn]] void die(const char *what) {
    if (PyErr_Occurred()) {
        PyErr_Print();
    }
    std::fprintf(stderr, "driver: %s\n", what);
    std::abort();
}

const char *required_env(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        std::fprintf(stderr, "driver: set %s (fuzz/run.sh does)\n", name);
        std::exit(2);
    }
    return value;
}

void start_interpreter() {
    const char *python = required_env("PYLZMA_FUZZ_PYTHON");
    const char *harness_dir = required_env("PYLZMA_FUZZ_HARNESS");
    required_env("PYLZMA_BUILD");

    if (PyImport_AppendInittab("_fuzz_python_counters", init_counters_module) < 0) {
        die("cannot register the counters module");
    }
    // Every object in ASan's heap, as PYTHONMALLOC=malloc would do.
    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
    if (PyStatus_Exception(Py_PreInitialize(&preconfig))) {
        die("pre-initialisation failed");
    }
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;  // crashes and interrupts belong to libFuzzer
    config.parse_argv = 0;
    PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, python);
    if (!PyStatus_Exception(status)) {
        status = PyConfig_SetBytesString(&config, &config.executable, python);
    }
    if (!PyStatus_Exception(status)) {
        status = Py_InitializeFromConfig(&config);
    }
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        die("interpreter start failed");
    }

    PyObject *sys_path = PySys_GetObject("path");  // borrowed
    PyObject *dir = PyUnicode_DecodeFSDefault(harness_dir);
    if (sys_path == nullptr || dir == nullptr || PyList_Insert(sys_path, 0, dir) < 0) {
        die("cannot extend sys.path");
    }
    Py_DECREF(dir);
    PyObject *harness = PyImport_ImportModule("harness");
    if (harness == nullptr) {
        die("cannot import harness");
    }
    one_input = PyObject_GetAttrString(harness, "one_input");
    Py_DECREF(harness);
    if (one_input == nullptr) {
        die("harness has no one_input");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    start_interpreter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PyObject *input = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(data),
                                                static_cast<Py_ssize_t>(size));
    if (input == nullptr) {
        die("cannot make the input object");
    }
    PyObject *result = PyObject_CallFunctionObjArgs(one_input, input, nullptr);
    Py_DECREF(input);
    if (result == nullptr) {
        die("the harness raised: a crash");
    }
    Py_DECREF(result);
    return 0;
}
