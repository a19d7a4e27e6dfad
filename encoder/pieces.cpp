#include "pieces.hpp"

#include "../module/binding.hpp"
#include "../module/checked.hpp"
#include "writing.hpp"

#include <cstring>
#include <new>

namespace vorlaken::encoder {

namespace {

// The decimal digits of v, written so that they end at end; returns where they start.
char* decimal(long long v, char* end) {
    char* p = end;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : v;
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) {
        *--p = '-';
    }
    return p;
}

// str(v).encode(), a new digits piece.
PyObject* digits_piece(long long v) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* start = decimal(v, end);
    return PyBytes_FromStringAndSize(start, end - start);
}

}  // namespace

namespace {

void release(PyObject** slot, PyObject** end) {
    for (; slot < end; ++slot) {
        Py_XDECREF(*slot);
    }
}

}  // namespace

Pieces::Held::~Held() {
    release(inline_, blocks_ ? std::end(inline_) : next_);
    while (blocks_) {
        Block* next = blocks_->next;
        release(blocks_->slot, blocks_ == last_ ? next_ : std::end(blocks_->slot));
        PyMem_Free(blocks_);
        blocks_ = next;
    }
}

bool Pieces::Held::grow() {
    auto* block = static_cast<Block*>(PyMem_Malloc(sizeof(Block)));
    if (!block) {
        PyErr_NoMemory();
        return false;
    }
    block->next = nullptr;
    (last_ ? last_->next : blocks_) = block;
    last_ = block;
    next_ = block->slot;
    end_ = block->slot + block_size;
    return true;
}

Pieces::Held::Cursor::Cursor(const Held& held)
    : held_(held), at_(held.inline_), end_(held.blocks_ ? std::end(held.inline_) : held.next_) {}

bool Pieces::Held::Cursor::next(PyObject** piece) {
    while (at_ == end_) {
        block_ = block_ ? block_->next : held_.blocks_;
        if (!block_) {
            return false;
        }
        at_ = block_->slot;
        end_ = block_ == held_.last_ ? held_.next_ : block_->slot + block_size;
    }
    *piece = *at_++;
    return true;
}

Pieces::~Pieces() {
    if (own_) {
        Py_XDECREF(list_);
    }
    release_heap();
    PyMem_Free(spliced_);  // its pieces are the slots' to release
}

bool Pieces::passes_type_test() const {
    return kept() || check_exact(list_, &PyList_Type, "r");
}

PyObject* Pieces::list() {
    if (kept() && !materialise()) {
        return nullptr;
    }
    return list_;
}

namespace {

// The memory that the kept bytes of an earlier bencode outgrew into, for the next one to grow
// into. Memory that every call took afresh and gave back, growing it step by step on the way,
// moved about the allocator's heap from one call to the next, so that one size of output
// in three or so met fresh pages at each call, and page faults made encoding it several times
// slower than its neighbours. Up to spare_most bytes are kept; the calls of all threads share it
// under the interpreter's lock, each taking it whole while it runs.
char* spare = nullptr;
Py_ssize_t spare_capacity = 0;
constexpr Py_ssize_t spare_most = Py_ssize_t{4} << 20;

}  // namespace

bool Pieces::reserve(Py_ssize_t more) {
    Py_ssize_t want;
    if (add_overflows(size_, more, &want)) {
        PyErr_NoMemory();
        return false;
    }
    if (want <= capacity_) {
        return true;
    }
    // Half as much again.
    const Py_ssize_t grown = capacity_ + capacity_ / 2;
    const Py_ssize_t capacity = want > grown ? want : grown;
    if (heap_) {
        auto* memory = static_cast<char*>(PyMem_Realloc(heap_, static_cast<size_t>(capacity)));
        if (!memory) {
            PyErr_NoMemory();  // the kept bytes are still where they were
            return false;
        }
        heap_ = data_ = memory;
        capacity_ = capacity;
        return true;
    }
    char* memory = spare;
    Py_ssize_t have = spare_capacity;
    spare = nullptr;
    spare_capacity = 0;
    if (have < capacity) {
        auto* more_memory =
            static_cast<char*>(PyMem_Realloc(memory, static_cast<size_t>(capacity)));
        if (!more_memory) {
            PyMem_Free(memory);
            PyErr_NoMemory();
            return false;
        }
        memory = more_memory;
        have = capacity;
    }
    copy_bytes(memory, inline_, size_);
    heap_ = data_ = memory;
    capacity_ = have;
    return true;
}

