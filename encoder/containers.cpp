// The container writers. Elements and values go through the dispatcher `encode`, read at each
// element; dictionary keys are written here, never through the writer table.
#include "../module/calls.hpp"
#include "encoder.hpp"
#include "writing.hpp"

#include <algorithm>
#include <cstring>

namespace vorlaken::encoder {

void PlainItems::release() {
    for (Py_ssize_t i = 0; i < n_; ++i) {
        Py_XDECREF(items_[i].key);
        Py_XDECREF(items_[i].value);
    }
    n_ = 0;
}

PlainItems::~PlainItems() {
    release();
    if (items_ != inline_) {
        PyMem_Free(items_);
    }
}

int PlainItems::take(PyObject* x) {
    if (!PyDict_CheckExact(x) && !PyODict_CheckExact(x)) {
        return 0;
    }
    const Py_ssize_t size = PyDict_GET_SIZE(x);
    if (size > static_cast<Py_ssize_t>(sizeof inline_ / sizeof inline_[0])) {
        items_ = PyMem_New(Item, size);
        if (!items_) {
            items_ = inline_;
            PyErr_NoMemory();
            return -1;
        }
    }
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    PyTypeObject* kind = nullptr;
    while (PyDict_Next(x, &pos, &key, &value)) {
        kind = kind ? kind : Py_TYPE(key);
        if (Py_TYPE(key) != kind || (kind != &PyBytes_Type && kind != &PyUnicode_Type)) {
            release();  // the general path must find the references as they were
            return 0;
        }
        items_[n_++] = {Py_NewRef(key), Py_NewRef(value)};
    }
    // A mapping that was read from bencode, or built in order, is sorted already.
    const auto sort = [this](auto less) {
        if (!std::is_sorted(items_, items_ + n_, less)) {
            std::sort(items_, items_ + n_, less);
        }
    };
    if (kind == &PyBytes_Type) {
        sort([](const Item& a, const Item& b) {
            const Py_ssize_t la = PyBytes_GET_SIZE(a.key), lb = PyBytes_GET_SIZE(b.key);
            const int c = std::memcmp(PyBytes_AS_STRING(a.key), PyBytes_AS_STRING(b.key),
                                      static_cast<size_t>(std::min(la, lb)));
            return c < 0 || (c == 0 && la < lb);
        });
    } else {
        sort([](const Item& a, const Item& b) { return PyUnicode_Compare(a.key, b.key) < 0; });
    }
    return 1;
}

bool encode_item(PyObject* v, Pieces& r) {
    // The module's own dispatcher, as the namespace holds it now, runs directly.
    if (writer_proof.now().encode_is_own) [[likely]] {
        Ref result(call_own(Site::encode, v, r));
        return static_cast<bool>(result);
    }
    Ref dispatcher(load_function(Site::encode));
    Ref result(dispatcher ? call_writer(dispatcher.get(), v, r) : nullptr);
    return static_cast<bool>(result);
}

namespace {

// The dispatcher's call and that of the container writer it picks (own: the module's own
// encode_list or encode_dict), where the recursion counter has room for both levels: one stack
// check and both levels counted at once, then the same type test of r, the same body and the
// same traceback entries as the two calls would give.
bool write_container(Site own, PyObject* v, Pieces& r) {
    if (!stack_ok()) {
        return false;
    }
    int& remaining = recursion_remaining(r.ts());
    remaining -= 2;
    const bool ok = r.passes_type_test() &&
                    (own == Site::encode_list ? encode_list_body(v, r) : encode_dict_body(v, r));
    remaining += 2;
    if (!ok) {
        add_traceback(Site::encode);
    }
    return ok;
}

// encode(v, r) for one element or value, as the namespace and the writer table hold them now.
// Where both the dispatcher and a scalar's writer are the module's own, their two nested calls
// need no bookkeeping when neither can fail: the recursion counter has room for both levels, and
// the container's own stack check covers the scalar writer's few frames. A failure of the writer
// gets the same two traceback entries, its own and the dispatcher's. A container's two calls are
// made as one (write_container).
// owner, where not null, holds a reference to v that v's piece may take over (owner is then
// empty): the pieces kept as bytes hold a reference to each byte string in them.
bool write_element(PyObject* v, Pieces& r, Ref* owner = nullptr) {
    const WriterFacts& now = writer_proof.now();
    if (now.encode_is_own) [[likely]] {
        const int i = known_type(Py_TYPE(v));
        const Site own = i >= 0 ? now.site[i] : Site::count_;
        if ((own == Site::encode_list || own == Site::encode_dict) &&
            recursion_remaining(r.ts()) > 1) {
            return write_container(own, v, r);
        }
        // encode_int converts its argument first; only an exact int is its own conversion.
        if ((own == Site::encode_string || (own == Site::encode_int && i == 0)) &&
            recursion_remaining(r.ts()) > 1) [[likely]] {
            bool ok;
            if (own == Site::encode_string && PyBytes_CheckExact(v) && !r.is_none()) {
                ok = owner ? r.string_token<true>(owner->release(), PyBytes_AS_STRING(v),
                                                  PyBytes_GET_SIZE(v))
                           : r.string_token(v, PyBytes_AS_STRING(v), PyBytes_GET_SIZE(v));
            } else {
                ok = own == Site::encode_string ? write_string(v, r) : write_int(v, r);
            }
            if (ok) [[likely]] {
                return true;
            }
            add_traceback(own);
            add_traceback(Site::encode);
            return false;
        }
    }
    return encode_item(v, r);
}

bool write_elements(PyObject* x, Pieces& r) {
    if (PyList_CheckExact(x)) {
        // The length is read again at each step: elements added meanwhile are written too.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(x); ++i) {
            Ref item = Ref::borrow(PyList_GET_ITEM(x, i));
            if (!write_element(item.get(), r, &item)) {
                return false;
            }
        }
        return true;
    }
    if (PyTuple_CheckExact(x)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(x); ++i) {
            if (!write_element(PyTuple_GET_ITEM(x, i), r)) {
                return false;
            }
        }
        return true;
    }
    // Any other iterable iterates by its own code.
    Ref it(PyObject_GetIter(x));
    if (!it) {
        return false;
    }
    while (Ref item{PyIter_Next(it.get())}) {
        if (!write_element(item.get(), r, &item)) {
            return false;
        }
    }
    return !PyErr_Occurred();
}

