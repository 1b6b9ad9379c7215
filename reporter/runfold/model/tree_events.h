// What a tree tells those who follow it as it is built: a node added, started,
// updated, given a detail or extra data, stopped.  The model calls these hooks
// and knows nothing of who listens (the run journal does); a tree nobody
// follows pays one test of an empty list per operation.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <vector>

namespace runfold {

namespace nb = nanobind;

enum class NodeEvent { started, updated, stopped };

class TreeListener {
public:
    virtual ~TreeListener() = default;
    // `child` was just appended to a child list of `parent`.
    virtual void node_added(nb::handle parent, nb::handle child) = 0;
    // `node`'s start, update or stop returned normally.
    virtual void node_changed(nb::handle node, NodeEvent event) = 0;
    virtual void extra_updated(nb::handle node) = 0;
    virtual void detail_added(nb::handle node, nb::handle detail) = 0;
};

// The listeners now attached, a table of the module's state; they detach
// themselves when they close.
using TreeListeners = std::vector<TreeListener *>;
extern TreeListeners &tree_listeners_in_state;
inline TreeListeners &tree_listeners() { return tree_listeners_in_state; }
void attach_listener(TreeListener *listener);
void detach_listener(TreeListener *listener);

// By index: a listener's record may run Python code that closes a listener.
template <typename Call>
void tell_each(Call &&call) {
    std::vector<TreeListener *> &listeners = tree_listeners();
    for (std::size_t i = 0; i < listeners.size(); ++i)
        call(listeners[i]);
}

inline void tell_added(nb::handle parent, nb::handle child) {
    if (!tree_listeners().empty())
        tell_each([&](TreeListener *l) { l->node_added(parent, child); });
}

inline void tell_changed(nb::handle node, NodeEvent event) {
    if (!tree_listeners().empty())
        tell_each([&](TreeListener *l) { l->node_changed(node, event); });
}

inline void tell_extra_updated(nb::handle node) {
    if (!tree_listeners().empty())
        tell_each([&](TreeListener *l) { l->extra_updated(node); });
}

inline void tell_detail_added(nb::handle node, nb::handle detail) {
    if (!tree_listeners().empty())
        tell_each([&](TreeListener *l) { l->detail_added(node, detail); });
}

}  // namespace runfold