// Back to inline_, keeping the memory for the next call when it is the largest not too large.
void Pieces::release_heap() {
    if (heap_) {
        if (capacity_ <= spare_most && capacity_ > spare_capacity) {
            PyMem_Free(spare);
            spare = heap_;
            spare_capacity = capacity_;
        } else {
            PyMem_Free(heap_);
        }
        heap_ = nullptr;
    }
    data_ = inline_;
    size_ = 0;
    capacity_ = sizeof inline_;
}

bool Pieces::extend3(PyObject* a, PyObject* b, PyObject* c) {
    const Py_ssize_t n = PyList_GET_SIZE(list_);
    if (PyList_Append(list_, a) == 0 && PyList_Append(list_, b) == 0 &&
        PyList_Append(list_, c) == 0) {
        return true;
    }
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyList_SetSlice(list_, n, PY_SSIZE_T_MAX, nullptr);
    PyErr_Restore(type, value, tb);
    return false;
}

bool Pieces::marker_slow(PyObject* marker) {
    if (!kept()) {
        return PyList_Append(list_, marker) == 0;
    }
    if (!reserve(1)) {
        return false;
    }
    data_[size_++] = PyBytes_AS_STRING(marker)[0];
    return true;
}

bool Pieces::int_token_slow(long long value) {
    if (!kept()) {
        Ref digits(digits_piece(value));
        return digits && extend3(rt.b_i, digits.get(), rt.b_e);
    }
    return reserve(22) && int_token(value);
}

bool Pieces::int_token(const char* digits, Py_ssize_t n) {
    if (!kept()) {
        Ref piece(PyBytes_FromStringAndSize(digits, n));
        return piece && extend3(rt.b_i, piece.get(), rt.b_e);
    }
    if (!reserve(n + 2)) {
        return false;
    }
    data_[size_] = 'i';
    copy_bytes(data_ + size_ + 1, digits, n);
    data_[size_ + 1 + n] = 'e';
    size_ += n + 2;
    return true;
}

bool Pieces::string_piece(PyObject* value, Py_ssize_t size) {
    // Only a list holds a piece that is no bytes object.
    if (!list()) {
        return false;
    }
    Ref digits(digits_piece(size));
    return digits && extend3(digits.get(), rt.b_colon, value);
}

bool Pieces::string_token_slow(Ref piece, const char* data, Py_ssize_t size) {
    if (!kept()) {
        Ref digits(digits_piece(size));
        return digits && extend3(digits.get(), rt.b_colon, piece.get());
    }
    if (!held_.has_room() && !held_.grow()) {
        return false;
    }
    if (size < long_value || !piece) {
        if (!reserve(21 + size)) {
            return false;
        }
        char* out = digits::write(data_ + size_, static_cast<uint64_t>(size),
                                  digits::length(static_cast<uint64_t>(size)));
        *out++ = ':';
        copy_bytes(out, data, size);
        size_ = out + size - data_;
        held_.add(piece.release());
        return true;
    }
    if (n_spliced_ == spliced_capacity_) {
        const Py_ssize_t capacity = spliced_capacity_ ? 2 * spliced_capacity_ : 8;
        void* grown = PyMem_Realloc(spliced_, capacity * sizeof(Spliced));
        if (!grown) {  // the table is as it was
            PyErr_NoMemory();
            return false;
        }
        spliced_ = static_cast<Spliced*>(grown);
        spliced_capacity_ = capacity;
    }
    if (!reserve(21)) {
        return false;
    }
    char* out = digits::write(data_ + size_, static_cast<uint64_t>(size),
                              digits::length(static_cast<uint64_t>(size)));
    *out++ = ':';
    size_ = out - data_;
    spliced_[n_spliced_++] = {size_, piece.get()};
    spliced_size_ += size;
    held_.add(piece.release());
    return true;
}

