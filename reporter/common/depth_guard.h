// How deep native code may nest: the one guard of every walk over a tree or a
// value (the document writers and readers, the tree copy, the roll-up, the
// legacy export's handlers and its escaping), so that any depth ends in
// RecursionError, never a crash.
//
// A level is counted against the interpreter's own recursion count, as the
// interpreter counts its C levels (against the recursion limit up to 3.11, a
// fixed C limit from 3.12 on), and the thread's C stack is checked as well: a
// raised recursion limit, a C limit larger than the stack holds (3.13) or a
// small thread stack would otherwise let the walk run off the stack's end.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace orvex {

namespace nb = nanobind;

// Room kept free below the deepest level for what may run there: a value's
// repr or property, the interpreter's own calls, a sanitizer's larger frames.
inline constexpr std::uintptr_t stack_headroom = 256 * 1024;

// The lowest address of this thread's C stack a walk may reach, or 0 when the
// stack's extent cannot be told (then only the interpreter's count applies).
[[gnu::cold]] inline std::uintptr_t find_stack_floor() noexcept {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    void *low = nullptr;
    std::size_t size = 0;
    int failed = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    if (failed || size <= 2 * stack_headroom)
        return 0;
    return reinterpret_cast<std::uintptr_t>(low) + stack_headroom;
}

// The floor of the calling thread, found once per thread.  A writer that
// nests often asks once and keeps the value.
inline std::uintptr_t stack_floor() noexcept {
    static thread_local const std::uintptr_t floor = find_stack_floor();
    return floor;
}

// `where` completes "maximum recursion depth exceeded", as in the
// interpreter's own messages (" while encoding a JSON object").
[[noreturn, gnu::cold, gnu::noinline]] inline void raise_stack_exhausted(const char *where) {
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
    throw nb::python_error();
}

// RecursionError unless the calling frame is above `floor`.  For code that
// the interpreter already counts (a hook called by the host's own encoder),
// where only the stack is left to check.
[[gnu::always_inline]] inline void require_stack_room(std::uintptr_t floor, const char *where) {
    if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor) [[unlikely]]
        raise_stack_exhausted(where);
}

inline void require_stack_room(const char *where) { require_stack_room(stack_floor(), where); }

// Bytes of C stack left between the calling frame and the floor (none when
// past it); the most there can be when the stack's extent is unknown.
inline std::size_t stack_room() noexcept {
    std::uintptr_t floor = stack_floor();
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (!floor)
        return SIZE_MAX;
    return here > floor ? here - floor : 0;
}

// One level of nesting for as long as it lives: RecursionError when the
// interpreter's count is spent or the C stack is near its end.
class DepthGuard {
public:
    [[gnu::always_inline]] DepthGuard(std::uintptr_t floor, const char *where) {
        require_stack_room(floor, where);
        if (Py_EnterRecursiveCall(where)) [[unlikely]]
            throw nb::python_error();
    }
    explicit DepthGuard(const char *where) : DepthGuard(stack_floor(), where) {}
    ~DepthGuard() { Py_LeaveRecursiveCall(); }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

// `count` levels of the interpreter's count held at once, for the frames a
// reference path would have above the point where a native one starts.
class HeldLevels {
public:
    HeldLevels(int count, const char *where) {
        for (; held_ < count; ++held_) {
            if (Py_EnterRecursiveCall(where)) {
                release();
                throw nb::python_error();
            }
        }
    }
    ~HeldLevels() { release(); }
    HeldLevels(const HeldLevels &) = delete;
    HeldLevels &operator=(const HeldLevels &) = delete;

private:
    void release() {
        for (; held_ > 0; --held_)
            Py_LeaveRecursiveCall();
    }
    int held_ = 0;
};

// Whether `frames` more Python frames fit under the recursion limit from here,
// asked without running them: before a native result stands in for that of
// the host's recursive Python code, so that input too deep for the host still
// fails as the host fails.
inline bool python_frames_fit(std::size_t frames) {
    PyThreadState *thread = PyThreadState_Get();
#if PY_VERSION_HEX >= 0x030C0000
    // Python frames have a count of their own from 3.12 on.
    int remaining = thread->py_recursion_remaining;
#else
    int remaining = thread->recursion_remaining;
#endif
    return static_cast<long long>(remaining) >= static_cast<long long>(frames);
}

}  // namespace orvex
