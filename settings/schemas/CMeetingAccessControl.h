#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/properties/PropertyValue.h"

namespace qxclientbase
{

// What the user may do in meetings: a type byte and eight one-byte rights.
// Type 2 is the custom type.
class CMeetingAccessControl
{
public:
    using MeetingAccessControlType = std::uint8_t;
    static constexpr MeetingAccessControlType CustomType = 2;
    static constexpr std::size_t RightCount = 8;

    using IntCallback = std::function<void(const std::wstring&, std::int32_t)>;
    using ValueCallback = std::function<void(const std::wstring&, const qxhelper::PropertyValue&)>;

    explicit CMeetingAccessControl(MeetingAccessControlType type);

    MeetingAccessControlType GetType() const { return m_type; }
    void SetType(MeetingAccessControlType type) { m_type = type; }
    // Indices outside 0..7 read 0 and change nothing.
    std::uint8_t GetRight(std::size_t index) const { return index < m_rights.size() ? m_rights[index] : 0; }
    void SetRight(std::size_t index, std::uint8_t value);

    void EmitAccessType(const IntCallback& callback) const;
    // Rights 0 to 6; the eighth right has no setting.
    void EmitRights(const ValueCallback& callback) const;

private:
    MeetingAccessControlType m_type;
    std::vector<std::uint8_t> m_rights;
};

} // namespace qxclientbase
