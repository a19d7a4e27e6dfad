// The scalar writers: integers ("i", digits, "e"), booleans (as the integers 1 and 0) and byte
// strings (length, ":", bytes). Each appends its token with one extension of the piece list, so
// a failing writer leaves the list as it was.
#include "encoder.hpp"
#include "writing.hpp"

namespace vorlaken::encoder {

void no_piece_list(const char* method) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", method);
}

PyObject* as_bytes(PyObject* x) {
    if (PyUnicode_CheckExact(x)) {
        return PyUnicode_AsUTF8String(x);
    }
    if (PyUnicode_Check(x)) {  // a subclass may encode itself its own way
        return PyObject_CallMethodNoArgs(x, rt.function_name[static_cast<int>(Site::encode)]);
    }
    return Py_NewRef(x);
}

bool write_int(PyObject* x, Pieces& r) {
    if (r.is_none()) {
        no_piece_list("extend");
        return false;
    }
    int overflow;
    const long long v = PyLong_AsLongLongAndOverflow(x, &overflow);
    if (!overflow) {
        return r.int_token(v);
    }
#if VORLAKEN_HAS_INT128
    // Up to 127 bits and a sign through a C 128-bit integer, in one conversion.
    if (int128 wide; long_as_int128(x, &wide)) {
        char text[40];
        return r.int_token(text, digits::write_wide(text, wide) - text);
    }
#endif
    // Beyond 128 bits (or 64, without a 128-bit integer) the interpreter's own conversion, with its
    // limit on the number of digits. The str of an int is ASCII, the very bytes of its UTF-8
    // encoding.
    Ref text(PyObject_Str(x));
    if (!text) {
        return false;
    }
    if (PyUnicode_IS_COMPACT_ASCII(text.get())) {
        return r.int_token(static_cast<const char*>(PyUnicode_DATA(text.get())),
                           PyUnicode_GET_LENGTH(text.get()));
    }
    Ref digits(PyUnicode_AsUTF8String(text.get()));
    return digits && r.int_token(PyBytes_AS_STRING(digits.get()), PyBytes_GET_SIZE(digits.get()));
}

namespace {

bool write_bool(PyObject* x, Pieces& r) {
    const int truth = PyObject_IsTrue(x);
    if (truth < 0) {
        return false;
    }
    PyObject* value = truth ? rt.i1 : rt.i0;
    // The module's own encode_int, as the namespace holds it now, writes the value directly.
    if (writer_proof.now().encode_int_is_own) {
        Ref result(call_own(Site::encode_int, value, r));
        return static_cast<bool>(result);
    }
    Ref writer(load_function(Site::encode_int));
    Ref result(writer ? call_writer(writer.get(), value, r) : nullptr);
    return static_cast<bool>(result);
}

}  // namespace

bool write_string(PyObject* x, Pieces& r) {
    if (PyBytes_CheckExact(x)) {
        return r.is_none() ? (no_piece_list("extend"), false)
                           : r.string_token(x, PyBytes_AS_STRING(x), PyBytes_GET_SIZE(x));
    }
    if (PyUnicode_CheckExact(x) && PyUnicode_IS_COMPACT_ASCII(x) && r.kept()) {
        // The piece would be a new bytes object equal to the text; kept as bytes, it needs none.
        return r.string_token(nullptr, static_cast<const char*>(PyUnicode_DATA(x)),
                              PyUnicode_GET_LENGTH(x));
    }
    Ref value(as_bytes(x));
    if (!value) {
        return false;
    }
    if (r.is_none()) {
        no_piece_list("extend");
        return false;
    }
    if (PyBytes_CheckExact(value.get())) {
        return r.string_token(value.get(), PyBytes_AS_STRING(value.get()),
                              PyBytes_GET_SIZE(value.get()));
    }
    const Py_ssize_t length = PyObject_Size(value.get());
    return length >= 0 && r.string_piece(value.get(), length);
}

bool encode_int_body(PyObject* x, Pieces& r) {
    if (!write_int(x, r)) {
        add_traceback(Site::encode_int);
        return false;
    }
    return true;
}

bool encode_bool_body(PyObject* x, Pieces& r) {
    if (!write_bool(x, r)) {
        add_traceback(Site::encode_bool);
        return false;
    }
    return true;
}

bool encode_string_body(PyObject* x, Pieces& r) {
    if (!write_string(x, r)) {
        add_traceback(Site::encode_string);
        return false;
    }
    return true;
}

PyObject* encode_int(PyThreadState* ts, PyObject* x, PyObject* r) {
    Pieces pieces(ts, r);
    return encode_int_body(x, pieces) ? Py_NewRef(Py_None) : nullptr;
}

PyObject* encode_bool(PyThreadState* ts, PyObject* x, PyObject* r) {
    Pieces pieces(ts, r);
    return encode_bool_body(x, pieces) ? Py_NewRef(Py_None) : nullptr;
}

PyObject* encode_string(PyThreadState* ts, PyObject* x, PyObject* r) {
    Pieces pieces(ts, r);
    return encode_string_body(x, pieces) ? Py_NewRef(Py_None) : nullptr;
}

}  // namespace vorlaken::encoder
