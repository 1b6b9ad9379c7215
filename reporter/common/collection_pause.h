// Automatic garbage collection paused while a tree is made from a document,
// copied or exported: every object made is alive until the work is complete,
// and without the pause the collector would traverse them again and again for
// nothing (half the time of a large YAML load, a third of a JSON one).  Reference counting still
// frees what is dropped; cyclic garbage of other threads that run meanwhile
// waits for the end.  The caller's state is restored however the work ends.
#pragma once

#include <Python.h>

namespace orvex {

class CollectionPause {
public:
    CollectionPause() : was_enabled_(PyGC_Disable() == 1) {}
    CollectionPause(const CollectionPause &) = delete;
    CollectionPause &operator=(const CollectionPause &) = delete;
    ~CollectionPause() {
        if (was_enabled_)
            PyGC_Enable();
    }

private:
    bool was_enabled_;
};

}  // namespace orvex
