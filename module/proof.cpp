#include "proof.hpp"

#include "functions.hpp"

#include <cstring>

namespace vorlaken {

#if PY_VERSION_HEX >= 0x030C0000
std::atomic<uint64_t> watched_changes{0};
std::atomic<int> dict_watcher{-1};
std::atomic<bool> other_interpreters{false};

namespace {

int count_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    watched_changes.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// A change that another interpreter makes to a dictionary of this one reaches no watcher of the
// module's (watchers are the interpreter's own), so once another interpreter may reach the
// module's dictionaries, the module stops proving anything: every stamp goes stale, and none is
// taken again. Another interpreter reaches them only by importing the module (it then gets the
// interpreter's copy of the namespace), and an import raises an audit event in the importing
// interpreter, which a C audit hook hears whatever interpreter it comes from. The hook takes any
// event of another interpreter's as the sign.
constexpr const char* hook_probe = "vorlaken.watch";
std::atomic<uint64_t> probes_heard{0};

int notice_interpreters(const char* event, PyObject*, void*) {
    if (PyInterpreterState_Get() != rt.interp) {
        other_interpreters.store(true);
        watched_changes.fetch_add(1);
    } else if (std::strcmp(event, hook_probe) == 0) {
        probes_heard.fetch_add(1);
    }
    return 0;
}

}  // namespace

void start_watching() {
    // An audit hook of the caller's may refuse the module's, quietly or not; the module then
    // cannot know when another interpreter reaches it, and proves nothing.
    if (PySys_AddAuditHook(notice_interpreters, nullptr) < 0) {
        PyErr_Clear();
        return;
    }
    const uint64_t before = probes_heard.load();
    if (PySys_Audit(hook_probe, nullptr) < 0) {
        PyErr_Clear();
    }
    if (probes_heard.load() != before + 1) {
        return;
    }
    const int watcher = PyDict_AddWatcher(count_change);
    if (watcher < 0) {
        PyErr_Clear();
        return;
    }
    dict_watcher.store(watcher);
}
#else
void start_watching() {}
#endif

bool Stamps::take(PyObject* table) {
    ns_ = never;
#if PY_VERSION_HEX < 0x030C0000
    ns_dict_ = table_ = rt.ns;
    table_stamp_ = never;
#endif
    uint64_t ns_stamp, table_stamp = 0;
    if (!take_stamp(rt.ns, &ns_stamp) || (table && !take_stamp(table, &table_stamp))) {
        return false;
    }
    ns_ = ns_stamp;
#if PY_VERSION_HEX < 0x030C0000
    table_ = table ? table : rt.ns;
    table_stamp_ = table ? table_stamp : ns_stamp;
#endif
    return true;
}

namespace {

bool is_own(PyObject* value, Site fn) {
    return value && own_function(value) == fn;
}

}  // namespace

bool read_namespace(NamespaceFacts& facts, Stamps& stamps) {
    if (!PyDict_CheckExact(rt.ns) || !stamps.take(nullptr)) {
        return false;
    }
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(rt.ns, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) {
            return false;
        }
    }
    const auto get = [](PyObject* name) { return PyDict_GetItem(rt.ns, name); };
    const auto own = [&get](Site fn) { return is_own(get(rt.function_name[int(fn)]), fn); };
    facts.encode_is_own = own(Site::encode);
    facts.encode_int_is_own = own(Site::encode_int);
    facts.decode_string_is_own = own(Site::decode_string);
    facts.end_char = -1;
    if (PyObject* end = get(rt.id_END_CHAR); end && PyLong_CheckExact(end)) {
        int overflow;
        const long v = PyLong_AsLongAndOverflow(end, &overflow);
        facts.end_char = overflow || v < 0 || v > 255 ? 256 : static_cast<int>(v);
    }
    facts.ordered_dict = get(rt.id_OrderedDict);
    facts.decode_func = get(rt.id_decode_func);
    facts.encode_func = get(rt.id_encode_func);
    return true;
}

Proof<NamespaceFacts, read_namespace> namespace_proof;

}  // namespace vorlaken
