/*
 * Holds the module's single Runtime and the helpers its functions share: a global lookup in the
 * interpreter's order, traceback entries under a site's name, and the taking of a pending
 * exception. Each site's entry comes from one empty code object, made on first need and then kept,
 * run in a frame over the namespace.
 */
#include "runtime.hpp"

#include <frameobject.h>

namespace vorlaken {

Runtime rt;

PyObject* load_global(PyObject* name) {
    // The dictionary lends this value. Null with no error set only means the name is absent, so
    // the lookup falls through to builtins.
    if (PyObject* v = PyDict_GetItemWithError(rt.ns, name)) {
        return Py_NewRef(v);
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (PyObject* v = PyObject_GetAttr(rt.builtins, name)) {
        return v;
    }
    // Only a missing attribute becomes NameError, for example "name 'foo' is not defined". Any
    // other error from the builtins lookup is returned as raised.
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return nullptr;
}

PyObject* load_function(Site fn) {
    return load_global(rt.function_name[static_cast<int>(fn)]);
}

int store_global(PyObject* name, PyObject* value) {
    return PyDict_SetItem(rt.ns, name, value);
}

namespace {

struct SiteCode {
    const char* name;
    PyObject* code;  // made at the first failure that needs it, then kept
};

// Order must follow Site, which the assertion below cannot check: it counts entries only.
SiteCode site_codes[] = {
    {"vorlaken.decode_int", nullptr},
    {"vorlaken.decode_string", nullptr},
    {"vorlaken.decode_list", nullptr},
    {"vorlaken.decode_dict", nullptr},
    {"vorlaken.bdecode", nullptr},
    {"vorlaken.encode", nullptr},
    {"vorlaken.encode_int", nullptr},
    {"vorlaken.encode_bool", nullptr},
    {"vorlaken.encode_string", nullptr},
    {"vorlaken.encode_list", nullptr},
    {"vorlaken.encode_dict", nullptr},
    {"vorlaken.bencode", nullptr},
    {"vorlaken", nullptr},
    {"init vorlaken", nullptr},
};
static_assert(sizeof site_codes / sizeof site_codes[0] == static_cast<size_t>(Site::count_));

}  // namespace

void add_traceback(Site site) {
    SiteCode& entry = site_codes[static_cast<int>(site)];
    PyObject *type, *value, *tb;
    // Building the frame must not disturb the exception it is being added to.
    PyErr_Fetch(&type, &value, &tb);
    // A failed creation leaves code null, so the next failure at this site tries again.
    if (!entry.code) {
        entry.code = reinterpret_cast<PyObject*>(PyCode_NewEmpty("vorlaken.cpp", entry.name, 1));
    }
    PyFrameObject* frame = nullptr;
    if (entry.code && rt.ns) {
        frame = PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(entry.code), rt.ns,
                            nullptr);
    }
    // A failure to build the entry leaves the original exception as it was, only without it.
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    if (frame) {
        PyTraceBack_Here(frame);
        Py_DECREF(frame);
    }
}

PyObject* take_pending() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // Normalising turns a type and raw value into an instance. With no exception pending, value
    // stays null and null is returned.
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) {
        PyException_SetTraceback(value, tb);
    }
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
}

}  // namespace vorlaken
