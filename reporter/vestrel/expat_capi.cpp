/*
 * Imports the parser module's capsule and returns its table only when each layout check passes,
 * and null otherwise.
 */
#include "expat_capi.h"

#include <Python.h>

#include <cstring>

namespace vestrel::expat {

constexpr const char capsule_name[] = "pyexpat.expat_CAPI";
constexpr const char table_magic[] = "pyexpat.expat_CAPI 1.1";

const CapiTable *load_capi() {
    auto *table = static_cast<const CapiTable *>(PyCapsule_Import(capsule_name, 0));
    if (!table) {
        PyErr_Clear();
        return nullptr;
    }
    // Size is a lower bound, so a longer table with members appended still matches.
    bool matches = table->magic && std::strcmp(table->magic, table_magic) == 0 &&
                   table->size >= static_cast<int>(sizeof(CapiTable)) &&
                   table->major_version == 2;
    return matches ? table : nullptr;
}

}  // namespace vestrel::expat
