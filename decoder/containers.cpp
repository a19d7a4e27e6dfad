// The container readers and the dispatch of every element through the reader table. Each global
// is read at the moment of use, so a caller's change applies from the next element on.
#include "../module/binding.hpp"
#include "../module/calls.hpp"
#include "../module/compiler.hpp"
#include "../module/functions.hpp"
#include "canonical.hpp"
#include "input.hpp"
#include "reading.hpp"

#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

namespace vorlaken::decoder {

namespace {

// The module's own reader at site, run without the interpreter's call machinery.
bool read_own(DecodeCall& call, Site site, PyObject* x, int32_t f, Token& out) {
    DirectCall direct(call.thread());
    if (!direct.ok()) {
        return false;
    }
    switch (site) {
        case Site::decode_int:
            return read_int(call, x, f, out);
        case Site::decode_string:
            return read_string(call, x, f, out);
        case Site::decode_list:
            return read_list(call, x, f, out);
        case Site::decode_dict:
            return read_dict(call, x, f, out);
        case Site::bdecode:
        case Site::encode:
        case Site::encode_int:
        case Site::encode_bool:
        case Site::encode_string:
        case Site::encode_list:
        case Site::encode_dict:
        case Site::bencode:
        case Site::module_body:
        case Site::init:
        case Site::count_:
            break;
    }
    PyErr_SetString(PyExc_SystemError, "vorlaken: no reader of a token");
    return false;
}

// The end offset of a token read inside a container, as a 32-bit offset.
VORLAKEN_ALWAYS_INLINE bool next_offset(const Token& t, int32_t* out) {
    if (t.end_object) {
        return to_int32(t.end_object.get(), out);
    }
    if (t.end < std::numeric_limits<int32_t>::min() ||
        t.end > std::numeric_limits<int32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        return false;
    }
    *out = static_cast<int32_t>(t.end);
    return true;
}

// The offset after an opening byte at f. The top of the 32-bit range has nothing after it that a
// 32-bit offset could reach: reading there fails as reading past the end does.
bool first_position(PyObject* x, int32_t f, int32_t* out) {
    if (f == std::numeric_limits<int32_t>::max()) {
        if (byte_at(x, int64_t{f} + 1) >= 0) {  // an input of more than 2 GiB
            PyErr_SetString(PyExc_IndexError, "index out of range");
        }
        return false;
    }
    *out = f + 1;
    return true;
}

// 1 while the byte at f is not END_CHAR (as Python's != and truth test decide), 0 at the end
// marker, -1 with an exception set.
int more_items(PyObject* x, int32_t f) {
    const int b = byte_at(x, f);
    if (b < 0) {
        return -1;
    }
    // An exact int compares with the byte by value: the same answer as the lookup and the
    // comparison below, which run nothing of a caller's for it.
    if (const int end_char = reader_proof.now().end_char; end_char >= 0) [[likely]] {
        return b != end_char;
    }
    Ref end(load_global(rt.id_END_CHAR));
    if (!end) {
        return -1;
    }
    if (PyLong_CheckExact(end.get())) {
        int overflow;
        const long v = PyLong_AsLongAndOverflow(end.get(), &overflow);
        return overflow || v != b;
    }
    Ref byte(PyLong_FromLong(b));
    Ref differs(byte ? PyObject_RichCompare(byte.get(), end.get(), Py_NE) : nullptr);
    return differs ? PyObject_IsTrue(differs.get()) : -1;
}

// The token at f read by the module's own reader at site. Reading an integer or a byte string
// nests no further call, so where the recursion counter has room for its level the call needs no
// bookkeeping (the container's own stack check covers its few frames); a failure gets the
// reader's traceback entry all the same.
bool read_proven(DecodeCall& call, Site site, PyObject* x, int32_t f, Token& out) {
    if (recursion_remaining(call.thread()) > 0) [[likely]] {
        if (site == Site::decode_int) {
            return read_int(call, x, f, out);
        }
        if (site == Site::decode_string) {
            return read_string(call, x, f, out);
        }
    }
    return read_own(call, site, x, f, out);
}

// One list element or dictionary value at f, dispatched on its first byte; *next is its end.
// facts are the reader table's as asked at this moment, with b the byte at f; null where they
// must be asked here.
VORLAKEN_ALWAYS_INLINE bool read_element(DecodeCall& call, PyObject* x, int32_t f,
                                         const ReaderFacts* facts, int b, Token& out,
                                         int32_t* next) {
    if (!facts) {
        facts = &reader_proof.now();
        // Where the table is not proven, looking it up comes first, and may fail first.
        b = facts->proven ? byte_at(x, f) : -1;
        if (facts->proven && b < 0) {
            return false;
        }
    }
    if (b < 0 || facts->own[b] == Site::count_) {
        return read_token(call, x, f, out) && next_offset(out, next);
    }
    const Site site = facts->own[b];
    bool ok;
    if (site == Site::decode_list || site == Site::decode_dict) {
        // A container's reader nests calls of its own: its call's bookkeeping is never skipped.
        // (read_own's, made here, so that a level of nesting costs one call of the module's.)
        DirectCall direct(call.thread());
        ok = direct.ok() &&
             (site == Site::decode_list ? read_list(call, x, f, out) : read_dict(call, x, f, out));
    } else {
        ok = read_proven(call, site, x, f, out);
    }
    return ok && next_offset(out, next);
}

// A scalar element at f in canonical form, whose first byte b the facts (asked at this moment)
// give to the module's own integer or string reader: read here without the reader's call, as
// read_proven would read it (the same value and end). 1 with *value and *next set, 0 where
// read_element must read it, -1 on failure with the reader's traceback entry. The caller passes
// facts only for an exact bytes object of at most 2 GiB with f inside it.
VORLAKEN_ALWAYS_INLINE int quick_scalar(DecodeCall& call, PyObject* x, int32_t f,
                                        const ReaderFacts& facts, int b, PyObject** value,
                                        int32_t* next) {
    const Site site = facts.own[b];
    if ((site != Site::decode_int && site != Site::decode_string) ||
        recursion_remaining(call.thread()) <= 0) [[unlikely]] {
        return 0;
    }
    const char* data = PyBytes_AS_STRING(x);
    const char* limit = data + PyBytes_GET_SIZE(x);
    Scalar token;
    const Read read = site == Site::decode_int
                          ? canonical_int(data + f + 1, limit, token)
                          : canonical_string<Target::value>(call, data + f, limit, token);
    switch (read) {
        case Read::done:
            *value = token.value;
            *next = static_cast<int32_t>(token.end - data);
            return 1;
        case Read::general:
            return 0;
        case Read::failed:
            break;
    }
    add_traceback(site);
    return -1;
}

// Reads a container's entries up to its end marker, each by read_entry, which moves the offset
// past it. At each loop test the reader table's facts are asked afresh: they decide the end test
// and, handed to read_entry with the entry's first byte, its first lookup, at the same moment;
// read_entry asks facts again for anything after that.
template <class Container, class ReadEntry>
bool read_entries(PyObject* x, int32_t f, Container& container, Token& out, ReadEntry read_entry) {
    if (!container.ok() || !first_position(x, f, &f)) {
        return false;
    }
    // Any offset inside an exact bytes object of at most 2 GiB fits 32 bits; anything else is
    // read by the general steps, as if its size were 0.
    const bool direct =
        PyBytes_CheckExact(x) && PyBytes_GET_SIZE(x) <= std::numeric_limits<int32_t>::max();
    const uint32_t size = direct ? static_cast<uint32_t>(PyBytes_GET_SIZE(x)) : 0;
    for (;;) {
        const ReaderFacts& now = reader_proof.now();
        // As more_items decides it for an exact int END_CHAR.
        if (static_cast<uint32_t>(f) < size && now.end_char >= 0) [[likely]] {
            const int b = static_cast<unsigned char>(PyBytes_AS_STRING(x)[f]);
            if (b == now.end_char) {
                break;
            }
            if (!read_entry(container, f, &now, b)) {
                return false;
            }
            continue;
        }
        const int more = more_items(x, f);
        if (more < 0) {
            return false;
        }
        if (!more) {
            break;
        }
        // The comparison may have run code of a caller's: read_entry asks for itself.
        if (!read_entry(container, f, nullptr, -1)) {
            return false;
        }
    }
    out.value = container.finish();
    out.end = int64_t{f} + 1;
    return static_cast<bool>(out.value);
}

// A list's elements, held until its end marker so that the list is made once, at its size. No
// code of a caller's could see the list before then: it is handed to none while it is read.
class Elements {
  public:
    Elements() = default;
    Elements(const Elements&) = delete;
    Elements& operator=(const Elements&) = delete;
    ~Elements() {
        for (Py_ssize_t i = 0; i < n_; ++i) {
            Py_DECREF(items_[i]);
        }
        if (items_ != inline_) {
            PyMem_Free(items_);
        }
    }

