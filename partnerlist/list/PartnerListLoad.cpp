#include "partnerlist/list/PartnerList.h"

// Stand-in bodies until this area is written.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qxpartnerlist
{
namespace Detail
{

void PartnerList::RequestListBuddies(const std::vector<std::uint8_t>& commandTypes)
{
}

void PartnerList::UpdatePartnerListFromCommand(const qxhelper::BCommand& command)
{
}

void PartnerList::ApplyParseListResult(const qxpartnerlistparser::ParseListResult& result, std::uint32_t steps)
{
}

void PartnerList::AddComputersAndForward(const std::vector<PListComputerData>& records)
{
}

void PartnerList::AddComputerAndForward(const boost::shared_ptr<PListComputer>& computer, const Done& completion)
{
}

void PartnerList::AddContactComputerAndForward(const PListContactComputerData& record, std::uint32_t flag)
{
}

void PartnerList::AddAndForwardContactAndContactComputers( const PListContactData& contact, const std::vector<PListContactComputerData>& computers, const std::function<void(const boost::shared_ptr<PListContact>&)>& callback)
{
}

void PartnerList::RequestPartnerListComplete()
{
}

} // namespace Detail
} // namespace qxpartnerlist
