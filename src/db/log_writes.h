// One write to the kernel per commit's log. SQLite hands each page of a commit to the
// write-ahead log in two writes (a 24-byte frame header, then the page): some 140 write calls
// for a new lead, each a system call of a few µs. Here the writes that follow one another in
// the log are gathered in memory and handed over together, at the latest once the commit's
// last frame is in, so the commit returns with all of it in the kernel as before (and any
// failure of that write reported by it). Anything else asked of the log (a read, a sync, its
// size, a write elsewhere, its close) hands over what is gathered first. A statement's undo
// file is written through in pieces the system's VFS takes whole (it refuses 128 KiB or more).
#pragma once

namespace crm {

// Lays this over the process's default VFS, once; configure_sqlite() does it before the first
// connection.
void gather_log_writes();

}  // namespace crm