    static bool ok() { return true; }

    // Takes the reference, also when it fails.
    bool add(PyObject* item) {
        if (n_ == capacity_ && !grow()) [[unlikely]] {
            Py_DECREF(item);
            return false;
        }
        items_[n_++] = item;
        return true;
    }

    Ref finish() {
        Ref list(PyList_New(n_));
        if (list) {
            for (Py_ssize_t i = 0; i < n_; ++i) {
                PyList_SET_ITEM(list.get(), i, items_[i]);
            }
            n_ = 0;
        }
        return list;
    }

  private:
    bool grow() {
        constexpr Py_ssize_t most = PY_SSIZE_T_MAX / 2 / static_cast<Py_ssize_t>(sizeof(PyObject*));
        if (capacity_ > most) {
            PyErr_NoMemory();
            return false;
        }
        const Py_ssize_t capacity = capacity_ * 2;
        auto* items = static_cast<PyObject**>(PyMem_Malloc(capacity * sizeof(PyObject*)));
        if (!items) {
            PyErr_NoMemory();
            return false;
        }
        std::memcpy(items, items_, n_ * sizeof(PyObject*));
        if (items_ != inline_) {
            PyMem_Free(items_);
        }
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    PyObject* inline_[8];
    PyObject** items_ = inline_;
    Py_ssize_t n_ = 0;
    Py_ssize_t capacity_ = 8;
};

// A mapping made before its first entry is read (its class is a global that a caller may have
// rebound, and calling it may run a caller's code).
class Entries {
  public:
    explicit Entries(PyObject* mapping) : mapping_(mapping) {}
    bool ok() const { return static_cast<bool>(mapping_); }
    PyObject* get() const { return mapping_.get(); }
    Ref finish() { return std::move(mapping_); }

