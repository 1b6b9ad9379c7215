// The data of a composed YAML document, made natively for the tags a report
// document holds: what PyYAML's SafeConstructor makes of them, without its
// Python code for every node.  A node of any other tag or form (a binary, a
// set, a merge key, a sexagesimal number) is handed to the loader's own
// constructor, so the data is always what the safe loader gives.
//
// Every YAML document the package reads comes through here, and here aliases
// are refused: the writer never writes one, and a few nested aliases stand for
// a value of exponential size.  A composed document shares a node only where
// an alias names it again, so a node met twice is an alias.
#include "runfold/load/yaml_nodes.h"
#include "runfold/load/load_state.h"

#include "runfold/imports.h"
#include "runfold/model/node_access.h"
#include "runfold/documents/core/timestamp_text.h"

#include "common/depth_guard.h"
#include "common/py_api.h"

#include <unordered_set>
#include <vector>

namespace runfold {

namespace {

class NodeData {
public:
    explicit NodeData(nb::handle loader) : loader_(loader) {}

    nb::object data_of(nb::handle node);

private:
    nb::object made_by_loader(nb::handle node) {
        PyObject *args[] = {loader_.ptr(), node.ptr(), Py_True};
        return orvex::checked(
            PyObject_VectorcallMethod(yaml_kinds().construct_object.ptr(), args, 2, yaml_kinds().deep.ptr()));
    }
    nb::object scalar(nb::handle node, nb::handle tag);
    nb::object sequence(nb::handle node);
    nb::object mapping(nb::handle node);
    nb::object tuple_key(nb::handle node);

    nb::handle loader_;
};

bool is_tag(nb::handle tag, const nb::object &known) {
    return tag.is(known) || (PyUnicode_Check(tag.ptr()) && PyUnicode_Compare(tag.ptr(), known.ptr()) == 0);
}

// A decimal integer with an optional sign and no leading zero or underscore.
bool is_plain_integer(const char *s, Py_ssize_t n) {
    Py_ssize_t i = (n > 0 && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == n || (s[i] == '0' && n - i > 1))
        return false;
    for (; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// A float text float() reads the way the safe constructor does: digits, sign,
// dot and exponent only (no underscore, colon, inf or nan).
bool is_plain_float(const char *s, Py_ssize_t n) {
    bool digit = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E')
            return false;
    }
    return digit;
}

nb::object NodeData::scalar(nb::handle node, nb::handle tag) {
    nb::object value = orvex::get_attribute(node, yaml_kinds().value);
    if (!PyUnicode_Check(value.ptr()))
        return made_by_loader(node);
    if (is_tag(tag, yaml_kinds().str_tag))
        return value;
    if (is_tag(tag, yaml_kinds().null_tag))
        return nb::none();
    Py_ssize_t n;
    const char *s = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
    if (!s) {
        PyErr_Clear();
        return made_by_loader(node);
    }
    if (is_tag(tag, yaml_kinds().int_tag) && is_plain_integer(s, n))
        return orvex::checked(PyLong_FromString(s, nullptr, 10));
    if (is_tag(tag, yaml_kinds().float_tag) && is_plain_float(s, n)) {
        PyObject *number = PyFloat_FromString(value.ptr());
        if (number)
            return nb::steal(number);
        PyErr_Clear();
    } else if (is_tag(tag, yaml_kinds().bool_tag)) {
        nb::object lower = orvex::checked(PyObject_CallMethod(value.ptr(), "lower", nullptr));
        nb::object known = dict_get(yaml_kinds().bool_words, lower);
        if (known.is_valid())
            return known;
    } else if (is_tag(tag, yaml_kinds().timestamp_tag)) {
        nb::object stamp = parse_timestamp_text(value);
        if (stamp.is_valid())
            return stamp;
    }
    return made_by_loader(node);
}

nb::object NodeData::sequence(nb::handle node) {
    nb::object items = orvex::get_attribute(node, yaml_kinds().value);
    if (!PyList_Check(items.ptr()))
        return made_by_loader(node);
    nb::list data;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        nb::object item = nb::borrow(PyList_GET_ITEM(items.ptr(), i));
        data.append(data_of(item));
    }
    return data;
}

// A key written as a sequence was a tuple.
nb::object NodeData::tuple_key(nb::handle node) {
    nb::object items = orvex::get_attribute(node, yaml_kinds().value);
    if (!PyList_Check(items.ptr()))
        return {};
    Py_ssize_t size = PyList_GET_SIZE(items.ptr());
    nb::object key = orvex::checked(PyTuple_New(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        nb::object item = nb::borrow(PyList_GET_ITEM(items.ptr(), i));
        nb::object part = PyObject_IsInstance(item.ptr(), yaml_kinds().sequence_node.ptr()) == 1 ? tuple_key(item)
                                                                                          : data_of(item);
        if (!part.is_valid())
            return {};
        PyTuple_SET_ITEM(key.ptr(), i, part.release().ptr());
    }
    return key;
}

nb::object NodeData::mapping(nb::handle node) {
    nb::object pairs = orvex::get_attribute(node, yaml_kinds().value);
    if (!PyList_Check(pairs.ptr()))
        return made_by_loader(node);
    nb::dict data;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.ptr()); ++i) {
        nb::object pair = nb::borrow(PyList_GET_ITEM(pairs.ptr(), i));
        if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2)
            return made_by_loader(node);
        nb::handle key_node = PyTuple_GET_ITEM(pair.ptr(), 0), value_node = PyTuple_GET_ITEM(pair.ptr(), 1);
        nb::object key;
        if (Py_TYPE(key_node.ptr()) == (PyTypeObject *) yaml_kinds().scalar_node.ptr()) {
            nb::object tag = orvex::get_attribute(key_node, yaml_kinds().tag);
            if (is_tag(tag, yaml_kinds().merge_tag) || is_tag(tag, yaml_kinds().value_tag))
                return made_by_loader(node);  // merge and value keys: the loader rewrites them
            key = data_of(key_node);
        } else if (Py_TYPE(key_node.ptr()) == (PyTypeObject *) yaml_kinds().sequence_node.ptr()) {
            key = tuple_key(key_node);
        }
        // A map as a key, or a tuple of one: the loader refuses it in its words.
        if (!key.is_valid() || PyObject_Hash(key.ptr()) == -1) {
            PyErr_Clear();
            return made_by_loader(node);
        }
        dict_set(data, key, data_of(value_node));
    }
    return data;
}

