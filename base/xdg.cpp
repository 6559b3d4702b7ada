/*
 * Recurses up to the nearest existing ancestor, then makes missing folders on the way back.
 */
#include "base/xdg.h"

#include "base/text.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace tonewell::base {

int make_folders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const std::string parent = folder_of(folder);
    // Ends the recursion, as folder_of gives "/" and "." back unchanged.
    if (parent != folder)
        if (const int err = make_folders(parent); err != 0)
            return err;
    // For "a/b/" the parent call has already made it, hence EEXIST.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

} // namespace tonewell::base
