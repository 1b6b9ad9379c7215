// The native YAML writer: turns any report value into the YAML document that
// YAMLDumper writes for it, in one pass into one output buffer.
//
// Values are dispatched on their exact type, as the dumper's representer table
// is: a subclass of a known type is written by the fallback as its repr and
// type.  Mappings are laid out in the order the dumper uses (maps sorted by
// key, falling back to insertion order when the keys cannot be ordered; node
// fields and tally entries in their own order).
#pragma once

#include "runfold/documents/core/result_facts.h"
#include "runfold/documents/core/timestamp_text.h"
#include "runfold/documents/yaml/yaml_scalar.h"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace runfold::yaml {

namespace nb = nanobind;

// The outside types and constants the writer dispatches on; filled once at load.
struct WriterKinds {
    nb::object result_counter, test_result, attr_dict;
    nb::object sorted;  // builtins.sorted, for keys of mixed kinds
    // Interned key and attribute names.
    nb::object items, total, success_rate, value, reason, data, repr, type, report, version;
};

class YamlWriter {
public:
    explicit YamlWriter(const WriterKinds &kinds);

    // Binds the interpreter's datetime interface; called once at load.
    static void prepare();

    // The whole document for `value`, as the dumper writes it at the root.
    nb::str dump(nb::handle value);
    // The report document of `node`: the header map {"report": node,
    // "version": version}, written with its keys sorted.
    nb::str dump_report(nb::handle node, nb::handle version);

private:
    struct Pair {
        nb::object key, value;
    };

    // A scalar as the emitter sees it: tag, text and requested style.  The text
    // points into `keep` or into one of the buffers.
    struct Scalar {
        Tag tag = Tag::Str;
        Text text;
        bool literal = false;
        // The text is one the writer made and knows to read back, written
        // plain, with `tag` (the resolver need not be asked).
        bool reads_back = false;
        nb::object keep;
        char small[timestamp_text_capacity];
        std::string scratch;
        std::vector<std::uint32_t> wide;
    };

    // A collection ready to emit: a live sequence, or a run of pairs in pairs_.
    struct Collection {
        Tag tag = Tag::Map;
        nb::object sequence;  // the list or tuple, for Tag::Seq
        std::size_t begin = 0, end = 0;
        bool empty() const;
    };

    enum Context : unsigned { kRoot = 1, kSimpleKey = 2 };

    void emit_value(nb::handle value, unsigned context);
    void emit_scalar(const Scalar &scalar, const ScalarAnalysis &analysis, unsigned context);
    void emit_collection(Collection &collection, unsigned context);
    void emit_sequence(Collection &collection);
    void emit_mapping(std::size_t begin, std::size_t end);
    void emit_key(nb::handle key);
    void finish_document();
    nb::str take_output();

    // Representation: the scalar form of a value (false for a collection), or
    // its collection form.
    bool represent_scalar(nb::handle value, Scalar &out);
    Collection represent_collection(nb::handle value);

    void scalar_from_str(nb::handle text, Scalar &out);
    void scalar_from_float(nb::handle value, Scalar &out);
    void scalar_from_int(nb::handle value, Scalar &out);
    void scalar_from_bytes(nb::handle value, Scalar &out);
    void scalar_from_datetime(nb::handle value, Scalar &out);
    void scalar_from_date(nb::handle value, Scalar &out);

    void pairs_from_map(nb::handle map);
    void pairs_from_set(nb::handle set);
    void pairs_from_node(nb::handle node);
    void pairs_from_result(nb::handle result);
    void pairs_from_tally(nb::handle tally);
    void pairs_from_unknown(nb::handle value);
    void sort_pairs(std::size_t begin);
    void sort_pairs_generic(std::size_t begin);

    // The written form ("name:") of text keys already seen in this document.
    class KeyCache {
    public:
        bool write_cached(nb::handle key, EmitterCore &e) const;
        void remember(nb::handle key, std::string_view text);

    private:
        static constexpr std::size_t kSlots = 1024;
        struct Entry {
            nb::object key;
            std::string text;
        };
        static std::size_t slot_of(PyObject *key) {
            return (reinterpret_cast<std::uintptr_t>(key) >> 4) % kSlots;
        }
        Entry slots_[kSlots];
        std::size_t used_ = 0;
    };

    bool is_written_field(nb::handle value);

    const WriterKinds &kinds_;
    ResultFacts results_;
    EmitterCore e_;
    std::vector<Pair> pairs_;
    KeyCache key_cache_;
    std::uintptr_t stack_floor_;  // of the writing thread's C stack
};

}  // namespace runfold::yaml
