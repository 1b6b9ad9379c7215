/*
 * Builds the module, binding both classes before repr and docs look them up by name.
 */
#include "bindings.h"

NB_MODULE(explorer, m) {
    explorer::bind_explorer(m);
    explorer::bind_sections(m);
    explorer::bind_reprs(m);
    explorer::bind_docs(m);
}
