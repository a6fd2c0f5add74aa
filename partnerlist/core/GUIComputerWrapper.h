#pragma once

#include <cstdint>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListComputerBackend.h"

namespace qxpartnerlist
{
namespace Detail
{

// A computer filed in the GUI maps, under the keys of its GUI copy
// taken when the entry was made (the group key again at each re-filing).
class GUIComputerWrapper
{
public:
    explicit GUIComputerWrapper(boost::shared_ptr<IPListComputerBackend> computer)
        : m_computerId(computer ? ReadComputerID(*computer) : 0),
          m_marrockId(computer ? computer->GetGuiData().GetMarrockID().GetValue() : 0),
          m_groupId(computer ? ReadGroupID(*computer) : 0), m_computer(std::move(computer))
    {
    }
    virtual ~GUIComputerWrapper() = default;

    static std::uint32_t ReadComputerID(const IPListComputerBackend& computer)
    {
        return computer.GetGuiData().GetID().GetValue();
    }
    static std::uint32_t ReadGroupID(const IPListComputerBackend& computer)
    {
        return computer.GetGuiData().GetGroupID().GetValue();
    }

    std::uint32_t GetComputerID() const { return m_computerId; }
    std::uint32_t GetMarrockID() const { return m_marrockId; }
    std::uint32_t GetGroupID() const { return m_groupId; }
    void SetGroupID(std::uint32_t groupId) { m_groupId = groupId; }
    const boost::shared_ptr<IPListComputerBackend>& GetComputer() const { return m_computer; }

private:
    std::uint32_t m_computerId;
    std::uint32_t m_marrockId;
    std::uint32_t m_groupId;
    boost::shared_ptr<IPListComputerBackend> m_computer;
};

} // namespace Detail
} // namespace qxpartnerlist
