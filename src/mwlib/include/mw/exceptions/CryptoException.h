/*
 * Error type for refused curve operations, catchable apart from the other BRVException kinds.
 */
#pragma once

#include <mw/exceptions/BRVException.h>

#include <string>

class CryptoException : public BRVException
{
public:
    CryptoException(std::string message, std::string function)
        : BRVException("CryptoException", std::move(message), std::move(function))
    {
    }
};
