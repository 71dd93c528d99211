// filter_families.cpp: the table of filter IDs the module takes, with the handlers of each.
#include "filters/filter_families.hpp"

#include "base/liblzma_compat.hpp"
#include "module/module_name.hpp"

namespace pylzma {

namespace {

constexpr FilterFamily families[] = {
    {LZMA_FILTER_LZMA1, parse_lzma_options, add_lzma1_fields},
    {LZMA_FILTER_LZMA2, parse_lzma_options, add_lzma2_fields},
    {LZMA_FILTER_DELTA, parse_delta_options, add_delta_fields},
    {LZMA_FILTER_X86, parse_bcj_options, add_bcj_fields},
    {LZMA_FILTER_POWERPC, parse_bcj_options, add_bcj_fields},
    {LZMA_FILTER_IA64, parse_bcj_options, add_bcj_fields},
    {LZMA_FILTER_ARM, parse_bcj_options, add_bcj_fields},
    {LZMA_FILTER_ARMTHUMB, parse_bcj_options, add_bcj_fields},
    {LZMA_FILTER_SPARC, parse_bcj_options, add_bcj_fields},
// _lzma_wide only: _lzma's table is the nine rows above.
#if PYLZMA_WIDE_FILTERS && PYLZMA_LIBLZMA_HAS_ARM64
    {LZMA_FILTER_ARM64, parse_bcj_options, add_bcj_fields},
#endif
#if PYLZMA_WIDE_FILTERS && PYLZMA_LIBLZMA_HAS_RISCV
    {LZMA_FILTER_RISCV, parse_bcj_options, add_bcj_fields},
#endif
};

}  // namespace

const FilterFamily *find_filter_family(lzma_vli id) {
    for (const FilterFamily &family : families) {
        if (family.id == id) {
            return &family;
        }
    }
    return nullptr;
}

}  // namespace pylzma
