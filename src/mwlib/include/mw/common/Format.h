#pragma once

#include <mw/traits/Printable.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace mw::detail {

template <typename T>
std::string DescribeList(const std::vector<T>& items)
{
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) text += ",";
        text += items[i].Describe();
    }
    return text + "]";
}

template <typename T>
struct IsPrintableList : std::false_type {
};
template <typename T, typename A>
struct IsPrintableList<std::vector<T, A>> : std::is_base_of<Traits::IPrintable, T> {
};

// Library objects print through their text form, lists of them as "[a,b]";
// texts and numbers pass through unchanged.
template <typename T>
decltype(auto) ToFormatArg(const T& value)
{
    if constexpr (std::is_base_of_v<Traits::IPrintable, T>) {
        return value.Describe();
    } else if constexpr (IsPrintableList<T>::value) {
        return DescribeList(value);
    } else {
        return (value);
    }
}

} // namespace mw::detail

// Fills a "{}" template at run time; an ill-formed template raises
// fmt::format_error.
template <typename... Args>
std::string ComposeMessage(std::string_view tmpl, const Args&... args)
{
    return fmt::format(fmt::runtime(tmpl), mw::detail::ToFormatArg(args)...);
}

// "<value> - <category message>", e.g. "-5 - ..." for a negative code.
std::string ErrorCodeText(const std::error_code& code);
