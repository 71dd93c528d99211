// constants.cpp: the module's 28 integer constants in table order, and _lzma_wide's filter IDs.
#include "base/formats.hpp"
#include "base/liblzma_compat.hpp"
#include "base/refs.hpp"
#include "module/module.hpp"
#include "module/module_name.hpp"

#include <cstdint>
#include <iterator>

namespace pylzma {

namespace {

struct IntConstant {
    const char *name;
    long long value;
};

// The module's own numbering of container formats, added with the host's long adder.
constexpr IntConstant format_constants[] = {
    {"FORMAT_AUTO", FORMAT_AUTO},
    {"FORMAT_XZ", FORMAT_XZ},
    {"FORMAT_ALONE", FORMAT_ALONE},
    {"FORMAT_RAW", FORMAT_RAW},
};

// liblzma's identifiers, carried unchanged (as signed 64-bit values).
constexpr IntConstant lzma_constants[] = {
    {"CHECK_NONE", LZMA_CHECK_NONE},
    {"CHECK_CRC32", LZMA_CHECK_CRC32},
    {"CHECK_CRC64", LZMA_CHECK_CRC64},
    {"CHECK_SHA256", LZMA_CHECK_SHA256},
    {"CHECK_ID_MAX", LZMA_CHECK_ID_MAX},
    {"CHECK_UNKNOWN", CHECK_UNKNOWN},
    {"FILTER_LZMA1", static_cast<long long>(LZMA_FILTER_LZMA1)},
    {"FILTER_LZMA2", static_cast<long long>(LZMA_FILTER_LZMA2)},
    {"FILTER_DELTA", static_cast<long long>(LZMA_FILTER_DELTA)},
    {"FILTER_X86", static_cast<long long>(LZMA_FILTER_X86)},
    {"FILTER_IA64", static_cast<long long>(LZMA_FILTER_IA64)},
    {"FILTER_ARM", static_cast<long long>(LZMA_FILTER_ARM)},
    {"FILTER_ARMTHUMB", static_cast<long long>(LZMA_FILTER_ARMTHUMB)},
    {"FILTER_SPARC", static_cast<long long>(LZMA_FILTER_SPARC)},
    {"FILTER_POWERPC", static_cast<long long>(LZMA_FILTER_POWERPC)},
    {"MF_HC3", LZMA_MF_HC3},
    {"MF_HC4", LZMA_MF_HC4},
    {"MF_BT2", LZMA_MF_BT2},
    {"MF_BT3", LZMA_MF_BT3},
    {"MF_BT4", LZMA_MF_BT4},
    {"MODE_FAST", LZMA_MODE_FAST},
    {"MODE_NORMAL", LZMA_MODE_NORMAL},
    {"PRESET_DEFAULT", LZMA_PRESET_DEFAULT},
    {"PRESET_EXTREME", static_cast<long long>(LZMA_PRESET_EXTREME)},
};

static_assert(std::size(format_constants) + std::size(lzma_constants) == 28);

#if PYLZMA_WIDE_FILTERS
// _lzma_wide's filter IDs beyond the table above, each added only where the liblzma in use both
// encodes and decodes it: the constant's presence is how the package tells.
constexpr IntConstant wide_filter_constants[] = {
#if PYLZMA_LIBLZMA_HAS_ARM64
    {"FILTER_ARM64", static_cast<long long>(LZMA_FILTER_ARM64)},
#endif
#if PYLZMA_LIBLZMA_HAS_RISCV
    {"FILTER_RISCV", static_cast<long long>(LZMA_FILTER_RISCV)},
#endif
};
#endif

int module_add_int_constant(PyObject *module, const char *name, long long value) {
    Ref number(PyLong_FromLongLong(value));
    if (!number) {
        return -1;
    }
    if (PyModule_AddObject(module, name, number.get()) != 0) {
        return -1;  // the host took no reference; Ref releases ours
    }
    number.release();  // the module owns it now
    return 0;
}

}  // namespace

int constants_module_init(PyObject *module) {
    for (const IntConstant &c : format_constants) {
        if (PyModule_AddIntConstant(module, c.name, static_cast<long>(c.value)) == -1) {
            return -1;
        }
    }
    for (const IntConstant &c : lzma_constants) {
        if (module_add_int_constant(module, c.name, c.value) == -1) {
            return -1;
        }
    }
#if PYLZMA_WIDE_FILTERS
    for (const IntConstant &c : wide_filter_constants) {
        auto id = static_cast<lzma_vli>(c.value);
        if (lzma_filter_encoder_is_supported(id) && lzma_filter_decoder_is_supported(id) &&
            module_add_int_constant(module, c.name, c.value) == -1) {
            return -1;
        }
    }
#endif
    return 0;
}

}  // namespace pylzma
