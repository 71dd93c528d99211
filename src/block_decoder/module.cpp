// module.cpp: the module _block_decoder, which decodes single .xz blocks for random access.
#include "block_decoder/block_decoder.hpp"

#include "base/lzma_status.hpp"
#include "base/refs.hpp"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_block_decoder",
    "Decoding of single .xz blocks, found through the index, with liblzma's block decoder.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The package's LZMAError (the one _lzma makes), so that a block fails with the exception, and in
// the words, of every other decoder.
bool take_lzma_error() {
    pylzma::Ref lzma(PyImport_ImportModule("pylzma_native._lzma"));
    if (!lzma) {
        return false;
    }
    pylzma::lzma_error_type = PyObject_GetAttrString(lzma.get(), "LZMAError");
    return pylzma::lzma_error_type != nullptr;
}

}  // namespace

PyMODINIT_FUNC PyInit__block_decoder() {
    if (pylzma::lzma_error_type == nullptr && !take_lzma_error()) {
        return nullptr;
    }
    pylzma::Ref module(PyModule_Create(&module_def));
    if (!module || !block_decoder::block_decoder_type_init(module.get())) {
        return nullptr;
    }
    return module.release();
}
