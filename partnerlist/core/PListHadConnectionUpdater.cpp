/*
 * Looks up the computers of one machine in the partner list and starts an asynchronous change for
 * those not yet marked as connected to. The call returns without waiting for the outcomes;
 * failures come back through a callback that turns the error into one log line.
 */
#include "partnerlist/core/PListHadConnectionUpdater.h"

#include <string>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/logging/Log.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPartnerList.h"

namespace qxpartnerlist
{
namespace Detail
{
namespace
{

// "category/id message": enough to tell a time-out from a refusal in the log.
std::wstring HadConnectionErrorText(const qxguibackend::ErrorCode& error)
{
    // Category 2 and id 5 give "2/5", or "2/5 timeout" when the message is "timeout"; an empty
    // message adds no trailing space.
    std::wstring text = std::to_wstring(error.GetCategory()) + L"/" + std::to_wstring(error.GetId());
    if (!error.GetMessage().empty())
        text += L" " + error.GetMessage();
    return text;
}

} // namespace

PListHadConnectionUpdater::PListHadConnectionUpdater(const boost::weak_ptr<IPartnerList>& partnerList)
    : m_partnerList(partnerList)
{
}

void PListHadConnectionUpdater::UpdateHadConnectionForMarrockId(const PListMarrockID& marrockId) const
{
    // The locked pointer keeps the list alive for the whole loop; if the list is already gone,
    // there is nothing to mark.
    const boost::shared_ptr<IPartnerList> list = m_partnerList.lock();
    if (!list)
        return;
    for (const auto& computer : list->GetComputersByMarrockID(marrockId))
    {
        if (!computer || computer->GetHadConnection())
            continue;
        // The handler captures nothing, so it may run after this updater is gone.
        auto callback = boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
            nullptr,
            [](const qxguibackend::ErrorCode& error)
            {
                if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
                    qxhelper::LogFormat(boost::wformat(L"PListHadConnectionUpdater::UpdateHadConnectionForMarrockId "
                                                       L"failed: %1%") %
                                            HadConnectionErrorText(error),
                                        qxhelper::LogLevelError);
            });
        computer->ChangeHadConnectionAsync(true, callback);
    }
}

} // namespace Detail
} // namespace qxpartnerlist
