/*
 * Tags a BRVException as "FileException"; the tag is absent from what() and read through
 * GetType().
 */
#pragma once

#include <mw/exceptions/BRVException.h>

#include <string>

class FileException : public BRVException
{
public:
    FileException(std::string message, std::string function)
        : BRVException("FileException", std::move(message), std::move(function))
    {
    }
};
