#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "account/login/exchange/ILoginStatistics.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

class PartnerListBackendSide;
class PartnerListGuiSide;
class PartnerListSession;
struct PartnerListElementHelpers;

// The load of the list: the list the server sends, read and brought in line
// with what the list holds, the request for it when one was lost, the
// completion of the list and the management information of its managed
// devices. Runs on the backend dispatcher. Always owned by a shared pointer.
class PartnerListLoader : public boost::enable_shared_from_this<PartnerListLoader>, private boost::noncopyable
{
public:
    using StatisticsPtr = std::shared_ptr<qxguibackend::Account::ILoginStatistics>;

    PartnerListLoader(boost::shared_ptr<Dependency::PListDependency> dependency,
                      boost::shared_ptr<PartnerListSession> session, boost::shared_ptr<PartnerListBackendSide> backend,
                      boost::shared_ptr<PartnerListGuiSide> gui,
                      boost::shared_ptr<const PartnerListElementHelpers> helpers, StatisticsPtr statistics);

    // Asks the server for the list again when the command types that timed
    // out call for it.
    void RequestListBuddies(const std::vector<std::uint8_t>& commandTypes);
    void UpdatePartnerListFromCommand(const qxhelper::BCommand& command);
    // steps: 1 groups, 4 computers, 2 contacts, 8 online states, 16 contact
    // computers.
    void ApplyParseListResult(const qxpartnerlistparser::ParseListResult& result, std::uint32_t steps);
    // Asks for the management information of every managed device of the
    // account and hands each computer its record; only the answer of the
    // newest generation is applied.
    void InitAllManagedDevices(std::uint32_t generation);
    // The generation of the newest managed-device request; for tests.
    std::uint32_t GetManagedDeviceRequestCounter() const { return m_managedDeviceRequests; }

private:
    // Each brings one kind of element in line with a received list: refresh
    // what is held, create what is new, remove what the list no longer names.
    void UpdateGroups(const std::vector<qxpartnerlistparser::ParsedGroup>& groups);
    void UpdateComputers(const std::vector<qxpartnerlistparser::ParsedBuddy>& computers);
    void UpdateContacts(const std::vector<qxpartnerlistparser::ParsedBuddy>& contacts);
    void UpdateContactComputers(const std::vector<qxpartnerlistparser::ParsedContactComputer>& computers);

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<PartnerListSession> m_session;
    const boost::shared_ptr<PartnerListBackendSide> m_backend;
    const boost::shared_ptr<PartnerListGuiSide> m_gui;
    const boost::shared_ptr<const PartnerListElementHelpers> m_helpers;
    const StatisticsPtr m_statistics;
    std::uint32_t m_managedDeviceRequests = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
