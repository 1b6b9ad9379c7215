// dump_json() through the native writer, and the guard that keeps it honest: the
// native path is taken only while everything the JSONDumper path consults
// (JSONDumper and the standard encoder's class members, the report header
// class, the encoder module's helpers) is exactly as it was when the module
// loaded; otherwise the dump goes through JSONDumper itself.
#include "runfold/bindings.h"
#include "runfold/docstrings.h"
#include "runfold/documents/core/document_refs.h"
#include "runfold/imports.h"
#include "runfold/documents/reference/json_dumper.h"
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

// The encoder module's globals that encode() and iterencode() look up.
constexpr const char *encoder_globals[] = {"c_make_encoder", "encode_basestring_ascii",
                                           "encode_basestring", "INFINITY", "_make_iterencode"};

// Everything the JSONDumper path consults besides the data, as it stood at load.
class EncoderSnapshot {
public:
    EncoderSnapshot(nb::handle dumper, nb::handle header, nb::handle encoder_module)
        : dumper_(dumper), header_(header),
          globals_(orvex::DictSnapshot::of_keys(PyModule_GetDict(encoder_module.ptr()),
                                                encoder_globals)) {}

    // A few dozen identity checks: cheap enough to ask on every dump.
    bool unchanged() const { return dumper_.unchanged() && header_.unchanged() && globals_.unchanged(); }

private:
    orvex::ClassSnapshot dumper_, header_;
    orvex::DictSnapshot globals_;  // the module dict of json.encoder lives as long as the module
};

struct NativeJson {
    EncoderSnapshot snapshot;
    nb::object version;  // the text the report header writes under "version"
};

// Filled by bind_native_json(); deliberately never destroyed, like outside().
NativeJson *native_json = nullptr;

nb::object dump_json(nb::handle node) {
    require_node(node);
    if (!document_refs().native_documents.on || !native_json->snapshot.unchanged())
        return reference_dump_json(node);
    return native_json_document(node, native_json->version, document_frames);
}

}  // namespace

void bind_native_json(nb::module_ &m) {
    DocumentRefs &refs = document_refs();
    nb::object header = report_header_map(nb::none());
    nb::object version = header["version"];
    nb::object encoder_module = nb::module_::import_("json.encoder");
    native_json = new NativeJson{EncoderSnapshot(refs.json_dumper, refs.report_header, encoder_module),
                                 version};

    m.def(
        "_native_dump_json",
        [](nb::handle obj) { return native_json_text(obj, dumps_frames); }, nb::arg("obj").none(),
        "json.dumps(obj, cls=JSONDumper), written by the native writer.");

    nb::handle base(reinterpret_cast<PyObject *>(node_types().base));
    nb::setattr(base, "dump_json",
                nb::cpp_function(&dump_json, nb::is_method(), nb::name("dump_json"),
                                 "The JSON report document of this node and its subtree."));
    orvex::attach_docs(base, docs::json_document);
}

}  // namespace runfold