bool write_list(PyObject* x, Pieces& r) {
    if (r.is_none()) {
        no_piece_list("append");
        return false;
    }
    return r.marker(rt.b_l) && write_elements(x, r) && r.marker(rt.b_e);
}

// list(x.items()), sorted by the interpreter's list sort.
PyObject* sorted_items(PyObject* x) {
    Ref items;
    if (PyDict_CheckExact(x)) {
        items = Ref(PyDict_Items(x));
    } else {
        Ref view(PyObject_CallMethodNoArgs(x, rt.id_items));
        items = Ref(view ? PySequence_List(view.get()) : nullptr);
    }
    if (!items || PyList_Sort(items.get()) < 0) {
        return nullptr;
    }
    return items.release();
}

// owner holds a reference to k, which k's piece may take over, as in write_element.
bool write_key(PyObject* k, Pieces& r, Ref* owner) {
    if (PyBytes_CheckExact(k)) {
        return r.string_token<true>(owner->release(), PyBytes_AS_STRING(k), PyBytes_GET_SIZE(k));
    }
    if (PyUnicode_CheckExact(k) && PyUnicode_IS_COMPACT_ASCII(k) && r.kept()) {
        return r.string_token(nullptr, static_cast<const char*>(PyUnicode_DATA(k)),
                              PyUnicode_GET_LENGTH(k));
    }
    Ref key(as_bytes(k));
    if (!key) {
        return false;
    }
    if (PyBytes_CheckExact(key.get())) {
        return r.string_token(key.get(), PyBytes_AS_STRING(key.get()), PyBytes_GET_SIZE(key.get()));
    }
    const Py_ssize_t length = PyObject_Size(key.get());
    return length >= 0 && r.string_piece(key.get(), length);
}

bool write_dict(PyObject* x, Pieces& r) {
    if (r.is_none()) {
        no_piece_list("append");
        return false;
    }
    if (!r.marker(rt.b_d)) {
        return false;
    }
    PlainItems plain;
    const int taken = plain.take(x);
    if (taken < 0) {
        return false;
    }
    if (taken) {
        for (Py_ssize_t i = 0; i < plain.size(); ++i) {
            Ref k = plain.take_key(i), v = plain.take_value(i);
            if (!write_key(k.get(), r, &k) || !write_element(v.get(), r, &v)) {
                return false;
            }
        }
        return r.marker(rt.b_e);
    }
    Ref item_list(sorted_items(x));
    if (!item_list) {
        return false;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(item_list.get()); ++i) {
        Ref item = Ref::borrow(PyList_GET_ITEM(item_list.get(), i));
        Ref k, v;
        if (!unpack_pair(item.get(), k, v) || !write_key(k.get(), r, &k) ||
            !write_element(v.get(), r, &v)) {
            return false;
        }
    }
    return r.marker(rt.b_e);
}

}  // namespace

bool encode_list_body(PyObject* x, Pieces& r) {
    if (!write_list(x, r)) {
        add_traceback(Site::encode_list);
        return false;
    }
    return true;
}

bool encode_dict_body(PyObject* x, Pieces& r) {
    if (!write_dict(x, r)) {
        add_traceback(Site::encode_dict);
        return false;
    }
    return true;
}

PyObject* encode_list(PyThreadState* ts, PyObject* x, PyObject* r) {
    Pieces pieces(ts, r);
    return encode_list_body(x, pieces) ? Py_NewRef(Py_None) : nullptr;
}

PyObject* encode_dict(PyThreadState* ts, PyObject* x, PyObject* r) {
    Pieces pieces(ts, r);
    return encode_dict_body(x, pieces) ? Py_NewRef(Py_None) : nullptr;
}

}  // namespace vorlaken::encoder
