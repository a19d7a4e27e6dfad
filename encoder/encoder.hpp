// Bodies of the encoder's functions, called after argument binding (or directly by the module).
// Each adds its own traceback entry when it fails.
#pragma once

#include "../module/runtime.hpp"

namespace vorlaken::encoder {

PyObject* encode(PyThreadState* ts, PyObject* v, PyObject* r);
PyObject* encode_int(PyThreadState* ts, PyObject* x, PyObject* r);  // x: an exact int
PyObject* encode_bool(PyThreadState* ts, PyObject* x, PyObject* r);
PyObject* encode_string(PyThreadState* ts, PyObject* x, PyObject* r);
PyObject* encode_list(PyThreadState* ts, PyObject* x, PyObject* r);
PyObject* encode_dict(PyThreadState* ts, PyObject* x, PyObject* r);
PyObject* bencode(PyThreadState* ts, PyObject* x);

// Start-up: builds the writer table and binds it as encode_func. 0, or -1 with an exception set.
int build_writer_table();

}  // namespace vorlaken::encoder
