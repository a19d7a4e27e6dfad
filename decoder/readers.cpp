// The two scalar token readers: integers ("i", digits, "e") and byte strings (length, ":",
// bytes). The digits are converted as Python's int() converts bytes; the readers add only the
// rules against superfluous leading zeros, negative zero and negative lengths.
#include "../module/calls.hpp"
#include "../module/checked.hpp"
#include "../module/compiler.hpp"
#include "canonical.hpp"
#include "decoder.hpp"
#include "input.hpp"
#include "reading.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace vorlaken::decoder {

int byte_at_failed(PyObject* x, int64_t i) {
    Ref index(PyLong_FromLongLong(i));
    if (index) {
        Ref item(PyObject_GetItem(x, index.get()));
        if (item) {  // only reached if the fast path and Python disagree
            PyErr_SetString(PyExc_SystemError, "inconsistent byte access");
        }
    }
    return -1;
}

bool search_failed(PyObject* x, PyObject* marker, int64_t start) {
    Ref from(PyLong_FromLongLong(start));
    if (from) {
        Ref found(PyObject_CallMethodObjArgs(x, rt.id_index, marker, from.get(), nullptr));
        if (found) {
            PyErr_SetString(PyExc_SystemError, "inconsistent byte search");
        }
    }
    return false;
}

PyObject* result_pair(PyObject* value, PyObject* offset) {
    Ref v(value), o(offset);
    if (!v || !o) {
        return nullptr;
    }
    PyObject* pair = PyTuple_New(2);
    if (pair) {
        PyTuple_SET_ITEM(pair, 0, v.release());
        PyTuple_SET_ITEM(pair, 1, o.release());
    }
    return pair;
}

namespace {

// int(x[a:b]) as Python computes it, with 0 <= a, b <= len(x).
PyObject* int_of_slice(PyObject* x, Py_ssize_t a, Py_ssize_t b) {
    Ref digits(PyBytes_FromStringAndSize(PyBytes_AS_STRING(x) + a, b > a ? b - a : 0));
    return digits ? PyNumber_Long(digits.get()) : nullptr;
}

bool refuse() {
    raise_object(rt.ValueError);
    return false;
}

// The general steps of int_token, for every token that is not in canonical form.
VORLAKEN_NOINLINE bool int_token_general(PyObject* x, int32_t f, Token& out) {
    if (x == Py_None) {
        return search_failed(x, rt.b_e, 0);
    }
    const int64_t s = int64_t{f} + 1;  // wide, so that f at the top of the range cannot wrap
    const Py_ssize_t new_f = find_byte(x, 'e', s);
    if (new_f < 0) {
        return search_failed(x, rt.b_e, s);
    }
    Ref n(int_of_slice(x, clamp_offset(s, PyBytes_GET_SIZE(x)), new_f));
    if (!n) {
        return false;
    }
    const int b0 = byte_at(x, s);
    if (b0 < 0) {
        return false;
    }
    if (b0 == '-') {
        const int b1 = byte_at(x, s + 1);
        if (b1 < 0) {
            return false;
        }
        if (b1 == '0') {
            return refuse();
        }
    } else if (b0 == '0' && new_f != s + 1) {
        return refuse();
    }
    out.value = std::move(n);
    out.end = new_f + 1;
    return true;
}

// A canonical token as its reader in canonical.hpp read it: true with out set when it is read,
// false with *general set where the general steps must read it.
bool take_scalar(Read read, const Scalar& token, const char* data, Token& out, bool* general) {
    switch (read) {
        case Read::done:
            out.value = Ref(token.value);
            out.end = token.end - data;
            return true;
        case Read::general:
            *general = true;
            return false;
        case Read::failed:
            break;
    }
    *general = false;
    return false;
}

// The canonical form of most integers in real data is read here; anything else, refusals
// included, by the general steps.
bool int_token(DecodeCall&, PyObject* x, int32_t f, Token& out) {
    if (x != Py_None && f >= -1 && f < PyBytes_GET_SIZE(x)) [[likely]] {
        const char* data = PyBytes_AS_STRING(x);
        Scalar token;
        bool general = false;  // set by take_scalar; gcc cannot always see that
        if (take_scalar(canonical_int(data + f + 1, data + PyBytes_GET_SIZE(x), token), token, data,
                        out, &general)) {
            return true;
        }
        if (!general) {
            return false;
        }
    }
    return int_token_general(x, f, out);
}

// Whether an int is below zero; an int too large for 64 bits reports its sign as the overflow.
bool is_negative(PyObject* n) {
    int overflow;
    const long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
    return overflow < 0 || (overflow == 0 && v < 0);
}

// The declared length as a 64-bit value, or a pending error. A length whose sum with the value's
// start leaves the signed 64-bit range gets the interpreter's own OverflowError.
bool value_end(Py_ssize_t start, PyObject* n, int64_t* end) {
    int overflow;
    const long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
    if (!overflow && !add_overflows(int64_t{start}, int64_t{v}, end)) {
        return true;
    }
    if (PyErr_Occurred()) {
        return false;
    }
    Ref from(PyLong_FromSsize_t(start));
    Ref sum(from ? PyNumber_Add(from.get(), n) : nullptr);
    if (!sum) {
        return false;
    }
    *end = PyLong_AsSsize_t(sum.get());
    return !(*end == -1 && PyErr_Occurred());
}

// The general steps of string_token, for every token that is not in canonical form.
template <Target T>
VORLAKEN_NOINLINE bool string_token_general(DecodeCall& call, PyObject* x, int32_t f, Token& out) {
    if (x == Py_None) {
        return search_failed(x, rt.b_colon, f);
    }
    Py_ssize_t colon = find_byte(x, ':', f);
    if (colon < 0) {
        return search_failed(x, rt.b_colon, f);
    }
    const Py_ssize_t size = PyBytes_GET_SIZE(x);
    Ref n(int_of_slice(x, clamp_offset(f, size), colon));
    if (!n) {
        return false;
    }
    const int b0 = byte_at(x, f);
    if (b0 < 0) {
        return false;
    }
    if (b0 == '0' && colon != int64_t{f} + 1) {
        return refuse();
    }
    // A negative length would send the caller back before this token: a dictionary could then
    // read the same bytes for ever.
    if (is_negative(n.get())) {
        return refuse();
    }
    colon += 1;
    int64_t end;
    if (!value_end(colon, n.get(), &end)) {
        return false;
    }
    const Py_ssize_t stop = end < size ? static_cast<Py_ssize_t>(end) : size;
    const char* value = PyBytes_AS_STRING(x) + colon;
    out.value = Ref(T == Target::key ? call.key(value, stop - colon)
                                     : PyBytes_FromStringAndSize(value, stop - colon));
    out.end = end;
    return static_cast<bool>(out.value);
}

// The canonical form of most byte strings in real data is read here; anything else, refusals
// included, by the general steps.
template <Target T>
bool string_token(DecodeCall& call, PyObject* x, int32_t f, Token& out) {
    if (x != Py_None && f >= 0 && f < PyBytes_GET_SIZE(x)) [[likely]] {
        const char* data = PyBytes_AS_STRING(x);
        Scalar token;
        bool general = false;  // as above
        if (take_scalar(canonical_string<T>(call, data + f, data + PyBytes_GET_SIZE(x), token),
                        token, data, out, &general)) {
            return true;
        }
        if (!general) {
            return false;
        }
    }
    return string_token_general<T>(call, x, f, out);
}

}  // namespace

