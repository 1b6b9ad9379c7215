#include "bindings.h"

NB_MODULE(explorer, m) {
    m.doc() = "Lazy, read-only walk of a report held by a report server.";
    explorer::bind_explorer(m);
    explorer::bind_sections(m);
}
