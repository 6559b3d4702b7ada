#pragma once

// A file replaced whole or not at all, or written in place where replacing it would
// change what it is.
//
// A temporary file in the same folder, every write checked, flushed, renamed over.  Only
// a regular file or a symbolic link to one is replaced (the link stays, its file is
// replaced; a link to nothing gets its file made); an existing file is refused when a
// plain open for writing would refuse it.  The umask is never touched: a new file gets
// what the kernel gives it, a replaced one keeps its mode.
//
// The file stays what it was: where a rename would split its hard links, give it
// another owner or group, or cannot be made because the folder takes no new file while
// the file itself may be written, the bytes are written into the file instead
// (overwritten from the start, cut to their length, flushed to disk).
//
// Links are followed as the kernel's fs.protected_symlinks lets a plain open follow
// them, whether or not it is set: in a sticky folder everyone may write (/tmp), a link
// that belongs to neither the user nor the folder's owner is refused, dangling or not.

#include <cstdint>
#include <span>
#include <string>

namespace tonewell::base {

struct ReplaceResult {
    bool ok = false;
    std::string reason; // one line, empty on success
};

ReplaceResult replace_file(const std::string& path, std::span<const uint8_t> bytes);

} // namespace tonewell::base
