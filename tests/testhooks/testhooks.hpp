// testhooks.hpp: method tables that the test-only module gathers from its source files.
#pragma once

#include "module/frame.hpp"

namespace testhooks {

extern PyMethodDef reference_methods[];  // reference.cpp: liblzma called directly, for comparisons
extern PyMethodDef failalloc_methods[];  // failalloc.cpp: allocation-failure injection

}  // namespace testhooks
