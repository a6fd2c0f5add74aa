#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qxmodellocator
{

// Joins a meeting. The tool ships none; the arguments are passed on as the
// caller gave them.
class IMeetingConnector
{
public:
    virtual void Connect(const std::shared_ptr<void>& first, std::uint32_t meetingId, const std::wstring& text,
                         const std::shared_ptr<void>& second, bool firstFlag, bool secondFlag) = 0;
    virtual ~IMeetingConnector() = default;
};

} // namespace qxmodellocator
