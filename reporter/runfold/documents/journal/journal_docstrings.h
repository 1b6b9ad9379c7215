// The user documentation of the run journal: the Journal class, record_to()
// and load_journal().
#pragma once

#include "common/documented.h"

namespace runfold::docs {

// These promises rest on code elsewhere and must change with it: node_changed() flushes after a
// start or stop, sync_interval sets the 100 ms, and JournalFile::flush() keeps its pending bytes
// when a write fails. Updates, extras and details may wait in memory until the next start or stop,
// or until over 1 MiB is pending.
inline constexpr char Journal[] =
    "The run journal: every event of a run's tree appended to a file as it happens.\n\n"
    "Made by Runfold.record_to(path).  Each node's records reach the operating system\n"
    "before its stop() returns, and the file is synced to the disk at most every\n"
    "100 ms while it holds unsynced records, so a crashed or killed job leaves every\n"
    "finished node readable by load_journal().  close() (or leaving a `with` block)\n"
    "writes the record that marks the journal complete.  A failed write raises\n"
    "OSError naming the file from the call that made the event; what was written\n"
    "before stays readable, and the records not yet written are tried again at the\n"
    "next event.";

// Each text opens with a signature closed by "--", the form from which Python derives
// __text_signature__. The `path` and `closed` properties get their texts where they are bound.
inline constexpr orvex::MemberDoc journal[] = {
    {"close",
     "close($self, /)\n--\n\n"
     "Write the closing record, sync the file and stop recording.  A second close()\n"
     "does nothing."},
    {"__enter__", "__enter__($self, /)\n--\n\nThe journal itself, closed when the block is left."},
    {"__exit__",
     "__exit__($self, exc_type, exc_value, traceback, /)\n--\n\n"
     "close() the journal; an exception leaving the block goes on."},
};

// Attached to the run's type by the journal row in bind_documents(), whose method name replaces
// the default dump_journal. The refusal of existing files and links comes from O_EXCL and
// O_NOFOLLOW in the JournalFile constructor.
inline constexpr orvex::MemberDoc journal_document[] = {
    {"record_to",
     "record_to($self, /, path)\n--\n\n"
     "Start a Journal of this run at `path` (text, bytes or os.PathLike), a file\n"
     "that must not exist yet (it is never opened through a link).  Nodes the run\n"
     "already holds are written first, as they stand.  Raises ValueError when the\n"
     "run is being recorded already, OSError naming the file when it cannot be\n"
     "created."},
};

// No $self here, unlike the methods above. "Not closed" means no final ["c"] record: abandon()
// writes none at interpreter exit, so a job that ends normally without close() also reads as
// incomplete.
inline constexpr orvex::MemberDoc journal_loader[] = {
    {"load_journal",
     "load_journal(source)\n--\n\n"
     "The run tree of a run journal (Runfold.record_to()), complete or cut short.\n\n"
     "`source` is the journal as bytes or text, a path (os.PathLike) or a binary file;\n"
     "a journal still being written reads as far as its last whole record.  Nodes come\n"
     "back as load_json() brings them back from the JSON document of the same tree.\n"
     "A journal that was not closed gives the tree as it stood at its last whole\n"
     "record (a torn last line is left out), and every node it shows started and not\n"
     "stopped is stopped at the last time the journal recorded: a section or plugin\n"
     "with the result aborted and the reason \"the job ended before this node\n"
     "stopped\", a task or the run with that reason among its details (and one\n"
     "aborted count in its summary when that shows none).  The run then holds\n"
     "extra[\"incomplete\"] = True.\n\n"
     "Raises ValueError, naming the record's number and byte offset, for a file that\n"
     "is not a run journal, an unknown version, a record out of order (an event of a\n"
     "node never added, anything after the closing record) or a record whose checksum\n"
     "fails with records after it."},
};

}  // namespace runfold::docs
