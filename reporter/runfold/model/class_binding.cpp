// Binds the model: the interned names first, then each class from its own
// file, then the records the C++ side keeps of the bound classes.

#include "runfold/bindings.h"
#include "runfold/docstrings.h"
#include "runfold/model/class_binding.h"

#include "common/py_api.h"

#include <span>
#include <stdexcept>
#include <string>

namespace runfold {

nb::object bind_report_base(nb::module_ &m);
nb::object bind_runfold_class(nb::module_ &m);
nb::object bind_task_class(nb::module_ &m);
nb::object bind_plugin_class(nb::module_ &m);
nb::object bind_section_class(nb::module_ &m);
nb::object bind_report_header(nb::module_ &m);
// __repr__ and the context-manager protocol of every node (node_protocols.cpp).
void bind_node_protocols(nb::handle base);

namespace binding {

nb::object class_member(nb::handle cls, const char *name) {
    PyObject *member = _PyType_Lookup((PyTypeObject *) cls.ptr(), orvex::interned(name).ptr());
    if (!member)
        throw std::runtime_error(std::string("node class lacks its member ") + name);
    return nb::borrow(member);
}

nb::list name_list(std::initializer_list<const char *> fields) {
    nb::list list;
    for (const char *field : fields)
        list.append(orvex::interned(field));
    return list;
}

}  // namespace binding

void bind_nodes(nb::module_ &m) {
    intern_field_names();
    nb::object base = bind_report_base(m);
    nb::object runfold = bind_runfold_class(m);
    nb::object task = bind_task_class(m);
    nb::object plugin = bind_plugin_class(m);
    nb::object section = bind_section_class(m);
    nb::object header = bind_report_header(m);
    m.attr("TALLY_KEYS") = names().tally_keys;

    NodeTypes &types = node_types();
    types.base = (PyTypeObject *) base.ptr();
    types.runfold = (PyTypeObject *) runfold.ptr();
    types.task = (PyTypeObject *) task.ptr();
    types.plugin = (PyTypeObject *) plugin.ptr();
    types.section = (PyTypeObject *) section.ptr();

    // Documented once all exist: with the base's members replaced by their
    // documented forms before its subclasses were bound, nanobind aborts the load.
    struct ClassDocs {
        nb::handle cls;
        const char *text;
        std::span<const orvex::MemberDoc> members;
    };
    const ClassDocs documented[] = {
        {base, docs::ReportObjectBase, docs::base_node}, {runfold, docs::Runfold, docs::run_node},
        {task, docs::Task, docs::task_node},             {plugin, docs::Plugin, docs::plugin_node},
        {section, docs::Section, docs::section_node},    {header, docs::ReportHeader, docs::header},
    };
    for (const ClassDocs &entry : documented) {
        orvex::attach_class_doc(entry.cls, entry.text);
        orvex::attach_docs(entry.cls, entry.members);
    }
    bind_node_protocols(base);
    // The documented forms each class file attached are the own members now.
    capture_own_methods();
}

void capture_own_methods() {
    using binding::class_member;
    NodeTypes &types = node_types();
    nb::handle base((PyObject *) types.base);
    OwnMethods &own = own_methods();
    own.base_roll_up = class_member(base, "roll_up");
    own.task_roll_up = class_member((PyObject *) types.task, "roll_up");
    own.plugin_roll_up = class_member((PyObject *) types.plugin, "roll_up");
    own.runfold_roll_up = class_member((PyObject *) types.runfold, "roll_up");
    own.update = class_member(base, "update");
    own.update_extra = class_member(base, "update_extra");
    own.fullid = class_member(base, "fullid");
    own.idlist = class_member(base, "idlist");
}

}  // namespace runfold