bool read_int(DecodeCall& call, PyObject* x, int32_t f, Token& out) {
    return traced<int_token, Site::decode_int>(call, x, f, out);
}

bool read_string(DecodeCall& call, PyObject* x, int32_t f, Token& out) {
    return traced<string_token<Target::value>, Site::decode_string>(call, x, f, out);
}

bool read_key(DecodeCall& call, PyObject* x, int32_t f, Token& out) {
    return traced<string_token<Target::key>, Site::decode_string>(call, x, f, out);
}

namespace {

uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t load4(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

DecodeCall::~DecodeCall() {
    for (uint64_t used = used_; used; used &= used - 1) {
        Py_DECREF(slot_[std::countr_zero(used)].key);
    }
}

PyObject* DecodeCall::shared(const char* data, Py_ssize_t n) {
    uint64_t head = 0, tail = 0;
    if (n >= 8) {
        head = load8(data);
        tail = load8(data + n - 8);
    } else if (n >= 4) {
        head = load4(data) | uint64_t{load4(data + n - 4)} << 32;
    } else if (n > 0) {
        const auto byte = [data](Py_ssize_t i) {
            return uint64_t{static_cast<unsigned char>(data[i])};
        };
        head = byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
    }
    const uint64_t h =
        ((head * 0x9E3779B97F4A7C15ull) ^ tail ^ static_cast<uint64_t>(n)) * 0xC2B2AE3D27D4EB4Full;
    const int i = static_cast<int>(h >> 58);
    const uint64_t bit = uint64_t{1} << i;
    Slot& slot = slot_[i];
    if (used_ & bit) {
        if (slot.n == n && slot.head == head && slot.tail == tail) {
            return Py_NewRef(slot.key);
        }
        Py_DECREF(slot.key);
        used_ &= ~bit;
    }
    PyObject* key = PyBytes_FromStringAndSize(data, n);
    if (key) {
        slot = {Py_NewRef(key), head, tail, n};
        used_ |= bit;
    }
    return key;
}

PyObject* token_pair(Token& t) {
    PyObject* end = t.end_object ? t.end_object.release() : PyLong_FromLongLong(t.end);
    return result_pair(t.value.release(), end);
}

namespace {

// A public reader: the body, then the pair; a failure to build the pair is the reader's own.
template <bool (*Read)(DecodeCall&, PyObject*, int32_t, Token&), Site S>
PyObject* public_reader(PyThreadState* ts, PyObject* x, int32_t f) {
    DecodeCall call(ts);
    Token t;
    if (!Read(call, x, f, t)) {
        return nullptr;
    }
    PyObject* pair = token_pair(t);
    if (!pair) {
        add_traceback(S);
    }
    return pair;
}

}  // namespace

PyObject* decode_int(PyThreadState* ts, PyObject* x, int32_t f) {
    return public_reader<read_int, Site::decode_int>(ts, x, f);
}

PyObject* decode_string(PyThreadState* ts, PyObject* x, int32_t f) {
    return public_reader<read_string, Site::decode_string>(ts, x, f);
}

PyObject* decode_list(PyThreadState* ts, PyObject* x, int32_t f) {
    return public_reader<read_list, Site::decode_list>(ts, x, f);
}

PyObject* decode_dict(PyThreadState* ts, PyObject* x, int32_t f) {
    return public_reader<read_dict, Site::decode_dict>(ts, x, f);
}

}  // namespace vorlaken::decoder
