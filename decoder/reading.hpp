// The readers as the decoder calls them internally: results come back as a value and an end
// offset instead of a new pair, so that reading a nested token allocates only its value.
#pragma once

#include "../module/proof.hpp"
#include "../module/runtime.hpp"

#include <cstdint>

namespace vorlaken::decoder {

// A reader's result. The module's own readers give their end offset as a number; a reader of a
// caller's gives it as whatever object it returned.
struct Token {
    Ref value;
    Ref end_object;  // set for a caller's reader
    int64_t end = 0;
};

// What one call of the decoder from Python keeps while it runs, on its stack, and hands down to
// every reader it runs itself. Nothing of it is found any other way (no thread-local or global
// pointer to it), so calls that do not nest on a thread (a reader that switches to another
// greenlet, which decodes in its turn) each find their own.
//
// Its thread state, fetched once at the call's entry: it is the same throughout the call, and the
// containers read at every level need it.
//
// Its keys: equal dictionary keys read within the call share one bytes object. Bytes are
// immutable and nothing promises distinct objects, and a shared key keeps its hash, so storing it
// in the next mapping costs no hashing.
class DecodeCall {
  public:
    explicit DecodeCall(PyThreadState* ts) noexcept : thread_(ts) {}
    ~DecodeCall();
    DecodeCall(const DecodeCall&) = delete;
    DecodeCall& operator=(const DecodeCall&) = delete;

    PyThreadState* thread() const { return thread_; }

    // A bytes object equal to the n bytes at data: one read before in this call, or a new one.
    PyObject* key(const char* data, Py_ssize_t n) {
        // A short message repeats few keys: sharing pays from the first few keys on. Keys of one
        // byte or none (DHT messages are made of them) are the interpreter's own shared objects.
        if (n <= 1 || n > longest || ++seen_ <= unshared) {
            return PyBytes_FromStringAndSize(data, n);
        }
        return shared(data, n);
    }

  private:
    PyObject* shared(const char* data, Py_ssize_t n);

    static constexpr int slots = 64;
    static constexpr Py_ssize_t longest = 16;  // longer keys are hashes and names, rarely repeated
    static constexpr int unshared = 8;
    struct Slot {
        PyObject* key;
        // Its bytes as two words that with its length tell it apart from any other key: the first
        // eight and the last eight, or for a shorter key, bytes of it that together cover it.
        uint64_t head, tail;
        Py_ssize_t n;
    };
    Slot slot_[slots];
    uint64_t used_ = 0;  // which slots hold a key
    int seen_ = 0;
    PyThreadState* const thread_;
};

// Whether site is one of the four readers of a token, which the decoder runs directly.
constexpr bool reads_a_token(Site site) {
    switch (site) {
        case Site::decode_int:
        case Site::decode_string:
        case Site::decode_list:
        case Site::decode_dict:
            return true;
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
            return false;
    }
    return false;
}

// The four readers' bodies. Each adds its traceback entry when it fails.
bool read_int(DecodeCall& call, PyObject* x, int32_t f, Token& out);
bool read_string(DecodeCall& call, PyObject* x, int32_t f, Token& out);
bool read_list(DecodeCall& call, PyObject* x, int32_t f, Token& out);
bool read_dict(DecodeCall& call, PyObject* x, int32_t f, Token& out);

// decode_string's body for a dictionary key, sharing equal keys.
bool read_key(DecodeCall& call, PyObject* x, int32_t f, Token& out);

// What the namespace and the reader table hold for the readers' everyday work.
struct ReaderFacts {
    bool proven;  // decode_func is a plain dict: looking it up and in it cannot fail
    // For each first byte, the module's own reader that the table holds for it, or Site::count_
    // where a lookup must decide (no entry, or a caller's reader).
    Site own[256];
    int end_char;  // as NamespaceFacts has it
    bool decode_string_is_own;

    static constexpr ReaderFacts unproven() {
        ReaderFacts facts{};
        for (Site& site : facts.own) {
            site = Site::count_;
        }
        facts.proven = false;
        facts.end_char = -1;
        facts.decode_string_is_own = false;
        return facts;
    }
};

bool read_reader_facts(ReaderFacts& facts, Stamps& stamps);

// The facts as they stand now (see Proof): asked at each loop test, key and element.
extern Proof<ReaderFacts, read_reader_facts> reader_proof;

// A reader's body with the reader's traceback entry added when it fails.
template <bool (*Body)(DecodeCall&, PyObject*, int32_t, Token&), Site S>
bool traced(DecodeCall& call, PyObject* x, int32_t f, Token& out) {
    if (!Body(call, x, f, out)) {
        add_traceback(S);
        return false;
    }
    return true;
}

// reader(x, f) for any reader; the module's own readers are run without the call machinery.
bool call_reader(DecodeCall& call, PyObject* reader, PyObject* x, int32_t f, Token& out);

// The token at f read by the reader that decode_func, read now, gives for its first byte. The end
// offset is left as the reader gave it.
bool read_token(DecodeCall& call, PyObject* x, int32_t f, Token& out);

// A new decode result pair made from a token; null with an exception set.
PyObject* token_pair(Token& t);

}  // namespace vorlaken::decoder
