// The init entry point and the start-up: version check, module creation, constants, and the
// module body that fills the namespace in its fixed order.
#include "../decoder/decoder.hpp"
#include "../encoder/encoder.hpp"
#include "functions.hpp"
#include "proof.hpp"
#include "runtime.hpp"

#include <initializer_list>
#include <utility>

// A test build can claim to have been built for another interpreter version.
#ifndef VORLAKEN_CLAIMED_MAJOR
#define VORLAKEN_CLAIMED_MAJOR PY_MAJOR_VERSION
#define VORLAKEN_CLAIMED_MINOR PY_MINOR_VERSION
#endif

namespace vorlaken {

namespace {

// With m_size set to -1 the module keeps its state in the process-wide rt fields rather than
// per-module storage, and the interpreter keeps a copy of the namespace after the first successful
// init, which is what the check at the start of init relies on.
PyModuleDef module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "vorlaken",
    .m_doc = nullptr,
    .m_size = -1,
    .m_methods = nullptr,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

// Passed to PyModule_Create2 as the API version the interpreter compares with its own.
constexpr int api_version = 1013;

// Only the major digit and the first digit of the minor number are compared, as three-character
// texts: 3.10 and 3.12 both read "3.1".
int check_version() {
    char built[4], running[4];
    PyOS_snprintf(built, sizeof built, "%d.%d", VORLAKEN_CLAIMED_MAJOR, VORLAKEN_CLAIMED_MINOR);
    PyOS_snprintf(running, sizeof running, "%s", Py_GetVersion());
    // Only index 0 and index 2 are compared. For a build claiming 3.12 on a running "3.11.4 ...",
    // both read "3.1" and no warning is issued.
    if (built[0] == running[0] && built[2] == running[2]) {
        return 0;
    }
    char message[200];
    PyOS_snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match runtime version %s",
                  built, module_def.m_name, running);
    // A warning that the filters turn into an error returns -1, and init then fails with that
    // exception pending.
    return PyErr_WarnEx(nullptr, message, 1);
}

// Selects the constructor in make_constants. Identifiers are interned, so namespace and attribute
// lookups that use them can match by identity.
enum class Kind { bytes, text, identifier };

// The slot points into rt, and each init overwrites it.
struct Constant {
    PyObject** slot;
    const char* text;
    Kind kind;
};

// make_argument_tuples reads s_not_valid and s_data_after, and capture_builtins reads the six
// exception and range identifiers. So every entry here must exist before those run.
const Constant constants[] = {
    {&rt.b_e, "e", Kind::bytes},
    {&rt.b_l, "l", Kind::bytes},
    {&rt.b_d, "d", Kind::bytes},
    {&rt.b_i, "i", Kind::bytes},
    {&rt.b_minus, "-", Kind::bytes},
    {&rt.b_zero, "0", Kind::bytes},
    {&rt.b_colon, ":", Kind::bytes},
    {&rt.b_empty, "", Kind::bytes},
    {&rt.s_e, "e", Kind::text},
    {&rt.s_l, "l", Kind::text},
    {&rt.s_d, "d", Kind::text},
    {&rt.s_i, "i", Kind::text},
    {&rt.s_two, "2", Kind::text},
    {&rt.s_version, "1.0.0", Kind::text},
    {&rt.s_unknown_type, "Unknown Type: %s", Kind::text},
    {&rt.s_not_valid, "not a valid bencoded string", Kind::text},
    {&rt.s_data_after, "invalid bencoded value (data after valid prefix)", Kind::text},
    {&rt.id_vorlaken, "vorlaken", Kind::identifier},
    {&rt.id_builtins_attr, "__builtins__", Kind::identifier},
    {&rt.id_version_attr, "__version__", Kind::identifier},
    {&rt.id_test_attr, "__test__", Kind::identifier},
    {&rt.id_module_attr, "__module__", Kind::identifier},
    {&rt.id_qualname_attr, "__qualname__", Kind::identifier},
    {&rt.id_prepare_attr, "__prepare__", Kind::identifier},
    {&rt.id_sys, "sys", Kind::identifier},
    {&rt.id_version, "version", Kind::identifier},
    {&rt.id_IS_PY2, "IS_PY2", Kind::identifier},
    {&rt.id_collections, "collections", Kind::identifier},
    {&rt.id_ordereddict, "ordereddict", Kind::identifier},
    {&rt.id_OrderedDict, "OrderedDict", Kind::identifier},
    {&rt.id_END_CHAR, "END_CHAR", Kind::identifier},
    {&rt.id_BTFailure, "BTFailure", Kind::identifier},
    {&rt.id_index, "index", Kind::identifier},
    {&rt.id_decode_func, "decode_func", Kind::identifier},
    {&rt.id_encode_func, "encode_func", Kind::identifier},
    {&rt.id_func, "func", Kind::identifier},
    {&rt.id_keys, "keys", Kind::identifier},
    {&rt.id_key, "key", Kind::identifier},
    {&rt.id_items, "items", Kind::identifier},
    {&rt.id_x, "x", Kind::identifier},
    {&rt.id_f, "f", Kind::identifier},
    {&rt.id_v, "v", Kind::identifier},
    {&rt.id_r, "r", Kind::identifier},
    {&rt.id_ImportError, "ImportError", Kind::identifier},
    {&rt.id_Exception, "Exception", Kind::identifier},
    {&rt.id_ValueError, "ValueError", Kind::identifier},
    {&rt.id_range, "range", Kind::identifier},
    {&rt.id_IndexError, "IndexError", Kind::identifier},
    {&rt.id_KeyError, "KeyError", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::decode_int)], "decode_int", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::decode_string)], "decode_string", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::decode_list)], "decode_list", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::decode_dict)], "decode_dict", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::bdecode)], "bdecode", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::encode)], "encode", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::encode_int)], "encode_int", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::encode_bool)], "encode_bool", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::encode_string)], "encode_string", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::encode_list)], "encode_list", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::encode_dict)], "encode_dict", Kind::identifier},
    {&rt.function_name[static_cast<int>(Site::bencode)], "bencode", Kind::identifier},
};

