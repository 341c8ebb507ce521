#pragma once
// The vault files' system layer: the operating system's own, except that a
// write-ahead log's frames reach the file in one write each.
//
// The engine writes a log frame as two writes, its 24-byte header and then
// its page, so a commit of a few hundred pages makes twice as many system
// calls as it has frames. This layer holds a small write back until the next
// one: one that continues it goes out together with it, in one call; any
// other use of the file (a read, a flush, a size, a lock, a write elsewhere,
// the close) first writes what is held. The bytes and their order in the
// file stay exactly the engine's, and every flush still comes after every
// write before it; a commit ends with the frame's page (or, after frames
// the engine rewrote, with the flush every vault commit makes), so nothing
// is held once it has committed. Every other file (the database itself, its
// shared memory, journals, a backup's copy) is the operating system layer's,
// untouched. The joined buffer holds file bytes only (pages as encrypted).
namespace brisel::db {

// The name to open vault files with: registers the layer on first use (with
// the engine initialised), over the engine's default layer. Null when it
// could not be registered: the engine's default layer is used then.
const char* joined_wal_writes_vfs();

}  // namespace brisel::db
