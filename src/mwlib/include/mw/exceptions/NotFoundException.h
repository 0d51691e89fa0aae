/*
 * Adds only a type tag; the message is passed first, although what() prints the function first.
 */
#pragma once

#include <mw/exceptions/BRVException.h>

#include <string>

class NotFoundException : public BRVException
{
public:
    NotFoundException(std::string message, std::string function)
        : BRVException("NotFoundException", std::move(message), std::move(function))
    {
    }
};