// Stops at the first failed allocation with -1, leaving the earlier slots filled. Py_XSETREF drops
// any object a previous init stored, so running init again does not keep both.
int make_constants() {
    for (const Constant& c : constants) {
        PyObject* value = nullptr;
        switch (c.kind) {
            case Kind::bytes:
                value = PyBytes_FromString(c.text);
                break;
            case Kind::text:
                value = PyUnicode_FromString(c.text);
                break;
            case Kind::identifier:
                value = PyUnicode_InternFromString(c.text);
                break;
        }
        if (!value) {
            return -1;
        }
        Py_XSETREF(*c.slot, value);
    }
    const struct {
        PyObject** slot;
        long value;
    } numbers[] = {{&rt.i0, 0}, {&rt.i1, 1}, {&rt.i101, 101}};
    for (const auto& n : numbers) {
        PyObject* value = PyLong_FromLong(n.value);
        if (!value) {
            return -1;
        }
        Py_XSETREF(*n.slot, value);
    }
    return 0;
}

// An existing sys.modules entry under the same name is left in place and counts as success.
// PyDict_GetItemWithError returns null both for a missing key and on error, so PyErr_Occurred
// tells the two apart before the module is inserted.
int register_module(PyObject* module) {
    PyObject* modules = PyImport_GetModuleDict();
    if (PyDict_GetItemWithError(modules, rt.id_vorlaken)) {
        return 0;
    }
    return PyErr_Occurred() ? -1 : PyDict_SetItem(modules, rt.id_vorlaken, module);
}

// Reads each name from the builtins module stored in rt.builtins, so it must run after start_up
// sets that field. A missing attribute becomes the NameError a failed global-name lookup would
// give. Any other error passes through unchanged.
int capture_builtins() {
    const struct {
        PyObject** slot;
        PyObject* name;
    } captured[] = {
        {&rt.ImportError, rt.id_ImportError}, {&rt.Exception, rt.id_Exception},
        {&rt.ValueError, rt.id_ValueError},   {&rt.range, rt.id_range},
        {&rt.IndexError, rt.id_IndexError},   {&rt.KeyError, rt.id_KeyError},
    };
    for (const auto& c : captured) {
        PyObject* value = PyObject_GetAttr(rt.builtins, c.name);
        if (!value) {
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Clear();
                PyErr_Format(PyExc_NameError, "name '%U' is not defined", c.name);
            }
            return -1;
        }
        Py_XSETREF(*c.slot, value);
    }
    return 0;
}

// Builds the one-element argument tuples from the message strings once. This is why it runs after
// make_constants in start_up.
int make_argument_tuples() {
    for (auto [slot, message] : {std::pair{&rt.args_not_valid, rt.s_not_valid},
                                 std::pair{&rt.args_data_after, rt.s_data_after}}) {
        PyObject* args = PyTuple_Pack(1, message);
        if (!args) {
            return -1;
        }
        Py_XSETREF(*slot, args);
    }
    return 0;
}

// An absolute import with the namespace as globals, as the module's own import statements make.
PyObject* import(PyObject* name, PyObject* fromlist) {
    // The locals dict is fresh and empty. Level 0 makes the import absolute, and rt.ns must
    // already be set because it serves as the globals.
    Ref locals(PyDict_New());
    if (!locals) {
        return nullptr;
    }
    return PyImport_ImportModuleLevelObject(name, rt.ns, locals.get(), fromlist, 0);
}

