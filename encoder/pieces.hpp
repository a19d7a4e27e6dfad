// Where the writers put their pieces: a piece list, or the bytes that bencode's own piece list
// would join into, for as long as no code of a caller's can see that list.
#pragma once

#include "../module/compiler.hpp"
#include "../module/copy.hpp"
#include "../module/runtime.hpp"
#include "digits.hpp"

#include <cstdint>
#include <iterator>

namespace vorlaken::encoder {

// The piece list r of a writer. A list that a caller passed is written to as it is. The list that
// bencode makes for itself is seen by nobody until it is handed to a writer or dispatcher of a
// caller's, so until then its pieces are kept as the bytes that the final join would give: no
// piece object is made, and the join copies nothing. Beside the bytes it keeps what the real list
// will need, so that making it reads nothing but what was kept: a strong reference, in order, to
// each piece that is an object of its own (a byte string value or key is its own piece, the very
// object). Markers are the marker constants and digits new bytes objects, as the writers would
// have made them; a text's piece would be a new bytes object too, and is made from the kept
// bytes. Whatever code of a caller's does meanwhile (a finaliser, a collection at an allocation),
// list() gives the pieces that were written, as the writers would have appended them, and from
// there on the writers append to the list as usual. No caller can tell the two ways apart.
class Pieces {
  public:
    // The piece list a caller gave (anything at all, for encode; None too).
    Pieces(PyThreadState* ts, PyObject* list) noexcept : ts_(ts), list_(list), capacity_(0) {}
    // bencode's own piece list.
    struct Own {};
    Pieces(PyThreadState* ts, Own) noexcept : ts_(ts), own_(true) {}
    ~Pieces();
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    // The thread the encoding runs on, for the recursion accounting of direct calls.
    PyThreadState* ts() const { return ts_; }

    // True while the pieces are kept as bytes.
    bool kept() const { return own_ && !list_; }
    // The piece list itself, made now if it was kept; null with an exception set.
    PyObject* list();
    // Whether the piece list passes a writer's type test (exactly a list, or None).
    bool passes_type_test() const;
    bool is_none() const { return list_ == Py_None; }

    // The fast paths below need not ask kept(): the kept bytes have no room while a list is
    // written to.

    // "l", "d" or "e".
    bool marker(PyObject* marker) {
        if (size_ < capacity_) [[likely]] {
            data_[size_++] = PyBytes_AS_STRING(marker)[0];
            return true;
        }
        return marker_slow(marker);
    }
    bool int_token(long long value) {
        if (capacity_ - size_ >= 22) [[likely]] {
            char* out = data_ + size_;
            *out++ = 'i';
            uint64_t u = static_cast<uint64_t>(value);
            if (value < 0) {
                *out++ = '-';
                u = 0 - u;
            }
            out = digits::write(out, u, digits::length(u));
            *out++ = 'e';
            size_ = out - data_;
            return true;
        }
        return int_token_slow(value);
    }
    // The token of a number beyond 64 bits, whose n decimal digits (and sign) are at digits.
    bool int_token(const char* digits, Py_ssize_t n);
    // The pieces of a byte string: its length, ":" and its bytes, data and size. piece is the
    // object that is the last piece (an exact bytes object: the value itself), or null where that
    // piece is a new bytes object equal to data (the encoding of a text). A piece given is a
    // reference handed over, taken whatever the outcome; otherwise a reference is taken here.
    template <bool Given = false>
    VORLAKEN_ALWAYS_INLINE bool string_token(PyObject* piece, const char* data, Py_ssize_t size) {
        if (kept() && size < long_value && size <= capacity_ - size_ - 21 && held_.has_room())
            [[likely]] {
            char* out = digits::write(data_ + size_, static_cast<uint64_t>(size),
                                      digits::length(static_cast<uint64_t>(size)));
            *out++ = ':';
            copy_bytes(out, data, size);
            size_ = out + size - data_;
            held_.add(Given ? piece : Py_XNewRef(piece));
            return true;
        }
        return string_token_slow(Given ? Ref(piece) : Ref::borrow(piece), data, size);
    }

    // The pieces of a byte string whose value is no bytes object (a caller's bytes-like object).
    bool string_piece(PyObject* value, Py_ssize_t size);

    // b"".join(pieces): bencode's result.
    PyObject* join();

  private:
    // A byte string this long is not copied into the kept bytes but spliced into the result
    // when it is made, so that it is copied once: the kept bytes stay small, and growing them
    // copies little. (Kept, its bytes would be copied twice: into the kept bytes, then into the
    // result.)
    static constexpr Py_ssize_t long_value = 256;

    // The pieces of the kept byte strings, one slot per byte string in order: the piece object,
    // held, or null where the piece is made from the kept bytes. In blocks that never move, so
    // that growing copies nothing and the peak stays near what is held.
    class Held {
        static constexpr Py_ssize_t block_size = 1024;
        struct Block {
            Block* next;
            PyObject* slot[block_size];
        };

      public:
        Held() = default;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held();
        bool has_room() const { return next_ < end_; }
        // Keeps piece (a new reference handed over; null allowed). Only where has_room().
        void add(PyObject* piece) { *next_++ = piece; }
        bool grow();  // room for more; false with MemoryError set

        // The slots in order, from the first.
        class Cursor {
          public:
            explicit Cursor(const Held& held);
            // The next slot's piece (borrowed), or null; false after the last slot.
            bool next(PyObject** piece);

          private:
            const Held& held_;
            const Block* block_ = nullptr;
            PyObject* const* at_;
            PyObject* const* end_;
        };

      private:
        PyObject* inline_[32];
        Block* blocks_ = nullptr;  // the first block after inline_
        Block* last_ = nullptr;
        PyObject** next_ = inline_;
        PyObject** end_ = inline_ + std::size(inline_);
    };

    // A long byte string left out of the kept bytes: where its bytes belong, and the piece,
    // which the slots hold.
    struct Spliced {
        Py_ssize_t at;
        PyObject* piece;
    };

    bool marker_slow(PyObject* marker);
    bool int_token_slow(long long value);
    bool string_token_slow(Ref piece, const char* data, Py_ssize_t size);
    bool reserve(Py_ssize_t more);
    void release_heap();
    bool extend3(PyObject* a, PyObject* b, PyObject* c);
    bool materialise();

    PyThreadState* ts_;
    PyObject* list_ = nullptr;  // borrowed from the caller, or owned (made by list())
    bool own_ = false;
    // The kept bytes: first in inline_, then in memory of their own (see reserve), from which
    // join copies them into the result.
    char inline_[256];
    char* heap_ = nullptr;
    char* data_ = inline_;
    Py_ssize_t size_ = 0;
    Py_ssize_t capacity_ = sizeof inline_;  // 0 while a list is written to
    Held held_;
    // The long values left out of the kept bytes, in order.
    Spliced* spliced_ = nullptr;
    Py_ssize_t n_spliced_ = 0;
    Py_ssize_t spliced_capacity_ = 0;
    Py_ssize_t spliced_size_ = 0;  // their bytes in all
};

// AttributeError "'NoneType' object has no attribute '<name>'", for a piece list that is None.
void no_piece_list(const char* method);

// A writer's result: None, or null after adding the writer's traceback entry.
inline PyObject* done(bool ok, Site site) {
    if (!ok) {
        add_traceback(site);
        return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace vorlaken::encoder
