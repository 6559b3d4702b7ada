/*
 * Picks the path of the simulated card's file and decides whether the folder and the file there
 * may be used. SimCard::open takes the path from the environment, has prepare_folder vet or make
 * the folder, and only then goes on to the file; SimCard::open_path starts from a given path and
 * skips the folder step. open_card_file opens the file, making a default card if allowed, and
 * checks it through the descriptor. Each refusal carries a reason and a `lasting` flag, which is
 * false where a retry may succeed.
 */
#include "driver/sim/card_place.h"

#include "base/standard_fds.h"
#include "base/text.h"
#include "driver/mapping/default_card.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::driver {

using base::error_text;
using base::folder_of;
using base::printable;

namespace sim_file {

bool passing(int e) {
    return e == ENOSPC || e == EDQUOT || e == EIO || e == ENOMEM || e == EMFILE || e == ENFILE ||
           e == EAGAIN || e == EINTR || e == EBUSY;
}

bool prepare_folder(const std::string& folder, bool ours, bool create, std::string* error,
                    bool& lasting) {
    lasting = true;
    // An existing entry is no failure here, as the checks below judge what it is. Only the last
    // folder is made: a missing parent gives ENOENT, which counts as passing.
    if (ours && create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        lasting = errno != ENOENT && !passing(errno);
        *error = printable(folder) + ": cannot create folder: " + error_text(errno);
        return false;
    }
    struct stat st {};
    // lstat, not stat: stat would follow a link and the symbolic link test below could never
    // match.
    if (::lstat(folder.c_str(), &st) != 0) {
        const int e = errno;
        // ENOENT is passing at the default place but lasting for a folder the user named.
        lasting = !passing(e) && !(ours && e == ENOENT);
        *error = printable(folder) + ": " + error_text(e);
        if (!ours && e == ENOENT)
            *error += "; TONEWELL_SIM_CARD names a card in a folder that does not exist";
        return false;
    }
    const char* mend = ours ? "; set XDG_RUNTIME_DIR to a folder of your own, or remove this one"
                            : "; choose another path for TONEWELL_SIM_CARD";
    if (S_ISLNK(st.st_mode)) {
        *error = printable(folder) + ": is a symbolic link; refusing to use it" + mend;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = printable(folder) + ": not a folder" + mend;
        return false;
    }
    if (st.st_uid != ::getuid()) {
        *error = printable(folder) + ": belongs to another user; refusing to use it" + mend;
        return false;
    }
    return true;
}

bool open_card_file(const std::string& path, bool read_only, SimCard::Missing missing, bool ours,
                    OpenedCard& out, std::string& error, bool& lasting) {
    lasting = true;
    const std::string where = printable(path);
    const std::string not_a_card =
        ours ? "; remove it to start a new card" : "; choose another path";
    // O_NOFOLLOW turns a link at the path into ELOOP, and O_NONBLOCK keeps a FIFO there from
    // blocking the open before the file type is checked.
    const int mode = read_only ? O_RDONLY : O_RDWR;
    // Two rounds at most: a first ENOENT makes the card and opens again, a second one is returned
    // as an error.
    for (int attempt = 0; out.fd.get() < 0; ++attempt) {
        // Never 0-2: a program's text must not reach the card (standard_fds.h).
        out.fd.reset(base::above_standard_fds(
            ::open(path.c_str(), mode | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)));
        if (out.fd.get() >= 0)
            break;
        const int e = errno;
        if (e == ELOOP) {
            error = where + ": is a symbolic link; refusing to use it";
            return false;
        }
        if (e != ENOENT || attempt > 0 || missing == SimCard::Missing::Fail) {
            error = where + ": " + error_text(e);
            lasting = e != ENOENT && !passing(e);
            return false;
        }
        const auto rows = default_card_rows();
        int failed = 0;
        if (!write_card_file(path, rows, false, &error, &failed)) {
            // `failed` stays 0 for a bad row, and passing(0) is false, so that failure is lasting.
            lasting = !passing(failed);
            return false;
        }
    }
    // Asked of the descriptor, so the answers concern the file opened even if the path is replaced
    // meanwhile.
    struct stat st {};
    if (::fstat(out.fd.get(), &st) != 0) {
        error = where + ": " + error_text(errno);
        lasting = false;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = where + ": not a regular file" + not_a_card;
        return false;
    }
    if (st.st_uid != ::getuid()) {
        error = where + ": belongs to another user; refusing to use it";
        return false;
    }
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    Header& h = out.header;
    const std::string size = "wrong size " + std::to_string(st.st_size) + " bytes";
    // The order matters: a file under 64 bytes is refused before the read, and the magic is
    // compared only once the header is filled. The size field is trusted only under the current
    // magic, so an older card reaches the version message below.
    if (st.st_size < static_cast<off_t>(sizeof(Header)) ||
        !read_exact(out.fd.get(), &h, sizeof h, 0) ||
        (std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 &&
         h.size != static_cast<uint64_t>(st.st_size))) {
        error = where + ": is not a simulated card (" + size + ")" + not_a_card;
        return false;
    }
    // "TWLSIM02" shares the first seven bytes and differs in the eighth. The current magic has
    // that prefix too, hence the second comparison.
    if (std::memcmp(h.magic, kOldMagic, sizeof kOldMagic) == 0 &&
        std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        error = where + ": a simulated card of another Tonewell version (bad magic); remove it "
                        "to start a new card";
        return false;
    }
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        error = where + ": is not a simulated card (bad magic)" + not_a_card;
        return false;
    }
    return true;
}

} // namespace sim_file

using namespace sim_file;

// An empty TONEWELL_SIM_CARD counts as unset, and a relative XDG_RUNTIME_DIR is passed over. User
// 1000 with neither gets /tmp/tonewell-1000/sim-card.
std::string sim_card_path() {
    if (const char* p = std::getenv("TONEWELL_SIM_CARD"); p && *p)
        return p;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
        return std::string(run) + "/tonewell/sim-card";
    return "/tmp/tonewell-" + std::to_string(::getuid()) + "/sim-card";
}

std::unique_ptr<SimCard> SimCard::open(std::string* error, Missing missing, Access access,
                                       bool* lasting) {
    std::string scratch;
    if (!error)
        error = &scratch;
    bool scratch_lasting = false;
    if (!lasting)
        lasting = &scratch_lasting;
    const char* named = std::getenv("TONEWELL_SIM_CARD");
    // Must stay the same test as in sim_card_path, or a folder the user named would be treated as
    // the default one.
    const bool ours = !(named && *named);
    const std::string path = sim_card_path();
    if (!prepare_folder(folder_of(path), ours, missing == Missing::Create, error, *lasting))
        return nullptr;
    return open_at(path, error, missing, access, lasting, ours);
}

// Passes `ours` as false even for the default path, so the file is never described as one to
// remove for not being a card.
std::unique_ptr<SimCard> SimCard::open_path(const std::string& path, std::string* error,
                                            Missing missing, Access access, bool* lasting) {
    return open_at(path, error, missing, access, lasting, false);
}

} // namespace tonewell::driver
