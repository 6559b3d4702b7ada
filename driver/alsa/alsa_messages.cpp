#include "driver/alsa/alsa_messages.h"

#include "base/text.h"
#include "driver/alsa/deadline_call.h"

#include <alsa/asoundlib.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace tonewell::driver::alsa {

using base::trim;
namespace {

// Where libasound's own messages go on this thread: the lines of the open being made.
// Only the worker's open job ever sets it; elsewhere they are dropped.
thread_local std::vector<std::string>* t_alsa_lines = nullptr;

void alsa_messages(const char*, int, const char*, int err, const char* fmt, ...) {
    std::vector<std::string>* lines = t_alsa_lines;
    if (!lines)
        return;
    char text[512];
    std::va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    try {
        // Only the text: libasound's file, line and function say nothing to a user, and
        // its lines end in a newline of their own.
        std::string_view said_text = text;
        while (!said_text.empty() && std::isspace(static_cast<unsigned char>(said_text.back())))
            said_text.remove_suffix(1);
        std::string said(trim(said_text));
        if (said.empty())
            return;
        if (err)
            said += std::string(": ") + snd_strerror(err);
        lines->push_back(std::move(said));
    } catch (...) {
        // out of memory: the line is lost, libasound goes on
    }
}

} // namespace

CaughtAlsaLines::CaughtAlsaLines(std::vector<std::string>* lines) {
    t_alsa_lines = lines;
}

CaughtAlsaLines::~CaughtAlsaLines() {
    t_alsa_lines = nullptr;
}

// Once each, as statics made once: unlike std::call_once, which wakes futex waiters
// whether there are any or not, they cost no system call.
void read_configuration() {
    [[maybe_unused]] static const int read = snd_config_update();
}

void install_message_handler() {
    [[maybe_unused]] static const int installed = snd_lib_error_set_handler(alsa_messages);
}

bool device_gone(int err) {
    switch (-err) {
    case ENODEV:
    case ENXIO:
    case EBADFD:
    case ESHUTDOWN:
    case EIO:
    case EPIPE:
    case ECONNRESET:
    case ECONNREFUSED:
    case ECONNABORTED:
    case ENOTCONN:
    case EHOSTDOWN:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

std::string reason_for(int err, bool hung, bool opening) {
    if (hung && err == -EBUSY)
        return "not answering (" + std::to_string(kMaxAbandoned) + " calls still hang in it)";
    if (hung)
        return "not answering (a call took longer than " + std::to_string(kCallDeadline.count()) +
               " ms)";
    if (err == -ENOENT || err == -ENODEV)
        return "no such device";
    std::string s = snd_strerror(err);
    if (!s.empty())
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return opening ? "cannot open: " + s : s;
}

} // namespace tonewell::driver::alsa