// from <module> import <name>
PyObject* import_from(PyObject* module_name, PyObject* name) {
    Ref fromlist(PyList_New(1));
    if (!fromlist) {
        return nullptr;
    }
    // PyList_SET_ITEM steals the reference, so the list is given its own.
    PyList_SET_ITEM(fromlist.get(), 0, Py_NewRef(name));
    Ref module(import(module_name, fromlist.get()));
    if (!module) {
        return nullptr;
    }
    PyObject* value = PyObject_GetAttr(module.get(), name);
    // Only a missing attribute becomes ImportError. Other errors from the attribute lookup are
    // returned as raised.
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
    }
    return value;
}

// OrderedDict from collections, else from the stand-alone ordereddict module; the caller's
// handled exception is the same afterwards whichever way it went.
int import_ordered_dict() {
    // Holds the caller's handled exception, which may be null, so that it can be put back on every
    // path.
    Ref saved(PyErr_GetHandledException());
    Ref cls(import_from(rt.id_collections, rt.id_OrderedDict));
    // Matches against the ImportError captured from builtins, so capture_builtins must have run.
    // Any other error skips the fallback and gives -1.
    if (!cls && PyErr_ExceptionMatches(rt.ImportError)) {
        add_traceback(Site::module_body);
        Ref caught(take_pending());
        // The failed import's exception is made the handled one while the second import runs, as
        // inside an except block.
        PyErr_SetHandledException(caught.get());
        cls = Ref(import_from(rt.id_ordereddict, rt.id_OrderedDict));
    }
    // Restored whether the fallback ran, succeeded or failed.
    PyErr_SetHandledException(saved.get());
    return cls ? store_global(rt.id_OrderedDict, cls.get()) : -1;
}

// class BTFailure(Exception): pass -- through the metaclass protocol, as a class statement.
int define_failure_class() {
    Ref bases(PyTuple_Pack(1, rt.Exception));
    if (!bases) {
        return -1;
    }
    // With a single base the most derived metaclass is the type of that base.
    PyObject* metaclass = reinterpret_cast<PyObject*>(Py_TYPE(rt.Exception));
    Ref ns;
    // Looks up __prepare__ on the metaclass, as a class statement does. Only a missing attribute
    // falls back to a plain dict. Any other error leaves ns null and gives -1.
    Ref prepare(PyObject_GetAttr(metaclass, rt.id_prepare_attr));
    if (prepare) {
        ns =
            Ref(PyObject_CallFunctionObjArgs(prepare.get(), rt.id_BTFailure, bases.get(), nullptr));
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        ns = Ref(PyDict_New());
    }
    // Setting __module__ and __qualname__ in the namespace makes the class report itself as
    // vorlaken.BTFailure rather than taking the name of whatever module is running.
    if (!ns || PyObject_SetItem(ns.get(), rt.id_module_attr, rt.id_vorlaken) < 0 ||
        PyObject_SetItem(ns.get(), rt.id_qualname_attr, rt.id_BTFailure) < 0) {
        return -1;
    }
    Ref cls(
        PyObject_CallFunctionObjArgs(metaclass, rt.id_BTFailure, bases.get(), ns.get(), nullptr));
    return cls ? store_global(rt.id_BTFailure, cls.get()) : -1;
}

