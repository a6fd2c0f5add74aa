#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace qxclientbase
{
// A category that other processes know by its name alone, with its texts
// given by one function. Codes compare by the category's address, so each
// one lives as a single static instance behind its own accessor.
class NamedErrorCategory : public boost::system::error_category
{
public:
    using MessageFunction = std::string (*)(int value);

    NamedErrorCategory(const char* name, MessageFunction message) noexcept : m_name(name), m_message(message) {}

    const char* name() const noexcept override { return m_name; }
    std::string message(int value) const override { return m_message(value); }

private:
    const char* m_name;
    MessageFunction m_message;
};
} // namespace qxclientbase
