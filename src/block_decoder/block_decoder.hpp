// block_decoder.hpp: the BlockDecoder type of the block decoder module.
#pragma once

#include "base/compat.hpp"

namespace block_decoder {

// Readies the type and adds it to `module` as BlockDecoder; false with the exception set.
bool block_decoder_type_init(PyObject *module);

}  // namespace block_decoder
