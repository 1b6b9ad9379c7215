// The written text of recently met str keys, found by the key's identity.  A
// report repeats the same few key objects (the field names, the keys of its
// maps) many times, so each writer keeps the text it wrote for them.  Every
// slot holds its key, so no other key can take its address while the text is
// kept.  The slots are made when the first key is kept: a writer of a small
// value (a journal record) does not pay for a table it never fills.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace runfold {

namespace nb = nanobind;

class KeyTextCache {
public:
    // The text kept for `key`, or null.
    const std::string *find(PyObject *key) const {
        if (!slots_)
            return nullptr;
        for (std::size_t slot = slot_of(key);; slot = (slot + 1) % slot_count) {
            const Entry &entry = (*slots_)[slot];
            if (entry.key.ptr() == key)
                return &entry.text;
            if (!entry.key.is_valid())
                return nullptr;
        }
    }

    // Keeps the text of a key not kept yet; once half the slots are taken,
    // further keys are simply written afresh each time.
    void remember(PyObject *key, std::string_view text) {
        if (used_ >= slot_count / 2)
            return;
        if (!slots_)
            slots_ = std::make_unique<Slots>();
        Slots &slots = *slots_;
        std::size_t slot = slot_of(key);
        while (slots[slot].key.is_valid())
            slot = (slot + 1) % slot_count;
        slots[slot].key = nb::borrow(key);
        slots[slot].text.assign(text);
        ++used_;
    }

private:
    static constexpr unsigned slot_bits = 10;
    static constexpr std::size_t slot_count = std::size_t{1} << slot_bits;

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
    using Slots = std::array<Entry, slot_count>;
    std::unique_ptr<Slots> slots_;
    std::size_t used_ = 0;
};

}  // namespace runfold
