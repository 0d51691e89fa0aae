/*
 * Builds message pairs through a replaceable hook, consulted anew at each call.
 */
#include <util/translation.h>

std::function<std::string(const char*)> TranslationHook;

BilingualText TranslateLiteral(const char* literal)
{
    if (TranslationHook) return BilingualText{literal, TranslationHook(literal)};
    return BilingualText{literal, literal};
}
