/*
 * Runs the module's load steps in order; names and outside pieces are bound before the steps that
 * follow.
 */
#include "docstrings.h"
#include "escape.h"
#include "imports.h"
#include "names.h"
#include "section_core.h"
#include "writer.h"
#include "xml_layout.h"

NB_MODULE(vestrel, m) {
    vestrel::bind_names();
    vestrel::bind_imports();
    vestrel::bind_datetime();
    vestrel::bind_escape(m);
    vestrel::bind_writer(m);
    vestrel::bind_layout(m);
    vestrel::bind_docs(m);
}