  private:
    Ref mapping_;
};

bool list_token(DecodeCall& call, PyObject* x, int32_t f, Token& out) {
    Elements elements;
    return read_entries(
        x, f, elements, out,
        [&call, x](Elements& list, int32_t& pos, const ReaderFacts* facts, int b) {
            if (facts) {
                PyObject* value;
                if (const int quick = quick_scalar(call, x, pos, *facts, b, &value, &pos)) {
                    return quick > 0 && list.add(value);
                }
            }
            Token element;
            return read_element(call, x, pos, facts, b, element, &pos) &&
                   list.add(element.value.release());
        });
}

// OrderedDict(), and mapping[key] = value, through the class's own C functions when OrderedDict is
// collections.OrderedDict or dict itself: what the generic call and store do for those classes.
PyObject* new_mapping(DecodeCall& call) {
    // Before 3.12 the interpreter's call of collections.OrderedDict counts a level of the
    // recursion limit while it runs (dict's own call does not): without room for it, the call
    // below raises as it would.
    PyObject* cls = namespace_proof.now().ordered_dict;
    if (cls == reinterpret_cast<PyObject*>(&PyODict_Type) &&
        (entry_counts_level || recursion_remaining(call.thread()) > 0)) {
        return PyODict_New();
    }
    if (cls == reinterpret_cast<PyObject*>(&PyDict_Type)) {
        return PyDict_New();
    }
    Ref general(load_global(rt.id_OrderedDict));
    return general ? PyObject_CallNoArgs(general.get()) : nullptr;
}

int store(PyObject* mapping, PyObject* key, PyObject* value) {
    if (PyODict_CheckExact(mapping)) {
        return PyODict_SetItem(mapping, key, value);
    }
    if (PyDict_CheckExact(mapping)) {
        return PyDict_SetItem(mapping, key, value);
    }
    return PyObject_SetItem(mapping, key, value);
}

// The value and end offset of a token read inside a container.
bool take(Token& t, Ref* value, int32_t* next) {
    if (!next_offset(t, next)) {
        return false;
    }
    *value = std::move(t.value);
    return true;
}

// A key at f, read as byte strings are, whatever its first byte: by decode_string as the
// namespace holds it at this moment (facts: the reader table's, asked just now, or null), bypassing
// the table. *next is its end.
bool read_dict_key(DecodeCall& call, PyObject* x, int32_t f, const ReaderFacts* facts, Ref* key,
                   int32_t* next) {
    if (!facts) {
        facts = &reader_proof.now();
    }
    if (facts->decode_string_is_own) [[likely]] {
        // As read_proven: a byte string's read nests no further call.
        if (recursion_remaining(call.thread()) > 0) [[likely]] {
            // A canonical key is read as read_key reads it, without the Token between.
            if (PyBytes_CheckExact(x) && f >= 0 && f < PyBytes_GET_SIZE(x) &&
                PyBytes_GET_SIZE(x) <= std::numeric_limits<int32_t>::max()) [[likely]] {
                const char* data = PyBytes_AS_STRING(x);
                Scalar token;
                switch (canonical_string<Target::key>(call, data + f, data + PyBytes_GET_SIZE(x),
                                                      token)) {
                    case Read::done:
                        *key = Ref(token.value);
                        *next = static_cast<int32_t>(token.end - data);
                        return true;
                    case Read::general:
                        break;
                    case Read::failed:
                        add_traceback(Site::decode_string);
                        return false;
                }
            }
            Token t;
            return read_key(call, x, f, t) && take(t, key, next);
        }
        DirectCall direct(call.thread());
        Token t;
        return direct.ok() && read_key(call, x, f, t) && take(t, key, next);
    }
    Ref key_reader(load_function(Site::decode_string));
    Token t;
    return key_reader && call_reader(call, key_reader.get(), x, f, t) && take(t, key, next);
}

bool dict_token(DecodeCall& call, PyObject* x, int32_t f, Token& out) {
    Entries entries(new_mapping(call));
    const bool direct =
        PyBytes_CheckExact(x) && PyBytes_GET_SIZE(x) <= std::numeric_limits<int32_t>::max();
    return read_entries(
        x, f, entries, out,
        [&call, x, direct](Entries& mapping, int32_t& pos, const ReaderFacts* facts, int) {
            PyObject* dict = mapping.get();
            Ref key;
            if (!read_dict_key(call, x, pos, facts, &key, &pos)) {
                return false;
            }
            // Making the key may have run code of a caller's (a reader of its own, or a
            // collection): the value's reader is asked for afresh.
            facts = &reader_proof.now();
            int b = -1;
            if (direct && pos >= 0 && pos < PyBytes_GET_SIZE(x)) [[likely]] {
                b = static_cast<unsigned char>(PyBytes_AS_STRING(x)[pos]);
                PyObject* value;
                if (const int quick = quick_scalar(call, x, pos, *facts, b, &value, &pos)) {
                    if (quick < 0) {
                        return false;
                    }
                    const int stored = store(dict, key.get(), value);
                    Py_DECREF(value);
                    return stored == 0;
                }
            } else {
                facts = nullptr;
            }
            Token value;
            return read_element(call, x, pos, facts, b, value, &pos) &&
                   store(dict, key.get(), value.value.get()) == 0;
        });
}

}  // namespace

bool read_token(DecodeCall& call, PyObject* x, int32_t f, Token& out) {
    // While the namespace and a plain table are unchanged, the table's answer for each byte is
    // known: the module's own reader runs without the lookup, which would have run nothing of a
    // caller's. Any other answer is left to the lookup below.
    if (const ReaderFacts& facts = reader_proof.now(); facts.proven) {
        const int b = byte_at(x, f);
        if (b < 0) {
            return false;
        }
        if (facts.own[b] != Site::count_) {
            return read_own(call, facts.own[b], x, f, out);
        }
    }
    Ref table(load_global(rt.id_decode_func));
    if (!table) {
        return false;
    }
    const int b = byte_at(x, f);
    if (b < 0) {
        return false;
    }
    Ref key(PyLong_FromLong(b));
    Ref reader(key ? PyObject_GetItem(table.get(), key.get()) : nullptr);
    return reader && call_reader(call, reader.get(), x, f, out);
}

bool call_reader(DecodeCall& call, PyObject* reader, PyObject* x, int32_t f, Token& out) {
    // Another function of the module's is called as any other callable: its own binding
    // decides what it makes of (x, f).
    if (const Site own = own_function(reader); reads_a_token(own)) {
        return read_own(call, own, x, f, out);
    }
    Ref offset(PyLong_FromLong(f));
    Ref result(offset ? call_generic(reader, x, offset.get()) : nullptr);
    return result && unpack_pair(result.get(), out.value, out.end_object);
}

bool read_list(DecodeCall& call, PyObject* x, int32_t f, Token& out) {
    return traced<list_token, Site::decode_list>(call, x, f, out);
}

bool read_dict(DecodeCall& call, PyObject* x, int32_t f, Token& out) {
    return traced<dict_token, Site::decode_dict>(call, x, f, out);
}

}  // namespace vorlaken::decoder
