// failalloc.cpp: allocation-failure injection for the host allocators liblzma and the module use.
#include "testhooks/testhooks.hpp"

namespace testhooks {

PyMethodDef failalloc_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace testhooks
