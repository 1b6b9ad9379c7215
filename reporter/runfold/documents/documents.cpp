// The report documents: what every kind shares, bound first, then the table of
// kinds.  A kind is a folder of its own (its writer, its binding, its
// docstrings) and one row here; bind_documents() walks the rows in order.
#include "runfold/bindings.h"

#include "runfold/docstrings.h"

#include "common/py_api.h"

#include "runfold/documents/core/dict_view.h"
#include "runfold/documents/core/document_refs.h"
#include "runfold/documents/core/float_text.h"
#include "runfold/documents/journal/journal_docstrings.h"
#include "runfold/documents/json/json_docstrings.h"
#include "runfold/documents/junit/junit_docstrings.h"
#include "runfold/documents/yaml/yaml_docstrings.h"
#include "runfold/imports.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"

#include <span>
#include <string>

namespace runfold {

// Each kind's binding, in its own folder: it binds what the kind offers on the
// module `m` and returns its writer, a method of `owner`.
nb::object bind_json_document(nb::module_ &m, nb::handle owner);
nb::object bind_yaml_document(nb::module_ &m, nb::handle owner);
nb::object bind_junit_document(nb::module_ &m, nb::handle owner);
nb::object bind_journal_document(nb::module_ &m, nb::handle owner);

namespace {

// Which nodes offer a kind's writer.
enum class OfferedBy {
    every_node,  // a document of any subtree
    run,         // a document of a whole run only
};

struct DocumentKind {
    const char *name;  // the writer is the owner's dump_<name>()
    nb::object (*bind)(nb::module_ &m, nb::handle owner);
    OfferedBy offered_by;
    std::span<const orvex::MemberDoc> docs;  // attached to the owner once bound
    std::span<const char *const> exports;    // the kind's public names in __all__
    const char *method = nullptr;            // the writer's name, when not dump_<name>
};

constexpr const char *json_exports[] = {"JSONDumper"};
constexpr const char *yaml_exports[] = {
    "YAMLDumper", "str_representer", "float_representer", "type_representer",
    "unknown_representer", "ResultCounter_representer", "TestResult_representer",
    "AttrDict_representer"};

constexpr const char *journal_exports[] = {"Journal"};

constexpr DocumentKind document_kinds[] = {
    {"json", bind_json_document, OfferedBy::every_node, docs::json_document, json_exports},
    {"yaml", bind_yaml_document, OfferedBy::every_node, docs::yaml_document, yaml_exports},
    {"junit", bind_junit_document, OfferedBy::run, docs::junit_document, {}},
    {"journal", bind_journal_document, OfferedBy::run, docs::journal_document, journal_exports,
     "record_to"},
};

void bind_refs(nb::module_ &m) {
    DocumentRefs &refs = document_refs();
    const Outside &o = outside();
    if (!PyType_Check(o.TestResult.ptr()) || !PyType_Check(o.ResultCounter.ptr()))
        throw nb::import_error("orvex.reporter.runfold needs TestResult and ResultCounter to be classes");
    refs.testresult_type = (PyTypeObject *) o.TestResult.ptr();
    refs.resultcounter_type = (PyTypeObject *) o.ResultCounter.ptr();

    refs.value = orvex::interned("value");
    refs.reason = orvex::interned("reason");
    refs.data = orvex::interned("data");
    refs.total = orvex::interned("total");
    refs.success_rate = orvex::interned("success_rate");
    refs.repr = orvex::interned("repr");
    refs.report = orvex::interned("report");
    refs.version = orvex::interned("version");
    refs.sorted = nb::module_::import_("builtins").attr("sorted");
    refs.represent_scalar = orvex::interned("represent_scalar");
    refs.represent_mapping = orvex::interned("represent_mapping");
    refs.literal_style = orvex::interned("|");
    refs.tag_map = orvex::interned("tag:yaml.org,2002:map");
    refs.tag_str = orvex::interned("tag:yaml.org,2002:str");
    refs.tag_float = orvex::interned("tag:yaml.org,2002:float");
    refs.empty_list = nb::list();
    refs.empty_dict = nb::dict();
    refs.yaml_dump = o.yaml.attr("dump");
    refs.report_header = m.attr("ReportHeader");
}

void bind_constants(nb::module_ &m) {
    const DocumentRefs &refs = document_refs();
    nb::list ignore;
    ignore.append(nb::none());
    ignore.append(nb::list());
    ignore.append(nb::dict());
    m.attr("VALUE_IGNORE") = ignore;
    m.attr("FLOAT_PRECISION") = float_precision;
    m.attr("YAML_MAP") = refs.tag_map;
    m.attr("YAML_STR") = refs.tag_str;
    m.attr("YAML_FLT") = refs.tag_float;
}

nb::object flat_map(nb::handle node) {
    require_node(node);
    return to_dict(node);
}

nb::handle owner_of(OfferedBy offered_by) {
    const NodeTypes &types = node_types();
    PyTypeObject *owner = offered_by == OfferedBy::run ? types.runfold : types.base;
    return nb::handle(reinterpret_cast<PyObject *>(owner));
}

}  // namespace

void bind_documents(nb::module_ &m) {
    bind_refs(m);
    bind_constants(m);
    document_refs().native_documents.bind(
        m, "_set_native_documents",
        "Let dump_json() and dump_yaml() take their native writers (True, the default) or "
        "always the reference path; returns the previous setting.");
    nb::handle base = owner_of(OfferedBy::every_node);
    nb::setattr(base, "to_dict", nb::cpp_function(&flat_map, nb::is_method(), nb::name("to_dict")));
    orvex::attach_docs(base, docs::flat_map);

    for (const DocumentKind &kind : document_kinds) {
        nb::handle owner = owner_of(kind.offered_by);
        std::string method = kind.method ? kind.method : std::string("dump_") + kind.name;
        nb::setattr(owner, method.c_str(), kind.bind(m, owner));
        orvex::attach_docs(owner, kind.docs);
        orvex::add_to_all(m, kind.exports);
    }
}

}  // namespace runfold
