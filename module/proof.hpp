// What the namespace and the two tables were found to hold, kept so that the functions' everyday
// work needs no lookups, and the one check that says whether it still holds.
//
// A shortcut acts on a proof only at the moment it has confirmed it: each use asks now() and
// uses the answer at once, before any other operation. Nothing may keep the pointer it returns
// across anything else the module does (an allocation, a release, a call): caller code can run
// at any of those, and may change what the proof covers.
#pragma once

#include "compat.hpp"
#include "compiler.hpp"
#include "runtime.hpp"

#include <cstdint>

namespace vorlaken {

// The stamps of the dictionaries a proof was read from: the namespace, and the table the proof
// is about, if any. holds() is the one check behind every shortcut, and it is exact: a stamp
// changes with every change made to its dictionary, by whatever code and however it came to run
// (see compat.hpp). A table's stamp is read only while the namespace's holds, for while the
// namespace is unchanged it still holds the table, which therefore still exists.
class Stamps {
#if PY_VERSION_HEX < 0x030C0000
    // What unset stamps read, a dictionary whose tag is none they hold.
    static inline PyDictObject no_dict{};
#endif

  public:
    bool holds() const {
#if PY_VERSION_HEX >= 0x030C0000
        return dict_changes() == ns_;  // one count covers both dictionaries
#else
        return unchanged(ns_dict_, ns_) && unchanged(table_, table_stamp_);
#endif
    }
    // Stamps the namespace and, unless it is null, table, which the namespace holds now. False
    // where no stamp can be had: the stamps then never hold.
    bool take(PyObject* table);
    // Stamps table, which the namespace holds now, where it is exactly a dict; anything else
    // proves nothing, for as long as the namespace's stamp holds: false either way.
    bool take_dict(PyObject* table) {
        if (!table || !PyDict_CheckExact(table)) {
            take(nullptr);
            return false;
        }
        return take(table);
    }

  private:
    uint64_t ns_ = never;
#if PY_VERSION_HEX < 0x030C0000
    // (The dictionary's own object header, not a cast: so the proofs are constant-initialised,
    // not built by code at load time that copies them in from a template.)
    PyObject* ns_dict_ = &no_dict.ob_base;  // the namespace, which the module holds
    PyObject* table_ = &no_dict.ob_base;    // the namespace again for no table
    uint64_t table_stamp_ = never;
#endif
};

// Facts read from the namespace and one table, with their stamps. Read is the reader of the
// facts: it takes the stamps first and then reads what they cover, running no code of a caller's
// (every lookup it makes is in a dictionary whose keys are of exact built-in types), and says
// whether the facts are proven (false: a table or namespace of a kind no proof can be read from;
// the stamps then say for how long that answer stands). Facts::unproven() are facts that prove
// nothing: every shortcut that reads them takes its general path.
template <class Facts, bool (*Read)(Facts&, Stamps&)>
class Proof {
  public:
    // The facts as they stand now, read again if what they were read from has changed. Use the
    // answer at once; ask again for the next use.
    const Facts& now() {
        if (stamps_.holds()) [[likely]] {
            return *current_;
        }
        return reread();
    }

  private:
    VORLAKEN_NOINLINE const Facts& reread() {
        current_ = rt.started && Read(facts_, stamps_) ? &facts_ : &unproven_;
        return *current_;
    }

    Stamps stamps_;
    Facts facts_ = Facts::unproven();
    const Facts unproven_ = Facts::unproven();
    const Facts* current_ = &unproven_;
};

// What the namespace holds now, for the names the functions read at every element. Borrowed
// objects are held by the namespace, for as long as its stamp holds.
struct NamespaceFacts {
    bool encode_is_own;  // the global is the module's own function
    bool encode_int_is_own;
    bool decode_string_is_own;
    int end_char;  // END_CHAR as a byte value when it is an exact int; 256 when it is an int no
                   // byte equals; -1 when it is anything else
    PyObject* ordered_dict;  // null where the namespace has no such name
    PyObject* decode_func;
    PyObject* encode_func;

    static constexpr NamespaceFacts unproven() {
        return {false, false, false, -1, nullptr, nullptr, nullptr};
    }
};

// Reads the facts of a namespace whose keys are all exact str: looking a name up in it compares
// str objects only.
bool read_namespace(NamespaceFacts& facts, Stamps& stamps);

extern Proof<NamespaceFacts, read_namespace> namespace_proof;

// At start-up: begins to watch for changes where watching is how they are seen. Without the means
// to see every change (no watcher to spare, another interpreter in the process), nothing is ever
// proven and every function takes its general path.
void start_watching();

}  // namespace vorlaken
