// reference.cpp: results of liblzma called directly, to compare the module against.
#include "testhooks/testhooks.hpp"

namespace testhooks {

PyMethodDef reference_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace testhooks
