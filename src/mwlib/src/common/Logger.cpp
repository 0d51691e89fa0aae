#include <mw/common/Logger.h>

namespace {

MwebLogCallback& Hook()
{
    // Starts as a discarding hook before any other library code can log.
    static MwebLogCallback hook = [](const std::string&) {};
    return hook;
}

} // namespace

void SetLogCallback(const MwebLogCallback& callback)
{
    if (callback) {
        Hook() = callback;
    } else {
        Hook() = [](const std::string&) {};
    }
}

void LogMweb(uint8_t level, std::string_view function, unsigned line, const std::string& message)
{
    if (level <= 1) return;
    std::string text = fmt::format("{}({}) - {}", function, line, message);
    if (text.empty() || text.back() != '\n') text += '\n';
    Hook()(text);
}
