/*
 * Moves a profile record between memory and disk, leaving the file handling to base and
 * translating its results into this module's own. Reading maps each file status to a ReadStatus,
 * then checks the signature and the length; a record is handed back only when both hold.
 */
#include "profile/profile_file.h"

#include "base/files.h"
#include "base/replace_file.h"

#include <algorithm>
#include <utility>

namespace tonewell::profile {
namespace {

// The record stays all zero on failure, so a caller never gets part of a profile.
ReadResult fail(ReadStatus status, std::string reason, const base::SmallFile& file) {
    ReadResult r;
    r.status = status;
    r.reason = std::move(reason);
    r.error = file.error;
    r.mode = file.mode;
    r.bytes = file.text.size();
    return r;
}

} // namespace

ReadResult read_profile_file(const std::string& path) {
    using base::SmallFile;
    // Only the first 33 bytes count; what follows them is never read.
    const SmallFile file = base::read_small_file(path, kProfileSize, base::Longer::FirstBytes);
    const std::string problem = base::small_file_problem(file, kProfileSize, "a profile");
    switch (file.status) {
    case SmallFile::Status::Ok:
        break;
    case SmallFile::Status::Missing:
    case SmallFile::Status::CannotLook:
    case SmallFile::Status::CannotOpen:
        return fail(ReadStatus::CannotOpen, problem, file);
    case SmallFile::Status::CannotRead:
        return fail(ReadStatus::ReadError, problem, file);
    case SmallFile::Status::NotRegular:
    case SmallFile::Status::TooLarge:
    case SmallFile::Status::Grew:
        return fail(ReadStatus::NotRegular, problem, file);
    }
    ReadResult r;
    const std::size_t got = file.text.size();
    // The read is limited to kProfileSize, so the copy fits the record; a shorter file leaves the
    // remaining bytes 0.
    std::copy(file.text.begin(), file.text.end(), r.record.begin());
    // The signature is judged before the length, so a foreign file of 10 bytes is reported as not
    // a profile, and a 10-byte start of a real one as too short. With under 4 bytes there is no
    // whole signature to judge, and the length decides.
    if (got >= kSignature.size() && !has_signature(r.record))
        return fail(ReadStatus::BadSignature, "not a Tonewell profile (bad signature)", file);
    if (got < kProfileSize)
        return fail(ReadStatus::TooShort,
                    "too short: " + std::to_string(got) + " of " + std::to_string(kProfileSize) +
                        " bytes",
                    file);
    r.status = ReadStatus::Ok;
    return r;
}

WriteResult write_profile_file(const std::string& path, const Record& record) {
    base::ReplaceResult replaced = base::replace_file(path, record);
    WriteResult r;
    r.ok = replaced.ok;
    r.reason = std::move(replaced.reason);
    r.why = replaced.why;
    r.error = replaced.error;
    r.place = std::move(replaced.place);
    r.mode = replaced.mode;
    return r;
}

} // namespace tonewell::profile
