// load_json() and load_yaml(): a report document read back into a live tree;
// merge() and the native tree copy under it.
//
// JSON is read by the loader's own parser straight into the tree
// (json_tree_reader.cpp); what it leaves alone, and every text it would refuse,
// goes to the host's json module, whose C scanner reads every text the JSON
// writer writes exactly as written (NaN and the infinities, integers of any
// size, lone surrogates in \u escapes).  YAML is parsed by PyYAML's safe loader
// on libyaml where present (orvex/reporter/_yaml_reading.py).  The parsed maps
// then become nodes in one native pass.
#include "runfold/load/report_reader.h"
#include "runfold/load/json_tree_reader.h"
#include "runfold/load/load_state.h"
#include "runfold/load/tree_copy.h"
#include "runfold/load/yaml_nodes.h"

#include "runfold/bindings.h"
#include "runfold/docstrings.h"
#include "runfold/imports.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/documents/core/timestamp_text.h"

#include "common/collection_pause.h"
#include "common/depth_guard.h"
#include "common/py_api.h"

#include <algorithm>
#include <cstddef>


namespace runfold {

namespace {

using load::DocumentFormat;

// A file the loader opened itself, closed however the load ends.
class OpenedFile {
public:
    explicit OpenedFile(nb::handle path)
        : file_(orvex::checked(PyObject_CallFunction(loading().io_open.ptr(), "Os", path.ptr(), "rb"))) {}
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    ~OpenedFile() {
        // A failure to close after a failed load must not replace that failure.
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject *closed = PyObject_CallMethodNoArgs(file_.ptr(), loading().close.ptr());
        if (closed)
            Py_DECREF(closed);
        else
            PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    nb::handle file() const { return file_; }

private:
    nb::object file_;
};

bool is_path(nb::handle source) { return PyObject_HasAttrString(source.ptr(), "__fspath__"); }

bool is_file(nb::handle source) { return PyObject_HasAttr(source.ptr(), loading().read.ptr()); }

[[noreturn]] void refuse_source(nb::handle source, const char *caller) {
    PyErr_Format(PyExc_TypeError, "%s() takes the document as text, bytes, a path or a binary file, not %s",
                 caller, Py_TYPE(source.ptr())->tp_name);
    throw nb::python_error();
}

nb::object read_all(nb::handle file) {
    return orvex::checked(PyObject_CallMethodNoArgs(file.ptr(), loading().read.ptr()));
}

// ValueError "<what>: <the parser's message>", raised from the parser's error,
// for a failure of the parser (`syntax`) or a document nested too deeply.
[[noreturn]] void raise_unreadable(const char *what, nb::python_error &cause) {
    nb::object cause_value = nb::borrow(cause.value());
    nb::object message = orvex::checked(PyUnicode_FromFormat("%s: %S", what, cause_value.ptr()));
    nb::object error = orvex::checked(PyObject_CallOneArg(PyExc_ValueError, message.ptr()));
    PyException_SetCause(error.ptr(), cause_value.inc_ref().ptr());
    PyException_SetContext(error.ptr(), cause_value.inc_ref().ptr());
    PyErr_SetObject(PyExc_ValueError, error.ptr());
    throw nb::python_error();
}

// `parse` yields the parsed document.
template <class Parse>
nb::object load(DocumentFormat format, Parse &&parse) {
    const char *what = format == DocumentFormat::json ? "not a JSON report document"
                                                      : "not a YAML report document";
    orvex::CollectionPause pause;
    nb::object parsed;
    try {
        parsed = parse();
    } catch (nb::python_error &error) {
        bool syntax = format == DocumentFormat::json ? error.matches(PyExc_ValueError)
                                                     : error.matches(loading().yaml_error);
        if (syntax || error.matches(PyExc_RecursionError))
            raise_unreadable(what, error);
        throw;
    }
    try {
        return load::tree_of_parsed(parsed, format);
    } catch (nb::python_error &error) {
        if (error.matches(PyExc_RecursionError))
            raise_unreadable("the report document is nested too deeply", error);
        throw;
    }
}

#if PY_VERSION_HEX < 0x030C0000
// Up to 3.11 the host's JSON decoder nests as deep as the recursion limit lets
// it, and with the limit raised a deep enough document runs its C scanner off
// the end of the stack.  Where the limit allows more levels than the stack
// holds, the document's nesting is measured first, and one too deep for the
// stack refused with RecursionError, as the decoder refuses one too deep for
// the limit.  (From 3.12 on the decoder's levels count against a fixed C
// limit that the stack holds.)
constexpr std::size_t decoder_level_bytes = 512;  // four times what a level takes

template <typename Unit>
std::size_t deepest_nesting(const Unit *text, std::size_t size) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < size; ++i) {
        Unit c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::size_t deepest_nesting(nb::handle text) {
    PyObject *t = text.ptr();
    if (PyUnicode_Check(t)) {
        auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(t));
        switch (PyUnicode_KIND(t)) {
        case PyUnicode_1BYTE_KIND: return deepest_nesting(PyUnicode_1BYTE_DATA(t), size);
        case PyUnicode_2BYTE_KIND: return deepest_nesting(PyUnicode_2BYTE_DATA(t), size);
        default: return deepest_nesting(PyUnicode_4BYTE_DATA(t), size);
        }
    }
    const char *bytes = PyBytes_Check(t) ? PyBytes_AS_STRING(t) : PyByteArray_AS_STRING(t);
    auto size = static_cast<std::size_t>(PyBytes_Check(t) ? PyBytes_GET_SIZE(t) : PyByteArray_GET_SIZE(t));
    if (size >= 2 && (bytes[0] == 0 || bytes[1] == 0)) {
        // UTF-16 or UTF-32, decoded as the decoder decodes it.
        nb::object encoding = outside().json.attr("detect_encoding")(text);
        return deepest_nesting(text.attr("decode")(encoding, "surrogatepass"));
    }
    return deepest_nesting(reinterpret_cast<const unsigned char *>(bytes), size);
}

void require_decoder_room(nb::handle text) {
    std::size_t levels = orvex::stack_room() / decoder_level_bytes;
    int remaining = PyThreadState_Get()->recursion_remaining;
    if (remaining <= 0 || static_cast<std::size_t>(remaining) <= levels)
        return;  // the recursion limit stops the decoder first
    if (deepest_nesting(text) > levels) {
        PyErr_SetString(PyExc_RecursionError,
                        "maximum recursion depth exceeded while decoding a JSON document");
        throw nb::python_error();
    }
}
#else
void require_decoder_room(nb::handle) {}
#endif

nb::object load_json(nb::handle source) {
    nb::object text;
    if (PyUnicode_Check(source.ptr()) || PyBytes_Check(source.ptr()) || PyByteArray_Check(source.ptr())) {
        text = nb::borrow(source);
    } else if (PyMemoryView_Check(source.ptr())) {
        text = orvex::checked(PyBytes_FromObject(source.ptr()));
    } else if (is_path(source)) {
        OpenedFile opened(source);
        text = read_all(opened.file());
    } else if (is_file(source)) {
        text = read_all(source);
    } else {
        refuse_source(source, "load_json");
    }
    if (loading().json_tree.native_allowed()) {
        nb::object tree = load::read_json_tree(text);
        if (tree.is_valid())
            return tree;
    }
    return load(DocumentFormat::json, [&] {
        require_decoder_room(text);
        return orvex::checked(PyObject_CallOneArg(loading().json_loads.ptr(), text.ptr()));
    });
}

nb::object yaml_parse(nb::handle stream) {
    return orvex::checked(PyObject_CallOneArg(loading().yaml_load.ptr(), stream.ptr()));
}

nb::object load_yaml(nb::handle source) {
    // Files go to the loader as they are: it reads them piece by piece.
    if (PyUnicode_Check(source.ptr()) || PyBytes_Check(source.ptr()))
        return load(DocumentFormat::yaml, [&] { return yaml_parse(source); });
    if (PyByteArray_Check(source.ptr()) || PyMemoryView_Check(source.ptr())) {
        nb::object bytes = orvex::checked(PyBytes_FromObject(source.ptr()));
        return load(DocumentFormat::yaml, [&] { return yaml_parse(bytes); });
    }
    if (is_path(source)) {
        OpenedFile opened(source);
        return load(DocumentFormat::yaml, [&] { return yaml_parse(opened.file()); });
    }
    if (is_file(source))
        return load(DocumentFormat::yaml, [&] { return yaml_parse(source); });
    refuse_source(source, "load_yaml");
}

// The tree, when `expect` is None or its root is an `expect` (a node class):
// a typed caller then gets the class it names without a check of its own.
nb::object expected_root(nb::object tree, nb::handle expect, const char *loader) {
    if (expect.is_none())
        return tree;
    if (!PyType_Check(expect.ptr()) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(expect.ptr()), node_types().base)) {
        PyErr_Format(PyExc_TypeError, "%s() expect must be Runfold, Task, Plugin or Section, not %R",
                     loader, expect.ptr());
        throw nb::python_error();
    }
    int found = PyObject_IsInstance(tree.ptr(), expect.ptr());
    if (found < 0)
        throw nb::python_error();
    if (!found) {
        // The classes' bare names: tp_name carries the module on some interpreters.
        nb::object found_name = orvex::checked(PyType_GetName(Py_TYPE(tree.ptr())));
        nb::object expected_name = orvex::checked(PyType_GetName(reinterpret_cast<PyTypeObject *>(expect.ptr())));
        PyErr_Format(PyExc_ValueError, "%s(): the document's report is a %U, not a %U", loader,
                     found_name.ptr(), expected_name.ptr());
        throw nb::python_error();
    }
    return tree;
}

nb::object parse_timestamp(nb::handle text) {
    if (!PyUnicode_Check(text.ptr()))
        return nb::none();
    nb::object stamp = parse_timestamp_text(text);
    return stamp.is_valid() ? stamp : nb::none();
}


}  // namespace

