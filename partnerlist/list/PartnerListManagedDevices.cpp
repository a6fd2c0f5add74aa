/*
 * Requests the management information of the account's managed devices and spreads the answer over
 * the computers in the backend maps. The answer arrives asynchronously and is applied only if the
 * list is not disposed and no newer request has raised m_managedDeviceRequests. Each known
 * computer then either gets its record or is told there is none.
 */
#include <map>
#include <vector>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/manageddevice/RequestManagementInfosCommand.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/list/PartnerList.h"

namespace qxpartnerlist
{
namespace Detail
{

// A caller has to raise the counter first and pass its new value; with any other value the answer
// is discarded on arrival.
void PartnerList::InitAllManagedDevices(std::uint32_t generation)
{
    if (!qxversion::IsFlavour1_5_6_16_23_24_29())
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogMessage(L"PartnerList::InitAllManagedDevices(): DeviceManager not found",
                                 qxhelper::LogLevelError);
        return;
    }
    // Captured by both handlers, so the list outlives the pending request.
    const boost::shared_ptr<PartnerList> self = shared_from_this();
    const auto completion =
        boost::make_shared<RequestManagementInfosCommand::Completion>(m_dependency->GetBackendDispatcher(), self);
    completion->SetResultHandler(
        [self, generation](const std::vector<RequestManagementInfosCommand::ManagementInfo>& infos)
        {
            // A newer load has asked again: only its answer describes the
            // list as it stands.
            if (self->IsDisposed() || generation != self->m_managedDeviceRequests)
                return;
            // A copy, so striking out served computers leaves the backend map unchanged.
            auto computers = self->m_backend.computers->GetAllComputersByID();
            for (const auto& info : infos)
            {
                const auto found = computers.find(PListComputerID(info.GetValue(2)));
                if (found == computers.end())
                {
                    // Also a second record for the same computer: the first
                    // one has been applied.
                    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
                        qxhelper::LogFormat(
                            boost::wformat(
                                L"PartnerList::InitAllManagedDevices: Got BuddyID that is not known as machine %1%") %
                                info.GetValue(2),
                            qxhelper::LogLevelError);
                    continue;
                }
                found->second->ManagedDeviceInfoArrived(info, IPListComputerBackend::Callback());
                computers.erase(found);
            }
            // Only computers without a record remain. With 10 and 11 held and a record for 11,
            // this reaches 10 alone.
            for (const auto& rest : computers)
                rest.second->ManagedDeviceInfoNotAvailable();
        });
    // A failed request leaves every computer as it was; the command has
    // logged the failure.
    completion->SetErrorHandler([self](const qxguibackend::ErrorCode&) {});
    boost::make_shared<RequestManagementInfosCommand>(m_dependency, completion)->Start();
}

} // namespace Detail
} // namespace qxpartnerlist
