// The guard every native path shares: a native writer reproduces what a
// reference path (the host's encoder, PyYAML, the host's XML writers) would
// produce, so it may run only while everything that reference would consult is
// as it was when the module loaded, and only while the module's private switch
// leaves it on.  Each entry point asks its NativeGuard, always by the same
// test: `if (!guard.native_allowed()) return reference(...)`.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <utility>
#include <vector>

namespace orvex {

namespace nb = nanobind;

// A dictionary as it was recorded.  "Unchanged" has one meaning throughout: the
// recorded dictionary is still the very same object, each recorded key still
// maps to the very same value (compared by identity; a key recorded as absent
// is still absent) and, for a dictionary recorded whole, it holds no other key.
class DictSnapshot {
public:
    DictSnapshot() = default;

    // Every entry of `dict`; a later added or removed key counts as a change.
    static DictSnapshot whole(nb::handle dict) {
        DictSnapshot snapshot(dict);
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict.ptr(), &position, &key, &value))
            snapshot.entries_.emplace_back(nb::borrow(key), nb::borrow(value));
        snapshot.size_ = PyDict_GET_SIZE(dict.ptr());
        return snapshot;
    }

    // Only the entries under `keys` (strs); other keys may come and go.
    template <typename Keys>
    static DictSnapshot of_keys(nb::handle dict, const Keys &keys) {
        DictSnapshot snapshot(dict);
        for (const char *text : keys) {
            nb::str key(text);
            PyObject *value = PyDict_GetItemWithError(dict.ptr(), key.ptr());
            if (!value && PyErr_Occurred())
                throw nb::python_error();
            snapshot.entries_.emplace_back(std::move(key), nb::borrow(value));
        }
        return snapshot;
    }

    // `now` is the dictionary found in the recorded one's place.  The keys are
    // strs, types or None: looking them up runs no code of the caller.
    bool unchanged(nb::handle now) const {
        if (!now.is(dict_))
            return false;
        if (size_ >= 0 && PyDict_GET_SIZE(now.ptr()) != size_)
            return false;
        for (const auto &[key, value] : entries_) {
            PyObject *current = PyDict_GetItemWithError(now.ptr(), key.ptr());
            if (!current && PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
            if (current != value.ptr())
                return false;
        }
        return true;
    }
    bool unchanged() const { return unchanged(dict_); }

    const std::vector<std::pair<nb::object, nb::object>> &entries() const { return entries_; }

private:
    explicit DictSnapshot(nb::handle dict) : dict_(nb::borrow(dict)) {}

    nb::object dict_;
    std::vector<std::pair<nb::object, nb::object>> entries_;
    Py_ssize_t size_ = -1;  // checked only when every entry was recorded
};

// A class as attribute lookup on it and its instances sees it: the same MRO
// tuple, and every class in it (object's own members cannot be replaced)
// with its dictionary unchanged.
class ClassSnapshot {
public:
    explicit ClassSnapshot(nb::handle cls) : type_(nb::borrow(cls)) {
        PyTypeObject *type = as_type(cls);
        mro_ = nb::borrow(type->tp_mro);
        for (nb::handle base : nb::borrow<nb::tuple>(mro_)) {
            if (base.is(reinterpret_cast<PyObject *>(&PyBaseObject_Type)))
                continue;
            bases_.emplace_back(nb::borrow(base), DictSnapshot::whole(as_type(base)->tp_dict));
        }
    }

    bool unchanged() const {
        if (as_type(type_)->tp_mro != mro_.ptr())
            return false;
        for (const auto &[base, members] : bases_)
            if (!members.unchanged(as_type(base)->tp_dict))
                return false;
        return true;
    }

private:
    static PyTypeObject *as_type(nb::handle cls) { return reinterpret_cast<PyTypeObject *>(cls.ptr()); }

    nb::object type_, mro_;
    std::vector<std::pair<nb::object, DictSnapshot>> bases_;
};

// The module's private switch, for tests that force the reference path:
// `_set_native_<what>(on)` returns the previous setting.
struct NativeSwitch {
    bool on = true;

    void bind(nb::module_ &m, const char *name, const char *doc) {
        m.def(
            name,
            [this](bool now_on) {
                bool previous = on;
                on = now_on;
                return previous;
            },
            nb::arg("on"), doc);
    }
};

// For a native path whose reference consults nothing that can change.
struct NothingWatched {
    bool unchanged() const { return true; }
};

// The guard of one native path: its module's switch and what its reference
// consults, as recorded at load.  Until watch() is called, and after a watch()
// given nothing (the reference found at load is not the one the native writer
// reproduces), the native path is never taken.
template <class Snapshot = NothingWatched>
class NativeGuard {
public:
    void watch(const NativeSwitch &on, std::unique_ptr<Snapshot> snapshot) {
        switch_ = &on;
        snapshot_ = std::move(snapshot);
    }
    void watch(const NativeSwitch &on) { watch(on, std::make_unique<Snapshot>()); }

    bool native_allowed() const { return switch_ && switch_->on && snapshot_ && snapshot_->unchanged(); }

private:
    const NativeSwitch *switch_ = nullptr;
    std::unique_ptr<Snapshot> snapshot_;
};

}  // namespace orvex
