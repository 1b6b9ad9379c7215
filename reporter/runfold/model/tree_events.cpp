#include "runfold/model/tree_events.h"

#include <algorithm>

namespace runfold {

std::vector<TreeListener *> &tree_listeners() {
    // Never destroyed: trees may still be built while the interpreter exits.
    static auto *listeners = new std::vector<TreeListener *>();
    return *listeners;
}

void attach_listener(TreeListener *listener) { tree_listeners().push_back(listener); }

void detach_listener(TreeListener *listener) {
    auto &listeners = tree_listeners();
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

}  // namespace runfold
