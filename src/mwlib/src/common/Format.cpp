/*
 * Renders an error code as number and message, such as "2 - No such file or directory".
 */
#include <mw/common/Format.h>

std::string ErrorCodeText(const std::error_code& code)
{
    return fmt::format("{} - {}", code.value(), code.message());
}