int run_body() {
    // __version__ = "1.0.0"
    if (store_global(rt.id_version_attr, rt.s_version) < 0) {
        return -1;
    }
    // import sys
    {
        Ref fromlist(PyList_New(0));
        // With an empty fromlist the import returns the top-level module itself.
        Ref sys(fromlist ? import(rt.id_sys, fromlist.get()) : nullptr);
        if (!sys || store_global(rt.id_sys, sys.get()) < 0) {
            return -1;
        }
    }
    // IS_PY2 = sys.version[0] == "2"
    {
        // Read back from the namespace rather than reused, as the statement it mirrors would do.
        Ref sys(load_global(rt.id_sys));
        Ref version(sys ? PyObject_GetAttr(sys.get(), rt.id_version) : nullptr);
        // On a running "3.11..." the first character is "3", which is not equal to "2", so IS_PY2
        // is stored as False.
        Ref first(version ? PyObject_GetItem(version.get(), rt.i0) : nullptr);
        Ref is_py2(first ? PyObject_RichCompare(first.get(), rt.s_two, Py_EQ) : nullptr);
        if (!is_py2 || store_global(rt.id_IS_PY2, is_py2.get()) < 0) {
            return -1;
        }
    }
    if (import_ordered_dict() < 0) {
        return -1;
    }
    // END_CHAR = "e" if IS_PY2 else 101
    {
        Ref is_py2(load_global(rt.id_IS_PY2));
        const int truth = is_py2 ? PyObject_IsTrue(is_py2.get()) : -1;
        // With IS_PY2 False, truth is 0 and END_CHAR becomes the int 101. A failing truth test
        // gives -1 and stops here.
        if (truth < 0 || store_global(rt.id_END_CHAR, truth ? rt.s_e : rt.i101) < 0) {
            return -1;
        }
    }
    // Must run after capture_builtins, because the class is based on rt.Exception.
    if (define_failure_class() < 0) {
        return -1;
    }
    for (Site fn : {Site::decode_int, Site::decode_string, Site::decode_list, Site::decode_dict}) {
        if (bind_function(fn) < 0) {
            return -1;
        }
    }
    // The reader table is filled only after the four decode functions are bound. The encoding
    // functions, and bencode after the writer table, follow in the same fixed order.
    if (decoder::fill_reader_table() < 0) {
        return -1;
    }
    for (Site fn : {Site::bdecode, Site::encode, Site::encode_int, Site::encode_bool,
                    Site::encode_string, Site::encode_list, Site::encode_dict}) {
        if (bind_function(fn) < 0) {
            return -1;
        }
    }
    if (encoder::build_writer_table() < 0 || bind_function(Site::bencode) < 0) {
        return -1;
    }
    // __test__ is left as an empty dict.
    Ref test(PyDict_New());
    return test ? store_global(rt.id_test_attr, test.get()) : -1;
}

// Everything after the module object exists; a failure here leaves the module registered as far
// as its namespace got.
int start_up(PyObject* module) {
    PyObject* ns = PyModule_GetDict(module);
    if (!ns) {
        return -1;
    }
    // Set first, because import and the global stores in run_body use rt.ns as the namespace.
    Py_XSETREF(rt.ns, Py_NewRef(ns));
    // The returned module is borrowed, so rt takes its own reference.
    PyObject* builtins = PyImport_AddModule("builtins");
    if (!builtins) {
        return -1;
    }
    Py_XSETREF(rt.builtins, Py_NewRef(builtins));
    if (PyObject_SetAttrString(module, "__builtins__", builtins) < 0) {
        return -1;
    }
    // The order matters: make_constants provides the names and messages that the three calls after
    // it use.
    if (make_constants() < 0 || register_module(module) < 0 || capture_builtins() < 0 ||
        make_argument_tuples() < 0) {
        return -1;
    }
    return run_body();
}

PyObject* init() {
    // The interpreter keeps a copy of the namespace for any other that imports the module, so
    // this runs again only where that copy is not used; the module's state is the first
    // interpreter's, and another must not take it over.
    if (rt.started && PyInterpreterState_Get() != rt.interp) {
        // The module's state would otherwise be shared across interpreters, so the import fails
        // here instead.
        PyErr_SetString(PyExc_ImportError,
                        "vorlaken can only be used from the interpreter that initialised it");
        return nullptr;
    }
    rt.interp = PyInterpreterState_Get();
    if (check_version() < 0) {
        return nullptr;
    }
    // Made before the module exists, so a failure here creates no module.
    const struct {
        PyObject** slot;
        PyObject* (*make)();
    } empties[] = {
        {&rt.empty_tuple, [] { return PyTuple_New(0); }},
        {&rt.empty_bytes, [] { return PyBytes_FromStringAndSize(nullptr, 0); }},
        {&rt.empty_text, [] { return PyUnicode_FromStringAndSize(nullptr, 0); }},
    };
    for (const auto& e : empties) {
        PyObject* value = e.make();
        if (!value) {
            return nullptr;
        }
        Py_XSETREF(*e.slot, value);
    }
    Ref module(PyModule_Create2(&module_def, api_version));
    if (!module) {
        // PyModule_Create2 normally sets its own error, and the generic ImportError covers a null
        // result without one.
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ImportError, "init vorlaken");
        }
        return nullptr;
    }
    if (start_up(module.get()) < 0) {
        // Adds a frame for the init site to the exception from start_up before the failure is
        // returned.
        add_traceback(Site::init);
        return nullptr;
    }
    start_watching();
    // Set only after complete success. A failed init therefore leaves started false, and a later
    // import from any interpreter runs the whole start-up again.
    rt.started = true;
    // Ownership of the module reference passes to the import machinery.
    return module.release();
}

}  // namespace

}  // namespace vorlaken

// The import system finds this entry point by the PyInit_ prefix followed by the module name.
PyMODINIT_FUNC PyInit_vorlaken(void) {
    return vorlaken::init();
}