nb::object NodeData::data_of(nb::handle node) {
    orvex::DepthGuard level(" while reading a YAML document");
    nb::object tag = orvex::get_attribute(node, yaml_kinds().tag);
    PyTypeObject *type = Py_TYPE(node.ptr());
    nb::object data;
    if (type == (PyTypeObject *) yaml_kinds().scalar_node.ptr())
        data = scalar(node, tag);
    else if (type == (PyTypeObject *) yaml_kinds().sequence_node.ptr() && is_tag(tag, yaml_kinds().seq_tag))
        data = sequence(node);
    else if (type == (PyTypeObject *) yaml_kinds().mapping_node.ptr() && is_tag(tag, yaml_kinds().map_tag))
        data = mapping(node);
    else
        data = made_by_loader(node);
    return data;
}

// Raises the loader's ComposerError at the first node of the document under
// `root` that is reached twice, pointing at the value the alias repeats.
void refuse_aliases(nb::handle root) {
    std::unordered_set<PyObject *> seen;
    std::vector<nb::handle> pending{root};
    while (!pending.empty()) {
        nb::handle node = pending.back();
        pending.pop_back();
        if (!seen.insert(node.ptr()).second) {
            nb::object mark = orvex::get_attribute(node, yaml_kinds().start_mark);
            PyObject *args[] = {Py_None, Py_None, yaml_kinds().alias_refusal.ptr(), mark.ptr()};
            PyErr_SetObject(yaml_kinds().composer_error.ptr(),
                            orvex::checked(PyObject_Vectorcall(yaml_kinds().composer_error.ptr(), args, 4,
                                                               nullptr)).ptr());
            throw nb::python_error();
        }
        if (Py_TYPE(node.ptr()) == (PyTypeObject *) yaml_kinds().scalar_node.ptr())
            continue;
        // The graph holds every node it lists for as long as the walk lasts.
        nb::object items = orvex::get_attribute(node, yaml_kinds().value);
        if (!PyList_Check(items.ptr()))
            continue;
        // Last first, so that the walk goes in the document's order.
        for (Py_ssize_t i = PyList_GET_SIZE(items.ptr()) - 1; i >= 0; --i) {
            nb::handle item = PyList_GET_ITEM(items.ptr(), i);
            if (PyTuple_Check(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) == 2) {
                pending.push_back(PyTuple_GET_ITEM(item.ptr(), 1));
                pending.push_back(PyTuple_GET_ITEM(item.ptr(), 0));
            } else {
                pending.push_back(item);
            }
        }
    }
}

nb::object yaml_node_data(nb::handle loader, nb::handle node) {
    refuse_aliases(node);
    NodeData maker(loader);
    return maker.data_of(node);
}

}  // namespace

void bind_yaml_nodes(nb::module_ &m) {
    nb::object nodes = nb::module_::import_("yaml.nodes");
    yaml_kinds().scalar_node = nodes.attr("ScalarNode");
    yaml_kinds().sequence_node = nodes.attr("SequenceNode");
    yaml_kinds().mapping_node = nodes.attr("MappingNode");
    yaml_kinds().tag = orvex::interned("tag");
    yaml_kinds().value = orvex::interned("value");
    yaml_kinds().construct_object = orvex::interned("construct_object");
    yaml_kinds().str_tag = orvex::interned("tag:yaml.org,2002:str");
    yaml_kinds().null_tag = orvex::interned("tag:yaml.org,2002:null");
    yaml_kinds().bool_tag = orvex::interned("tag:yaml.org,2002:bool");
    yaml_kinds().int_tag = orvex::interned("tag:yaml.org,2002:int");
    yaml_kinds().float_tag = orvex::interned("tag:yaml.org,2002:float");
    yaml_kinds().timestamp_tag = orvex::interned("tag:yaml.org,2002:timestamp");
    yaml_kinds().seq_tag = orvex::interned("tag:yaml.org,2002:seq");
    yaml_kinds().map_tag = orvex::interned("tag:yaml.org,2002:map");
    yaml_kinds().merge_tag = orvex::interned("tag:yaml.org,2002:merge");
    yaml_kinds().value_tag = orvex::interned("tag:yaml.org,2002:value");
    // SafeConstructor.bool_values, read from the constructor itself.
    yaml_kinds().bool_words = nb::dict(nb::module_::import_("yaml.constructor").attr("SafeConstructor").attr("bool_values"));
    yaml_kinds().deep = nb::make_tuple("deep");
    yaml_kinds().start_mark = orvex::interned("start_mark");
    yaml_kinds().composer_error = nb::module_::import_("yaml.composer").attr("ComposerError");
    yaml_kinds().alias_refusal = nb::str("found an alias of this value; report documents hold none");
    m.def("_yaml_node_data", &yaml_node_data, nb::arg("loader"), nb::arg("node"),
          "The data of the composed YAML node `node`, as the safe loader `loader` makes it.");
}

}  // namespace runfold
