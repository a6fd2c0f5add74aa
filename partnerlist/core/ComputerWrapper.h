#pragma once

#include <cstdint>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/MapCopySide.h"

namespace qxpartnerlist
{
namespace Detail
{

// A computer filed in the backend or GUI maps, under the keys of the copy
// Side reads, taken when the entry was made (the group key again at each
// re-filing).
template <typename Side>
class ComputerWrapper
{
public:
    explicit ComputerWrapper(boost::shared_ptr<IPListComputerBackend> computer)
        : m_computerId(computer ? ReadComputerID(*computer) : 0),
          m_marrockId(computer ? Side::Of(*computer).GetMarrockID().GetValue() : 0),
          m_groupId(computer ? ReadGroupID(*computer) : 0), m_computer(std::move(computer))
    {
    }
    virtual ~ComputerWrapper() = default;

    static std::uint32_t ReadComputerID(const IPListComputerBackend& computer)
    {
        return Side::Of(computer).GetID().GetValue();
    }
    static std::uint32_t ReadGroupID(const IPListComputerBackend& computer)
    {
        return Side::Of(computer).GetGroupID().GetValue();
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

using BackendComputerWrapper = ComputerWrapper<BackendCopy>;
using GUIComputerWrapper = ComputerWrapper<GuiCopy>;

} // namespace Detail
} // namespace qxpartnerlist
