/*
 * Lists the profiles for the tray menu and switches starting at login on and off, all under the
 * folder base::config_home() gives. Without a home the two path functions return an empty path,
 * which profiles_in() takes as no profiles, autostarts() as off and set_autostart() as an error.
 * Nothing is kept between calls: the entry's presence is the setting, so autostarts() also sees a
 * change made outside Tonewell. Switching on makes the folder first, then replaces the file with
 * autostart_entry()'s text; switching off removes it.
 */
#include "profile/tray_files.h"

#include "base/app_id.h"
#include "base/files.h"
#include "base/replace_file.h"
#include "base/xdg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::profile {
namespace {

// An argument of an Exec line: quoted, with the four characters the rules name escaped.
std::string exec_argument(const std::string& arg) {
    std::string quoted = "\"";
    for (const char c : arg) {
        // A backslash goes before each of the four: /opt/a$b comes out as "/opt/a\$b", quotes
        // included.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

std::string profile_folder() {
    const std::string home = base::config_home();
    return home.empty() ? home : home + "/tonewell";
}

std::vector<std::string> profiles_in(const std::string& folder) {
    std::vector<std::string> found;
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= 4 || !name.ends_with(".twf"))
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // stat() follows links, so a link to a profile counts, while a dangling link or a folder
        // named x.twf is left out.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            found.push_back(path);
    }
    ::closedir(dir);
    // readdir() promises no order. The paths share their folder, so this sorts by name, byte by
    // byte: B.twf before a.twf.
    std::sort(found.begin(), found.end());
    return found;
}

std::string autostart_path() {
    const std::string home = base::config_home();
    return home.empty() ? home : home + "/autostart/" + base::kAppId + ".desktop";
}

std::string autostart_entry(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tonewell\n"
           "Comment=The sound card's Master in the tray\n"
           "Icon=tonewell\n"
           "Exec=" +
           exec_argument(program) +
           " --tray\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool autostarts() {
    const std::string path = autostart_path();
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool set_autostart(bool on, const std::string& program, std::string& error) {
    const std::string path = autostart_path();
    if (path.empty()) {
        error = "neither XDG_CONFIG_HOME nor HOME is set";
        return false;
    }
    if (!on) {
        // An entry already gone is what was asked for, so switching off twice succeeds.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    const std::string folder = path.substr(0, path.rfind('/'));
    if (const int made = base::make_folders(folder); made != 0) {
        error = folder + ": " + std::strerror(made);
        return false;
    }
    const std::string text = autostart_entry(program);
    const base::ReplaceResult written = base::replace_file(
        path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    if (!written.ok)
        error = written.reason;
    return written.ok;
}

} // namespace tonewell::profile
