// dump_json() through the native writer, and the guard that keeps it honest: the
// native path is taken only while everything the JSONDumper path consults
// (JSONDumper and the standard encoder's class members, the report header
// class, the encoder module's helpers) is exactly as it was when the module
// loaded; otherwise the dump goes through JSONDumper itself.
#include "runfold/bindings.h"
#include "runfold/documents/core/document_refs.h"
#include "runfold/imports.h"
#include "runfold/documents/reference/json_dumper.h"
#include "runfold/documents/json/json_writer.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"

#include <utility>
#include <vector>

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

// Entries of a dictionary, compared by identity later.  An absent entry is
// recorded as a null object and must stay absent.
class EntrySnapshot {
public:
    void record(nb::handle dict, nb::handle key) {
        PyObject *value = PyDict_GetItemWithError(dict.ptr(), key.ptr());
        if (!value && PyErr_Occurred())
            throw nb::python_error();
        entries_.emplace_back(nb::borrow(key), nb::borrow(value));
    }

    void record_all(nb::handle dict) {
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict.ptr(), &position, &key, &value))
            entries_.emplace_back(nb::borrow(key), nb::borrow(value));
        size_ = PyDict_GET_SIZE(dict.ptr());
    }

    bool unchanged(nb::handle dict) const {
        if (size_ >= 0 && PyDict_GET_SIZE(dict.ptr()) != size_)
            return false;
        for (const auto &[key, value] : entries_) {
            // Keys are strs: the lookup runs no code of the caller.
            PyObject *now = PyDict_GetItemWithError(dict.ptr(), key.ptr());
            if (!now && PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
            if (now != value.ptr())
                return false;
        }
        return true;
    }

private:
    std::vector<std::pair<nb::object, nb::object>> entries_;
    Py_ssize_t size_ = -1;  // checked only when every entry was recorded
};

class EncoderSnapshot {
public:
    EncoderSnapshot(nb::handle dumper, nb::handle header, nb::handle encoder_module) {
        for (nb::handle cls : {dumper, header}) {
            PyTypeObject *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
            classes_.push_back({nb::borrow(cls), nb::borrow(type->tp_mro), {}});
            for (nb::handle base : nb::borrow<nb::tuple>(type->tp_mro)) {
                // object's own members cannot be replaced.
                if (base.is(reinterpret_cast<PyObject *>(&PyBaseObject_Type)))
                    continue;
                EntrySnapshot members;
                members.record_all(reinterpret_cast<PyTypeObject *>(base.ptr())->tp_dict);
                classes_.back().bases.emplace_back(nb::borrow(base), std::move(members));
            }
        }
        encoder_module_ = nb::borrow(encoder_module);
        nb::handle globals = PyModule_GetDict(encoder_module.ptr());
        for (const char *name : encoder_globals)
            globals_.record(globals, nb::str(name));
    }

    // A few dozen identity checks: cheap enough to ask on every dump.
    bool unchanged() const {
        for (const auto &cls : classes_) {
            if (reinterpret_cast<PyTypeObject *>(cls.type.ptr())->tp_mro != cls.mro.ptr())
                return false;
            for (const auto &[base, members] : cls.bases)
                if (!members.unchanged(reinterpret_cast<PyTypeObject *>(base.ptr())->tp_dict))
                    return false;
        }
        return globals_.unchanged(PyModule_GetDict(encoder_module_.ptr()));
    }

private:
    struct ClassRecord {
        nb::object type, mro;
        std::vector<std::pair<nb::object, EntrySnapshot>> bases;
    };
    std::vector<ClassRecord> classes_;
    nb::object encoder_module_;
    EntrySnapshot globals_;
};

struct NativeJson {
    EncoderSnapshot snapshot;
    nb::object version;  // the text the report header writes under "version"
};

// Filled by bind_native_json(); deliberately never destroyed, like outside().
NativeJson *native_json = nullptr;

nb::object dump_json(nb::handle node) {
    require_node(node);
    if (native_json->snapshot.unchanged())
        return native_json_document(node, native_json->version, document_frames);
    return reference_dump_json(node);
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
}

}  // namespace runfold
