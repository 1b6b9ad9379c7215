/*
 * Appends a listener pointer to the shared list, and detaches it by erasing every entry equal to
 * it.
 */
#include "runfold/model/tree_events.h"

#include <algorithm>

namespace runfold {

void attach_listener(TreeListener *listener) { tree_listeners().push_back(listener); }

void detach_listener(TreeListener *listener) {
    auto &listeners = tree_listeners();
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

}  // namespace runfold
