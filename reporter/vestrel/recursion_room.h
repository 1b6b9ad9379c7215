// Whether a number of nested calls still fits under the interpreter's
// recursion limit, asked without running them.
#pragma once

#include <Python.h>

#include <cstddef>

namespace vestrel {

// The native writers walk without recursing; the host's own writers recurse
// once per nesting level. Before a native result stands in for the host's,
// this checks that the host would have had room for it, so that a document
// too deep for the host still fails as the host fails.
inline bool recursion_room(std::size_t levels) {
    std::size_t entered = 0;
    bool room = true;
    while (entered < levels) {
        if (Py_EnterRecursiveCall(" while measuring document depth")) {
            // A refused entry is not counted: only the entered ones are left.
            PyErr_Clear();
            room = false;
            break;
        }
        ++entered;
    }
    for (; entered > 0; --entered)
        Py_LeaveRecursiveCall();
    return room;
}

}  // namespace vestrel
