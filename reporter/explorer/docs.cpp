// Attaches the user documentation of docstrings.h, with the signatures
// inspect.signature() reads, and the module's __all__.

#include "bindings.h"
#include "docstrings.h"

namespace explorer {

void bind_docs(nb::module_ &m) {
    m.doc() = docs::module_doc;
    nb::object explorer_class = m.attr("Explorer"), sections_class = m.attr("ExplorerSections");
    orvex::attach_class_doc(explorer_class, docs::Explorer);
    orvex::attach_docs(explorer_class, docs::explorer_members);
    orvex::attach_class_doc(sections_class, docs::ExplorerSections);
    orvex::attach_docs(sections_class, docs::sections_members);
    orvex::set_all(m, {"Explorer", "ExplorerSections"});
}

}  // namespace explorer
