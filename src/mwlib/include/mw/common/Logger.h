#pragma once

#include <mw/common/Format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The host's hook for MWEB log lines. It receives finished lines only.
using MwebLogCallback = std::function<void(const std::string&)>;

namespace mw {
// Levels the library logs at; 0 and 1 never reach the hook.
constexpr uint8_t LOG_LEVEL_TRACE = 1;
constexpr uint8_t LOG_LEVEL_INFO = 3;
constexpr uint8_t LOG_LEVEL_ERROR = 5;
} // namespace mw

// Installs a copy of the callable; an empty one installs the discarding hook,
// so the hook is never empty.
void SetLogCallback(const MwebLogCallback& callback);

// Hands "<function>(<line>) - <message>" plus a final newline (unless the
// message has one) to the hook. Levels 0 and 1 are dropped.
void LogMweb(uint8_t level, std::string_view function, unsigned line, const std::string& message);

// Same, composing the message from a "{}" template only when the line is kept.
template <typename Arg, typename... Args>
void LogMweb(uint8_t level, std::string_view function, unsigned line, std::string_view tmpl, const Arg& arg,
             const Args&... args)
{
    if (level <= 1) return;
    LogMweb(level, function, line, ComposeMessage(tmpl, arg, args...));
}
