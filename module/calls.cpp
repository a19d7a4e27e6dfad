#include "calls.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // no min and max macros to break std::min
#endif
#include <windows.h>
#elif defined(__APPLE__)
#include <pthread.h>
#include <sys/resource.h>
#elif defined(__linux__) || defined(__FreeBSD__)
#include <pthread.h>
#if defined(__FreeBSD__)
#include <pthread_np.h>
#endif
#endif

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vorlaken {

VORLAKEN_INITIAL_EXEC constinit thread_local uintptr_t stack_floor = UINTPTR_MAX;

namespace {

VORLAKEN_INITIAL_EXEC constinit thread_local bool stack_known = false;

// The lowest address of the calling thread's stack and the stack's size, each platform's own
// way; false where the platform has no way, or it fails.
bool thread_stack(uintptr_t* low, size_t* size) {
#if defined(__linux__) || defined(__FreeBSD__)
    // glibc and musl take the main thread's bounds from its mapping and the stack's resource
    // limit, another thread's from its attributes; FreeBSD's pthread_attr_get_np is the same call.
    pthread_attr_t attr;
#if defined(__linux__)
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return false;
    }
#else
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    if (pthread_attr_get_np(pthread_self(), &attr) != 0) {
        pthread_attr_destroy(&attr);
        return false;
    }
#endif
    void* base = nullptr;
    const bool found = pthread_attr_getstack(&attr, &base, size) == 0;
    pthread_attr_destroy(&attr);
    *low = reinterpret_cast<uintptr_t>(base);
    return found;
#elif defined(__APPLE__)
    // macOS gives the top of the stack (it grows down) and its size. For the main thread the
    // size it reports has been wrong on some releases; that stack cannot outgrow its resource
    // limit, so the smaller of the two is taken.
    const pthread_t self = pthread_self();
    const uintptr_t top = reinterpret_cast<uintptr_t>(pthread_get_stackaddr_np(self));
    size_t n = pthread_get_stacksize_np(self);
    struct rlimit limit;
    if (pthread_main_np() && getrlimit(RLIMIT_STACK, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < n) {
        n = static_cast<size_t>(limit.rlim_cur);
    }
    *low = top - n;
    *size = n;
    return true;
#elif defined(_WIN32)
    // The whole reservation, guard pages included (Windows 8 on, as the interpreter requires).
    ULONG_PTR lowest = 0, highest = 0;
    GetCurrentThreadStackLimits(&lowest, &highest);
    *low = lowest;
    *size = highest - lowest;
    return true;
#else
    // No known way: the recursion limit alone bounds the nesting.
    (void)low;
    (void)size;
    return false;
#endif
}

void find_stack_floor() {
    stack_known = true;
    stack_floor = 0;
    uintptr_t low = 0;
    size_t size = 0;
    if (thread_stack(&low, &size) && size > 0) {
        // Room left for one more level of nesting, including a Python reader or writer between
        // two checks, and for raising and reporting the error.
        const size_t margin = size / 4 < 128 * 1024 ? size / 4 : 128 * 1024;
        stack_floor = low + margin;
    }
}

void need_more_than(Py_ssize_t n) {
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", n, n == 1 ? "" : "s");
}

void too_many() {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)",
                 static_cast<Py_ssize_t>(2));
}

}  // namespace

bool stack_exhausted() {
    if (!stack_known) {
        find_stack_floor();
#ifdef VORLAKEN_FRAME_ADDRESS
        if (reinterpret_cast<uintptr_t>(VORLAKEN_FRAME_ADDRESS()) >= stack_floor) {
            return false;
        }
#endif
    }
    PyErr_SetString(PyExc_RecursionError,
                    "maximum recursion depth exceeded while calling a Python object");
    return true;
}

PyObject* call_generic(PyObject* callable, PyObject* a, PyObject* b) {
    if (!stack_ok()) {
        return nullptr;
    }
    PyObject* args[] = {a, b};
    return PyObject_Vectorcall(callable, args, 2, nullptr);
}

bool unpack_pair(PyObject* obj, Ref& first, Ref& second) {
    if (PyTuple_CheckExact(obj) || PyList_CheckExact(obj)) {
        const Py_ssize_t n = Py_SIZE(obj);
        if (n == 2) {
            PyObject** items =
                PyTuple_CheckExact(obj) ? &PyTuple_GET_ITEM(obj, 0) : &PyList_GET_ITEM(obj, 0);
            first = Ref::borrow(items[0]);
            second = Ref::borrow(items[1]);
            return true;
        }
        n > 2 ? too_many() : need_more_than(n);
        return false;
    }
    Ref it(PyObject_GetIter(obj));
    if (!it) {
        return false;
    }
    Ref got[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
        got[i] = Ref(PyIter_Next(it.get()));
        if (!got[i]) {
            if (!PyErr_Occurred()) {
                need_more_than(i);
            }
            return false;
        }
    }
    Ref extra(PyIter_Next(it.get()));
    if (extra) {
        too_many();
        return false;
    }
    if (PyErr_Occurred()) {
        return false;
    }
    first = std::move(got[0]);
    second = std::move(got[1]);
    return true;
}

void raise_object(PyObject* obj) {
    if (PyExceptionClass_Check(obj)) {
        Ref instance(PyObject_CallNoArgs(obj));
        if (!instance) {
            return;
        }
        if (!PyExceptionInstance_Check(instance.get())) {
            PyErr_Format(PyExc_TypeError,
                         "calling %R should have returned an instance of BaseException, not %R",
                         obj, Py_TYPE(instance.get()));
            return;
        }
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
        return;
    }
    if (PyExceptionInstance_Check(obj)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(obj)), obj);
        return;
    }
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
}

}  // namespace vorlaken
