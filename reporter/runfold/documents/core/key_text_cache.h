// The written text of recently met str keys, found by the key's identity.  A
// report repeats the same few key objects (the field names, the keys of its
// maps) many times, so each writer keeps the text it wrote for them.  Every
// slot holds its key, so no other key can take its address while the text is
// kept; a newer key simply takes the slot of an older one.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace runfold {

namespace nb = nanobind;

class KeyTextCache {
public:
    // The text kept for `key`, or null.
    const std::string *find(PyObject *key) const {
        const Entry &entry = slots_[slot_of(key)];
        return entry.key.ptr() == key ? &entry.text : nullptr;
    }

    void remember(PyObject *key, std::string_view text) {
        Entry &entry = slots_[slot_of(key)];
        entry.key = nb::borrow(key);
        entry.text.assign(text);
    }

private:
    static constexpr unsigned slot_bits = 9;

    // Fibonacci hashing spreads the addresses, which share their low bits.
    static std::size_t slot_of(PyObject *key) {
        std::uint64_t spread =
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(spread >> (64 - slot_bits));
    }

    struct Entry {
        nb::object key;
        std::string text;
    };
    std::array<Entry, std::size_t{1} << slot_bits> slots_;
};

}  // namespace runfold
