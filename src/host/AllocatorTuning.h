#pragma once

namespace corvanta::host {

// Large blocks (a 50 MB answer, its display text, its line index) go back to the system when
// freed. glibc otherwise raises its mmap threshold after each large free and keeps later blocks
// of tens of megabytes in its arenas, so memory grows from one large answer to the next.
// Returns whether the allocator took the settings (false off glibc or under a sanitizer).
bool returnLargeBlocksWhenFreed();

} // namespace corvanta::host
