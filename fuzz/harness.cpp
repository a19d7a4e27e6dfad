// libFuzzer driver shared by every target: it starts an interpreter with the module linked in
// as a built-in, imports the target's Python module and hands each input to its check().
// Whatever check() raises is a finding: the traceback is printed and the process aborts, so
// libFuzzer keeps the input.
//
// Leaks are looked for once, when the process ends, over everything its inputs left behind.
// libFuzzer's own check after each input (off in fuzz/run.sh) would scan the whole heap after
// nearly every input, because the interpreter's caches, free lists and pending garbage leave
// allocations in place that are not leaks; those scans took fifty times as long as the inputs
// themselves. A leaked object that the garbage collector does not track is unreachable memory at
// the end as much as right after its input, and one that repeats over the run leaves many.
#include <Python.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" PyObject* PyInit_vorlaken(void);

namespace {

PyObject* check_function = nullptr;

// VORLAKEN_FUZZ_SELF_TEST=leak makes the harness leak a new bytes object on every input that
// starts with 'd', as a module that forgot a reference would: the fuzz smoke runs that first,
// to show that the leak check still fails a run.
bool leak_on_purpose = false;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    if (PyErr_Occurred())
        PyErr_Print();
    std::abort();
}

void start_interpreter() {
    // The raw allocator lets AddressSanitizer see every object on its own, instead of inside
    // the interpreter's arenas, where overruns between objects would go unnoticed.
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
    if (PyStatus_Exception(Py_PreInitialize(&preconfig)))
        fail("pre-initialization failed");

    if (PyImport_AppendInittab("vorlaken", PyInit_vorlaken) != 0)
        fail("cannot add the module");

    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;
    config.site_import = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        fail("interpreter start-up failed");

    PyObject* path = PySys_GetObject("path");
    PyObject* dir = PyUnicode_FromString(FUZZ_TARGETS_DIR);
    if (path == nullptr || dir == nullptr || PyList_Insert(path, 0, dir) != 0)
        fail("sys.path");
    Py_DECREF(dir);

    PyObject* target = PyImport_ImportModule(FUZZ_TARGET);
    if (target == nullptr)
        fail("cannot import the target");
    check_function = PyObject_GetAttrString(target, "check");
    Py_DECREF(target);
    if (check_function == nullptr)
        fail("the target has no check()");
}

// Runs from exit(), which libFuzzer calls once its time or runs are used up, before
// LeakSanitizer's own check at exit: ending here keeps libFuzzer's handler of fatal errors from
// writing the last input as a crash, when no input is known.
void check_leaks_at_exit() {
    if (__lsan_do_recoverable_leak_check() != 0) {
        std::fprintf(stderr,
                     "fuzz harness: the inputs of this run leaked the memory above; "
                     "`bash fuzz/run.sh %s 0 -runs=0 -detect_leaks=1` checks the corpus one "
                     "input at a time and keeps the first that leaks\n",
                     FUZZ_NAME);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_interpreter();
    const char* self_test = std::getenv("VORLAKEN_FUZZ_SELF_TEST");
    leak_on_purpose = self_test != nullptr && std::strcmp(self_test, "leak") == 0;
    if (std::atexit(check_leaks_at_exit) != 0)
        fail("cannot register the leak check");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PyObject* input = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data),
                                                static_cast<Py_ssize_t>(size));
    if (input == nullptr)
        fail("cannot make the input");
    PyObject* result = PyObject_CallOneArg(check_function, input);
    Py_DECREF(input);
    if (result == nullptr)
        fail("check() failed");
    Py_DECREF(result);
    if (leak_on_purpose && size > 0 && data[0] == 'd')
        static_cast<void>(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data),
                                                    static_cast<Py_ssize_t>(size)));
    return 0;
}
