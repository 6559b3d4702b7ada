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
#include <sys/types.h>

namespace tonewell::base {

struct ReplaceResult {
    bool ok = false;
    std::string reason; // one line, empty on success
    // What the reason says, for a reader that words it itself (the window, in the
    // user's language): why, the errno, the folder or link it names, what stands at the
    // name.  replace_reason words it in English.
    enum class Why : uint8_t {
        None,
        CannotWrite,           // "cannot write: ERROR"
        CannotFlush,           // "cannot flush to disk: ERROR"
        CannotOpenFolder,      // "cannot open the folder PLACE: ERROR"
        CannotWriteToIt,       // "cannot write to it: ERROR"
        NotRegular,            // "the name is not a regular file; nothing was replaced"
        CannotCreateIn,        // "cannot create a file in PLACE: ERROR"
        CannotCreate,          // "cannot create a file: ERROR"
        CannotKeepPermissions, // "cannot keep the file's permissions: ERROR"
        CannotClose,           // "cannot close: ERROR"
        CannotReplace,         // "cannot replace the file: ERROR"
        CannotCreateLinked,    // "cannot create the file the link points to: ERROR"
        ForeignLink,           // "refusing to follow a link another user owns in a shared
                               // folder (PLACE, when given); nothing was written"
        CannotFollowLink,      // "cannot follow the symbolic link: ERROR"
        CannotSave,            // "cannot save: ERROR"
        LinkToNonFile,         // "the name is a symbolic link to KIND, not to a file; ..."
        NameIsNonFile,         // "the name is KIND, not a file; nothing was replaced"
        KeptChanging,          // "the file kept changing while it was saved"
    };
    Why why = Why::None;
    int error = 0;
    std::string place;
    mode_t mode = 0;
};

// The reason of a result that failed, in English; empty for one that went.
std::string replace_reason(const ReplaceResult& result);

ReplaceResult replace_file(const std::string& path, std::span<const uint8_t> bytes);

} // namespace tonewell::base
