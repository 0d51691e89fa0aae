#pragma once

#include <stdexcept>
#include <string>

// Root of the MWEB library's exceptions. what() is the description text:
// the throwing function's name, ": ", then the message.
class BRVException : public std::runtime_error
{
public:
    BRVException(std::string type, std::string message, std::string function)
        : std::runtime_error(function + ": " + message),
          m_type(std::move(type)),
          m_message(std::move(message)),
          m_function(std::move(function)),
          m_what(m_function + ": " + m_message)
    {
    }

    const char* what() const noexcept override { return m_what.c_str(); }

    const std::string& GetType() const noexcept { return m_type; }
    const std::string& GetMsg() const noexcept { return m_message; }
    const std::string& GetFunction() const noexcept { return m_function; }

private:
    std::string m_type;
    std::string m_message;
    std::string m_function;
    std::string m_what;
};
