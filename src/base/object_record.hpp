// object_record.hpp: the C++ members of an object record, made by its type's tp_new and unmade by
// its tp_dealloc from one list.
#pragma once

#include "base/compat.hpp"

#include <memory>

namespace pylzma {

// Record begins with PyObject_HEAD; Members point at its C++ members in declaration order. The
// host's allocation fills the record with zeros, which is all that its plain members need; the
// listed ones are constructed in order and destroyed in the reverse order, as C++ does.
template <typename Record, auto... Members>
class RecordMembers {
  public:
    // A static type object of a final, non-collected type with these slots and this record.
    static PyTypeObject type(const char *name, const char *doc, PyMethodDef *methods, initproc init,
                             PyGetSetDef *getset = nullptr) {
        PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
        type.tp_name = name;
        type.tp_basicsize = sizeof(Record);
        type.tp_dealloc = dealloc;
        type.tp_flags = Py_TPFLAGS_DEFAULT;
        type.tp_doc = doc;
        type.tp_methods = methods;
        type.tp_getset = getset;
        type.tp_init = init;
        type.tp_new = make;
        return type;
    }

  private:
    static PyObject *make(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
        PyObject *op = PyType_GenericNew(type, args, kwargs);
        if (op != nullptr) {
            auto *self = reinterpret_cast<Record *>(op);
            (std::construct_at(&(self->*Members)), ...);
        }
        return op;
    }

    static void dealloc(PyObject *op) {
        unmake<Members...>(reinterpret_cast<Record *>(op));
        Py_TYPE(op)->tp_free(op);
    }

    template <auto First, auto... Rest>
    static void unmake(Record *self) {
        if constexpr (sizeof...(Rest) != 0) {
            unmake<Rest...>(self);
        }
        std::destroy_at(&(self->*First));
    }
};

}  // namespace pylzma
