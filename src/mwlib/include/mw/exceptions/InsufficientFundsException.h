/*
 * Can be caught alone or as BRVException; what() carries the function and message, not the type.
 */
#pragma once

#include <mw/exceptions/BRVException.h>

#include <string>

class InsufficientFundsException : public BRVException
{
public:
    InsufficientFundsException(std::string message, std::string function)
        : BRVException("InsufficientFundsException", std::move(message), std::move(function))
    {
    }
};
