// Messages held twice: the untranslated English text and its translation.
#ifndef TVR_UTIL_TRANSLATION_H
#define TVR_UTIL_TRANSLATION_H

#include <tinyformat.h>

#include <functional>
#include <string>
#include <utility>

struct BilingualText {
    std::string original;   // untranslated
    std::string translated; // what the user sees

    BilingualText() = default;
    BilingualText(std::string original_text, std::string translated_text)
        : original(std::move(original_text)), translated(std::move(translated_text)) {}

    BilingualText& operator+=(const BilingualText& rhs)
    {
        original += rhs.original;
        translated += rhs.translated;
        return *this;
    }

    // Emptiness is that of the untranslated half.
    bool empty() const { return original.empty(); }

    void clear()
    {
        original.clear();
        translated.clear();
    }

    friend bool operator==(const BilingualText& a, const BilingualText& b)
    {
        return a.original == b.original && a.translated == b.translated;
    }
};

inline BilingualText operator+(BilingualText lhs, const BilingualText& rhs)
{
    lhs += rhs;
    return lhs;
}

// Both halves the same text (messages that are never translated).
inline BilingualText UntranslatedText(std::string text)
{
    return BilingualText{text, text};
}

// The process's translation function; empty in programs without translations, which
// makes every translated half equal its original.
extern std::function<std::string(const char*)> TranslationHook;

// A message literal with its translation.
BilingualText TranslateLiteral(const char* literal);

namespace tinyformat {

// Composes each half with the same arguments.
template <typename... Args>
BilingualText composeText(const BilingualText& fmt, const Args&... args)
{
    std::string original = composeText(fmt.original, args...);
    std::string translated = composeText(fmt.translated, args...);
    return BilingualText{std::move(original), std::move(translated)};
}

} // namespace tinyformat

#endif // TVR_UTIL_TRANSLATION_H
