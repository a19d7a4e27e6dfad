// The writers as the encoder calls them internally: on a Pieces, so that bencode's own piece list
// can stay bytes until code of a caller's could see it.
#pragma once

#include "../module/proof.hpp"
#include "../module/runtime.hpp"
#include "pieces.hpp"

#include <utility>

namespace vorlaken::encoder {

// The bodies of the module's writers and of the dispatcher, after their arguments have been bound
// and converted (encode_int's x is an exact int). Each adds its traceback entry when it fails.
// The dispatcher returns what the writer returned.
PyObject* encode_body(PyObject* v, Pieces& r);
bool encode_int_body(PyObject* x, Pieces& r);
bool encode_bool_body(PyObject* x, Pieces& r);
bool encode_string_body(PyObject* x, Pieces& r);
bool encode_list_body(PyObject* x, Pieces& r);
bool encode_dict_body(PyObject* x, Pieces& r);

// encode_int's and encode_string's bodies without their traceback entries.
bool write_int(PyObject* x, Pieces& r);
bool write_string(PyObject* x, Pieces& r);

// What the namespace and the writer table hold for the dispatcher's everyday work.
struct WriterFacts {
    bool encode_is_own;  // the global encode is the module's own dispatcher
    bool encode_int_is_own;
    // By known_type: the module's own writer that the table holds for that exact type, or
    // Site::count_ where the table must be asked.
    Site site[8];

    static constexpr WriterFacts unproven() {
        WriterFacts facts{};
        facts.encode_is_own = facts.encode_int_is_own = false;
        for (Site& site : facts.site) {
            site = Site::count_;
        }
        return facts;
    }
};

// The index of the exact type tp among int, bool, bytes, str, list, tuple, dict and
// collections.OrderedDict, or -1.
int known_type(PyTypeObject* tp);

bool read_writer_facts(WriterFacts& facts, Stamps& stamps);

// The facts as they stand now (see Proof): asked at each element and each dispatch.
extern Proof<WriterFacts, read_writer_facts> writer_proof;

// Whether site is one of the module's writers or its dispatcher, which the encoder runs directly.
constexpr bool writes_a_value(Site site) {
    switch (site) {
        case Site::encode:
        case Site::encode_int:
        case Site::encode_bool:
        case Site::encode_string:
        case Site::encode_list:
        case Site::encode_dict:
            return true;
        case Site::decode_int:
        case Site::decode_string:
        case Site::decode_list:
        case Site::decode_dict:
        case Site::bdecode:
        case Site::bencode:
        case Site::module_body:
        case Site::init:
        case Site::count_:
            return false;
    }
    return false;
}

// writer(v, r) for any writer (or dispatcher); the module's own run without the call machinery,
// after the same conversions and type tests and with the same recursion accounting.
// Returns the writer's result, a new reference.
PyObject* call_writer(PyObject* writer, PyObject* v, Pieces& r);
// The same for the module's own writer (or dispatcher) at site.
PyObject* call_own(Site site, PyObject* v, Pieces& r);

// encode(v, r), with the global encode read now; the result is dropped.
bool encode_item(PyObject* v, Pieces& r);

// The text of a str key or value as bytes, by its own encode method; other objects as they are.
PyObject* as_bytes(PyObject* x);

// The items of an exact dict or OrderedDict whose keys are all exact bytes or all exact str, in
// key order. Such keys are distinct and compare without running any code, so sorting the keys
// alone gives the order that the list sort gives the (key, value) pairs, whatever order the
// mapping keeps them in, and nothing needs the pairs as tuples.
class PlainItems {
  public:
    PlainItems() = default;
    PlainItems(const PlainItems&) = delete;
    PlainItems& operator=(const PlainItems&) = delete;
    ~PlainItems();

    // 1 when x qualifies and its items are taken, 0 when it does not, -1 with an exception set.
    int take(PyObject* x);

    Py_ssize_t size() const { return n_; }
    // The reference to the i-th key or value, handed over: each is taken once.
    Ref take_key(Py_ssize_t i) { return Ref(std::exchange(items_[i].key, nullptr)); }
    Ref take_value(Py_ssize_t i) { return Ref(std::exchange(items_[i].value, nullptr)); }

  private:
    void release();

    struct Item {
        PyObject* key;
        PyObject* value;
    };
    Item inline_[8];  // most dictionaries in real data are this small
    Item* items_ = inline_;
    Py_ssize_t n_ = 0;
};

}  // namespace vorlaken::encoder
