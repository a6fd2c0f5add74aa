#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace qxguibackend
{

// The error value of every asynchronous backend operation. The category
// says which numbering the id belongs to: 1 the backend's own numbers,
// 2 codes of the master server, 3 converted system errors, 5 results of the
// account operations, 9 codes of the device-management server. The id always
// comes first in the constructors.
class ErrorCode
{
public:
    static constexpr std::int32_t CategoryBackend = 1;
    static constexpr std::int32_t CategoryMaster = 2;
    static constexpr std::int32_t CategorySystem = 3;
    static constexpr std::int32_t CategoryAccount = 5;
    static constexpr std::int32_t CategoryDeviceManagement = 9;

    explicit ErrorCode(std::int32_t id);
    ErrorCode(std::int32_t id, std::int32_t category);
    ErrorCode(std::int32_t id, std::int32_t category, std::wstring message);
    ErrorCode(std::int32_t id, std::wstring message);

    std::int32_t GetId() const { return Id; }
    std::int32_t GetCategory() const { return Category; }
    std::wstring GetMessage() const { return Message; }
    void SetMessage(std::wstring message) { Message = std::move(message); }

    std::int32_t Category = CategoryBackend;
    std::wstring Message;
    std::int32_t Id = 0;
};

} // namespace qxguibackend
