// module.cpp: the module _block_decoder, which decodes single .xz blocks for random access.
#include "block_decoder/block_decoder.hpp"
#include "block_decoder/status.hpp"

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

// The package's LZMAError, so that a block fails with the exception every other decoder raises.
bool take_lzma_error() {
    block_decoder::Ref lzma(PyImport_ImportModule("pylzma_native._lzma"));
    if (!lzma) {
        return false;
    }
    block_decoder::lzma_error = PyObject_GetAttrString(lzma.get(), "LZMAError");
    return block_decoder::lzma_error != nullptr;
}

}  // namespace

PyMODINIT_FUNC PyInit__block_decoder() {
    if (block_decoder::lzma_error == nullptr && !take_lzma_error()) {
        return nullptr;
    }
    block_decoder::Ref module(PyModule_Create(&module_def));
    if (!module || !block_decoder::block_decoder_type_init(module.get())) {
        return nullptr;
    }
    return module.release();
}
