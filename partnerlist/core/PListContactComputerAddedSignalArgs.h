#pragma once

#include <cstdint>
#include <utility>

#include <boost/shared_ptr.hpp>

namespace qxpartnerlist
{

class IPListContactComputer;

// A contact's computer was added. The flag says how: 1 while a whole list
// was applied, 0 for a single push of the server, 2 from the element
// observer.
class PListContactComputerAddedSignalArgs
{
public:
    PListContactComputerAddedSignalArgs(boost::shared_ptr<IPListContactComputer> contactComputer, std::uint32_t flag)
        : m_contactComputer(std::move(contactComputer)), m_flag(flag)
    {
    }

    boost::shared_ptr<IPListContactComputer> GetContactComputer() const { return m_contactComputer; }
    std::uint32_t GetFlag() const { return m_flag; }

private:
    boost::shared_ptr<IPListContactComputer> m_contactComputer;
    std::uint32_t m_flag;
};

} // namespace qxpartnerlist
