// The expat entry points that the interpreter's own XML parser module hands
// out through its capsule, so that our strict re-parse runs on the very same
// expat build (same version, same limits) as the document-object-model
// parser it stands in for.
//
// The capsule's layout is declared here rather than taken from a header: the
// table is checked at load (its magic text, its size, the expat major
// version) and a table that does not match leaves the native re-parse off.
#pragma once

namespace vestrel::expat {

// The expat types the table uses; char is expat's default XML_Char.
struct ParserStruct;
using Parser = ParserStruct *;
using Char = char;
using Size = unsigned long;
enum Status { status_error = 0, status_ok = 1, status_suspended = 2 };
using Error = int;
struct MemorySuite;
struct EncodingInfo;

using StartElementHandler = void (*)(void *user, const Char *name, const Char **atts);
using EndElementHandler = void (*)(void *user, const Char *name);
using CharacterDataHandler = void (*)(void *user, const Char *s, int len);
using CommentHandler = void (*)(void *user, const Char *data);
using DefaultHandler = void (*)(void *user, const Char *s, int len);
using StartNamespaceDeclHandler = void (*)(void *user, const Char *prefix, const Char *uri);
using EndNamespaceDeclHandler = void (*)(void *user, const Char *prefix);
using ProcessingInstructionHandler = void (*)(void *user, const Char *target, const Char *data);
using UnknownEncodingHandler = int (*)(void *data, const Char *name, EncodingInfo *info);
using StartDoctypeDeclHandler = void (*)(void *user, const Char *name, const Char *sysid,
                                         const Char *pubid, int has_internal_subset);

// Version 1.1 of the table; later versions only append members.
struct CapiTable {
    char *magic;
    int size;
    int major_version;
    int minor_version;
    int micro_version;
    const char *(*ErrorString)(Error code);
    Error (*GetErrorCode)(Parser parser);
    Size (*GetErrorColumnNumber)(Parser parser);
    Size (*GetErrorLineNumber)(Parser parser);
    Status (*Parse)(Parser parser, const char *s, int len, int is_final);
    Parser (*ParserCreate_MM)(const Char *encoding, const MemorySuite *memsuite,
                              const Char *namespace_separator);
    void (*ParserFree)(Parser parser);
    void (*SetCharacterDataHandler)(Parser parser, CharacterDataHandler handler);
    void (*SetCommentHandler)(Parser parser, CommentHandler handler);
    void (*SetDefaultHandlerExpand)(Parser parser, DefaultHandler handler);
    void (*SetElementHandler)(Parser parser, StartElementHandler start, EndElementHandler end);
    void (*SetNamespaceDeclHandler)(Parser parser, StartNamespaceDeclHandler start,
                                    EndNamespaceDeclHandler end);
    void (*SetProcessingInstructionHandler)(Parser parser, ProcessingInstructionHandler handler);
    void (*SetUnknownEncodingHandler)(Parser parser, UnknownEncodingHandler handler,
                                      void *encoding_handler_data);
    void (*SetUserData)(Parser parser, void *user);
    void (*SetStartDoctypeDeclHandler)(Parser parser, StartDoctypeDeclHandler start);
    Status (*SetEncoding)(Parser parser, const Char *encoding);
    int (*DefaultUnknownEncodingHandler)(void *data, const Char *name, EncodingInfo *info);
    int (*SetHashSalt)(Parser parser, unsigned long hash_salt);
};

// Imports the capsule, at load; the table, or null when it is missing or does
// not match the layout above (a failed import leaves no exception set).
const CapiTable *load_capi();

}  // namespace vestrel::expat

namespace vestrel {

// In the module's state (module_state.cpp), set by bind_layout().
extern const expat::CapiTable *&expat_table_in_state;
inline const expat::CapiTable *&expat_table() { return expat_table_in_state; }

}  // namespace vestrel
