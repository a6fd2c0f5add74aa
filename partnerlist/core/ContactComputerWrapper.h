#pragma once

#include <cstdint>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/MapCopySide.h"

namespace qxpartnerlist
{
namespace Detail
{

// A contact computer filed in the backend or GUI maps, under the keys of the
// copy Side reads, taken when the entry was made.
template <typename Side>
class ContactComputerWrapper
{
public:
    explicit ContactComputerWrapper(boost::shared_ptr<IPListContactComputerBackend> computer)
        : m_contactId(computer ? Side::Of(*computer).GetContactID().GetValue() : 0),
          m_number(computer ? Side::Of(*computer).GetNumber() : 0),
          m_marrockId(computer ? Side::Of(*computer).GetMarrockID().GetValue() : 0), m_computer(std::move(computer))
    {
    }
    virtual ~ContactComputerWrapper() = default;

    // The (contact, number) pair as one hashable value, contact in the high half.
    static std::uint64_t MakeKey(std::uint32_t contactId, std::uint32_t number)
    {
        return (static_cast<std::uint64_t>(contactId) << 32) | number;
    }
    static std::uint64_t ReadKey(const IPListContactComputerBackend& computer)
    {
        const auto& data = Side::Of(computer);
        return MakeKey(data.GetContactID().GetValue(), data.GetNumber());
    }

    std::uint32_t GetContactID() const { return m_contactId; }
    std::uint32_t GetNumber() const { return m_number; }
    std::uint32_t GetMarrockID() const { return m_marrockId; }
    std::uint64_t GetKey() const { return MakeKey(m_contactId, m_number); }
    const boost::shared_ptr<IPListContactComputerBackend>& GetContactComputer() const { return m_computer; }

private:
    std::uint32_t m_contactId;
    std::uint32_t m_number;
    std::uint32_t m_marrockId;
    boost::shared_ptr<IPListContactComputerBackend> m_computer;
};

using BackendContactComputerWrapper = ContactComputerWrapper<BackendCopy>;
using GUIContactComputerWrapper = ContactComputerWrapper<GuiCopy>;

} // namespace Detail
} // namespace qxpartnerlist