namespace {

// b"".join(r). Pieces that are all exact bytes are copied straight into the result; anything
// else goes to the interpreter's join, which also gives its errors.
PyObject* join_list(PyObject* r) {
    const Py_ssize_t n = PyList_GET_SIZE(r);
    Py_ssize_t total = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* piece = PyList_GET_ITEM(r, i);
        if (!PyBytes_CheckExact(piece) || add_overflows(total, PyBytes_GET_SIZE(piece), &total)) {
            return bytes_join(rt.b_empty, r);
        }
    }
    if (n == 1) {  // the interpreter's join hands back a lone piece itself
        return Py_NewRef(PyList_GET_ITEM(r, 0));
    }
    PyObject* joined = PyBytes_FromStringAndSize(nullptr, total);
    if (!joined) {
        return nullptr;
    }
    char* out = PyBytes_AS_STRING(joined);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* piece = PyList_GET_ITEM(r, i);
        copy_bytes(out, PyBytes_AS_STRING(piece), PyBytes_GET_SIZE(piece));
        out += PyBytes_GET_SIZE(piece);
    }
    return joined;
}

}  // namespace

PyObject* Pieces::join() {
    if (!kept()) {
        return join_list(list_);
    }
    PyObject* joined = PyBytes_FromStringAndSize(nullptr, size_ + spliced_size_);
    if (!joined) {
        return nullptr;
    }
    // The kept bytes with each long value in its place.
    char* out = PyBytes_AS_STRING(joined);
    Py_ssize_t from = 0;
    for (Py_ssize_t i = 0; i < n_spliced_; ++i) {
        copy_bytes(out, data_ + from, spliced_[i].at - from);
        out += spliced_[i].at - from;
        from = spliced_[i].at;
        const Py_ssize_t n = PyBytes_GET_SIZE(spliced_[i].piece);
        copy_bytes(out, PyBytes_AS_STRING(spliced_[i].piece), n);
        out += n;
    }
    copy_bytes(out, data_ + from, size_ - from);
    return joined;
}

namespace {

bool append(PyObject* list, PyObject* piece) {
    return piece && PyList_Append(list, piece) == 0;
}

bool inconsistent() {
    PyErr_SetString(PyExc_SystemError, "vorlaken: kept pieces are not bencode");
    return false;
}

}  // namespace

// Turns the kept bytes back into the pieces that the writers would have appended, from what was
// kept alone: a marker is the marker constant, digits are new bytes objects, and a byte string's
// piece is the object its slot holds, or a new bytes object made from the kept bytes. Nothing of
// the value is read, so whatever code of a caller's runs meanwhile (a collection at the first
// allocation may run finalisers) cannot change what the list holds.
bool Pieces::materialise() {
    Ref list(PyList_New(0));
    if (!list) {
        return false;
    }
    Held::Cursor slots(held_);
    Py_ssize_t next_spliced = 0;
    const char* p = data_;
    const char* const end = data_ + size_;
    while (p < end) {
        if (*p == 'l' || *p == 'd' || *p == 'e') {
            if (!append(list.get(), *p == 'l' ? rt.b_l : *p == 'd' ? rt.b_d : rt.b_e)) {
                return false;
            }
            ++p;
            continue;
        }
        if (*p == 'i') {
            const char* stop = static_cast<const char*>(std::memchr(p, 'e', end - p));
            if (!stop) {
                return inconsistent();
            }
            Ref digits(PyBytes_FromStringAndSize(p + 1, stop - p - 1));
            if (!append(list.get(), rt.b_i) || !append(list.get(), digits.get()) ||
                !append(list.get(), rt.b_e)) {
                return false;
            }
            p = stop + 1;
            continue;
        }
        const char* colon = static_cast<const char*>(std::memchr(p, ':', end - p));
        PyObject* held;
        if (!colon || !slots.next(&held)) {
            return inconsistent();
        }
        Py_ssize_t n = 0;
        for (const char* q = p; q < colon; ++q) {
            n = n * 10 + (*q - '0');
        }
        Ref digits(PyBytes_FromStringAndSize(p, colon - p));
        p = colon + 1;
        const bool spliced = next_spliced < n_spliced_ && spliced_[next_spliced].at == p - data_;
        if (spliced) {
            ++next_spliced;
        } else {
            p += n;
        }
        Ref piece(held ? Py_NewRef(held) : PyBytes_FromStringAndSize(p - n, n));
        if (!append(list.get(), digits.get()) || !append(list.get(), rt.b_colon) ||
            !append(list.get(), piece.get())) {
            return false;
        }
    }
    if (PyObject * left; slots.next(&left)) {
        return inconsistent();
    }
    list_ = list.release();
    release_heap();
    capacity_ = 0;  // the fast writers' checks of room send a written-to list to the slow path
    return true;
}

}  // namespace vorlaken::encoder
