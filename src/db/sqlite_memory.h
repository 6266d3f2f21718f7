// SQLite's small allocations (a statement's registers, records and cursors: some 1,200 for a
// new lead) served from lists of free blocks kept per thread. This build of SQLite has no
// lookaside memory, and the C library's small caches overflow on that many blocks of a size.
#pragma once

namespace crm {

// Hands SQLite the allocator. Only before SQLite starts (configure_sqlite); later it does nothing.
void use_sqlite_block_lists();

}  // namespace crm