void bind_load(nb::module_ &m) {
    const Outside &o = outside();
    loading().json_loads = o.json.attr("loads");
    loading().yaml_error = o.yaml.attr("YAMLError");
    loading().io_open = nb::module_::import_("io").attr("open");
    loading().read = nb::str("read");
    loading().close = nb::str("close");

    m.def(
        "load_json",
        [](nb::handle source, nb::handle expect) { return expected_root(load_json(source), expect, "load_json"); },
        nb::arg("source").none(), nb::kw_only(), nb::arg("expect").none() = nb::none());
    m.def(
        "load_yaml",
        [](nb::handle source, nb::handle expect) { return expected_root(load_yaml(source), expect, "load_yaml"); },
        nb::arg("source").none(), nb::kw_only(), nb::arg("expect").none() = nb::none());
    m.def(
        "_read_json_tree",
        [](nb::handle text) {
            nb::object tree = load::read_json_tree(text);
            return tree.is_valid() ? tree : nb::none();
        },
        nb::arg("text").none(),
        "The tree load_json() reads from the JSON text or bytes `text` with its own parser, or None "
        "where that parser leaves the text to the host's.");
    loading().native_loaders.bind(m, "_set_native_loaders",
                                "Let load_json() take its own parser (True, the default) or always "
                                "the host's; returns the previous setting.");
    loading().json_tree.watch(loading().native_loaders, std::make_unique<HostJsonParser>(o.json));
    m.def("_parse_timestamp", &parse_timestamp, nb::arg("text").none(),
          "The timestamp whose report-document text is `text`, or None.");
    m.def("_copy_tree", &load::copy_tree, nb::arg("node").none(), nb::arg("parent").none(),
          nb::arg("with_children"),
          "An independent copy of `node` below `parent`, with or without its children.");
    m.def(
        "_record_task_share",
        [](nb::handle run, nb::handle num_tasks) {
            require_node(run);
            record_task_share(run, num_tasks);
        },
        nb::arg("run").none(), nb::arg("num_tasks").none(),
        "totaltasks <- num_tasks and, when tasks were expected, the share that ran as summary.weight.");
    m.attr("merge") = nb::module_::import_("orvex.reporter._run_merge").attr("merge");
    bind_yaml_nodes(m);
    nb::object reading = nb::module_::import_("orvex.reporter._yaml_reading");
    loading().yaml_load = reading.attr("make_load")(m.attr("_parse_timestamp"), m.attr("_yaml_node_data"));
    orvex::attach_docs(m, docs::loaders);
}

}  // namespace runfold
