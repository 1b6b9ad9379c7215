// The JSON document: JSONDumper and the reference path through it, and
// dump_json() through the native writer with the guard that keeps it honest:
// the native path is taken only while everything the JSONDumper path consults
// (JSONDumper and the standard encoder's class members, the report header
// class, the encoder module's helpers) is exactly as it was when the module
// loaded; otherwise the dump goes through JSONDumper itself.
#include "runfold/documents/json/json_docstrings.h"
#include "runfold/documents/core/document_refs.h"
#include "runfold/documents/core/document_values.h"
#include "runfold/imports.h"
#include "runfold/documents/reference/json_dumper.h"
#include "runfold/documents/json/json_state.h"
#include "runfold/documents/json/json_writer.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"

#include "common/native_guard.h"

namespace runfold {

namespace {

// Recursion levels the reference path's frames take above the encoder.
#if PY_VERSION_HEX >= 0x030C0000
// Python frames have a count of their own from 3.12 on; what is left is the
// call of the C encoder object, and for dump_json the two levels the
// interpreter charges for entering JSONEncoder.encode from C.
constexpr int dumps_frames = 1;
constexpr int document_frames = 3;
#else
// JSONEncoder.encode, iterencode and the call of the C encoder object;
// json.dumps adds its own frame.
constexpr int document_frames = 3;
constexpr int dumps_frames = document_frames + 1;
#endif

nb::object reference_document(nb::handle node) {
    require_node(node);
    return reference_dump_json(node);
}

nb::object dump_json(nb::handle node) {
    require_node(node);
    if (!native_json().guard.native_allowed())
        return reference_dump_json(node);
    return native_json_document(node, native_json().version, document_frames);
}

// The encoder the native writer reproduces: JSONDumper made straight on the
// host's JSONEncoder, with no members but those make_json_dumper gives it
// (its `default` as attach_docs() left it).
bool table_is_the_known_one(const DocumentRefs &refs) {
    nb::object encoder = nb::module_::import_("json.encoder").attr("JSONEncoder");
    if (!outside().JSONEncoder.is(encoder))
        return false;
    PyTypeObject *dumper = reinterpret_cast<PyTypeObject *>(refs.json_dumper.ptr());
    if (!PyTuple_Check(dumper->tp_bases) || PyTuple_GET_SIZE(dumper->tp_bases) != 1 ||
        PyTuple_GET_ITEM(dumper->tp_bases, 0) != encoder.ptr())
        return false;
    // type() keeps __module__ and __doc__ among the members it is given.
    PyObject *members = dumper->tp_dict;
    Py_ssize_t position = 0;
    PyObject *name, *member;
    while (PyDict_Next(members, &position, &name, &member)) {
        if (!PyUnicode_Check(name))
            return false;
        if (PyUnicode_CompareWithASCIIString(name, "default") == 0) {
            if (!refs.json_default.is(orvex::undocumented(member)))
                return false;
        } else if (PyUnicode_CompareWithASCIIString(name, "__module__") != 0 &&
                   PyUnicode_CompareWithASCIIString(name, "__doc__") != 0) {
            return false;
        }
    }
    return PyDict_GetItemString(members, "default") != nullptr;
}

}  // namespace

nb::object bind_json_document(nb::module_ &m, nb::handle owner) {
    DocumentRefs &refs = document_refs();
    refs.json_dumper = make_json_dumper(docs::JSONDumper);
    m.attr("JSONDumper") = refs.json_dumper;
    m.def("_reference_dump_json", &reference_document, nb::arg("node").none(),
          "The JSON report document of `node`, written through JSONDumper.");
    // Documented before the guard records what it watches.
    orvex::attach_docs(refs.json_dumper, docs::json_dumper);

    nb::object header = report_header_map(nb::none());
    nb::object version = header["version"];
    nb::object encoder_module = nb::module_::import_("json.encoder");
    converted_kinds().fill();
    native_json().version = version;
    std::unique_ptr<EncoderSnapshot> snapshot;
    if (table_is_the_known_one(refs))
        snapshot = std::make_unique<EncoderSnapshot>(refs.json_dumper, refs.report_header, encoder_module);
    native_json().guard.watch(refs.native_documents, std::move(snapshot));

    m.def(
        "_native_dump_json",
        [](nb::handle obj) { return native_json_text(obj, dumps_frames); }, nb::arg("obj").none(),
        "json.dumps(obj, cls=JSONDumper), written by the native writer.");
    return nb::cpp_function(&dump_json, nb::is_method(), nb::name("dump_json"));
}

}  // namespace runfold
