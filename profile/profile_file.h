#pragma once

#include "base/replace_file.h"
#include "profile/profile.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace tonewell::profile {

enum class ReadStatus { Ok, CannotOpen, NotRegular, ReadError, TooShort, BadSignature };

struct ReadResult {
    ReadStatus status = ReadStatus::CannotOpen;
    Record record{};
    std::string reason; // one line, empty on success
    // What the reason says, for a reader that words it itself (the window, in the
    // user's language): the errno of CannotOpen and ReadError, what stands at the name
    // for NotRegular, how many bytes a TooShort profile has.
    int error = 0;
    mode_t mode = 0;
    std::size_t bytes = 0;
};

// Reads the first 33 bytes of a profile and checks its signature.  Never blocks: a
// FIFO, device or folder is refused before anything is read.
ReadResult read_profile_file(const std::string& path);

struct WriteResult {
    bool ok = false;
    std::string reason; // one line, empty on success
    // What the reason says, for a reader that words it itself (the window).
    base::ReplaceResult::Why why = base::ReplaceResult::Why::None;
    int error = 0;
    std::string place;
    mode_t mode = 0;
};

// Writes the record so that an existing file is replaced whole or not at all: a
// temporary file in the same folder, every write checked, flushed, renamed over.  Only
// a regular file or a symbolic link to one is replaced (the link stays, its file is
// replaced; a link to nothing gets its file made); an existing file is refused when a
// plain open for writing would refuse it.  The umask is never touched: a new file gets
// what the kernel gives it, a replaced one keeps its mode.
//
// The file stays what it was: where a rename would split its hard links, give it
// another owner or group, or cannot be made because the folder takes no new file while
// the file itself may be written, the 33 bytes are written into the file instead
// (overwritten from the start, cut to 33, flushed to disk).
//
// Links are followed as the kernel's fs.protected_symlinks lets a plain open follow
// them, whether or not it is set: in a sticky folder everyone may write (/tmp), a link
// that belongs to neither the user nor the folder's owner is refused, dangling or not.
WriteResult write_profile_file(const std::string& path, const Record& record);

} // namespace tonewell::profile
