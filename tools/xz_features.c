// xz_features.c: prints the config.h lines of XZ Utils' test scripts for what the linked liblzma
// codes.
//
// The scripts skip or run a case by the HAVE_* defines of the build they belong to; here liblzma
// itself answers (filters, checks, the .lz decoder), and the C compiler the host lines that
// sysdefs.h wants. Build with -DXZ_FEATURES_LZIP when lzma_lzip_decoder() links (liblzma 5.4 and
// later, unless left out).
#include <lzma.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

struct filter_row {
    const char *name;
    lzma_vli id;
};

static const struct filter_row filters[] = {
    {"LZMA1", LZMA_FILTER_LZMA1}, {"LZMA2", LZMA_FILTER_LZMA2},       {"DELTA", LZMA_FILTER_DELTA},
    {"X86", LZMA_FILTER_X86},     {"POWERPC", LZMA_FILTER_POWERPC},   {"IA64", LZMA_FILTER_IA64},
    {"ARM", LZMA_FILTER_ARM},     {"ARMTHUMB", LZMA_FILTER_ARMTHUMB},
#ifdef LZMA_FILTER_ARM64
    {"ARM64", LZMA_FILTER_ARM64},
#endif
    {"SPARC", LZMA_FILTER_SPARC},
#ifdef LZMA_FILTER_RISCV
    {"RISCV", LZMA_FILTER_RISCV},
#endif
};

struct check_row {
    const char *name;
    lzma_check check;
};

static const struct check_row checks[] = {
    {"CRC32", LZMA_CHECK_CRC32}, {"CRC64", LZMA_CHECK_CRC64}, {"SHA256", LZMA_CHECK_SHA256}};

// Whether liblzma starts a .lz decoder: a library built without one fails here.
static bool lzip_decoder_works(void) {
#ifdef XZ_FEATURES_LZIP
    lzma_stream strm = LZMA_STREAM_INIT;
    const bool works = lzma_lzip_decoder(&strm, UINT64_MAX, 0) == LZMA_OK;
    lzma_end(&strm);
    return works;
#else
    return false;
#endif
}

int main(void) {
    bool encoders = false, decoders = false;
    printf("/* liblzma %s */\n", lzma_version_string());
    printf("#define HAVE_STDINT_H 1\n#define HAVE_INTTYPES_H 1\n");
    printf("#define HAVE_STDBOOL_H 1\n#define HAVE__BOOL 1\n");
    printf("#define SIZEOF_SIZE_T %u\n", (unsigned)sizeof(size_t));
    for (size_t i = 0; i < sizeof(filters) / sizeof(filters[0]); ++i) {
        if (lzma_filter_encoder_is_supported(filters[i].id)) {
            printf("#define HAVE_ENCODER_%s 1\n", filters[i].name);
            encoders = true;
        }
        if (lzma_filter_decoder_is_supported(filters[i].id)) {
            printf("#define HAVE_DECODER_%s 1\n", filters[i].name);
            decoders = true;
        }
    }
    if (encoders) {
        printf("#define HAVE_ENCODERS 1\n");
    }
    if (decoders) {
        printf("#define HAVE_DECODERS 1\n");
    }
    for (size_t i = 0; i < sizeof(checks) / sizeof(checks[0]); ++i) {
        if (lzma_check_is_supported(checks[i].check)) {
            printf("#define HAVE_CHECK_%s 1\n", checks[i].name);
        }
    }
    if (lzip_decoder_works()) {
        printf("#define HAVE_LZIP_DECODER 1\n");
    }
    return ferror(stdout) ? 1 : 0;
}
