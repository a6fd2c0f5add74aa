#include "partnerlist/list/PartnerListSession.h"

#include <utility>

#include <boost/weak_ptr.hpp>

#include "account/company/ICompany.h"
#include "account/session/IAccountSessionData.h"
#include "partnerlist/core/IPListCommandSender.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
// The session data's state of a connected session.
constexpr std::int32_t kPartnerListConnectedState = 1;
} // namespace

PartnerListSession::PartnerListSession(boost::shared_ptr<Dependency::PListDependency> dependency)
    : m_dependency(std::move(dependency))
{
}

bool PartnerListSession::HasData() const { return m_dependency->GetAccountSessionData() != nullptr; }

std::uint32_t PartnerListSession::GetSessionId() const
{
    const auto data = m_dependency->GetAccountSessionData();
    return data ? data->GetSessionId() : 0;
}

bool PartnerListSession::IsConnected() const
{
    const auto data = m_dependency->GetAccountSessionData();
    return data && data->GetState() == kPartnerListConnectedState;
}

void PartnerListSession::Follow(const TimedOut& timedOut, const Changed& changed)
{
    const bool hadSession = HasData();
    m_dependency->RefreshSessionData();

    const auto sender = m_dependency->GetCommandSender();
    if (!m_timeouts.connected() && sender)
    {
        // The time-outs are reported where the account's timer runs; the
        // list's own work stays on its backend side.
        const boost::weak_ptr<PartnerListSession> weak = shared_from_this();
        m_timeouts = sender->RegisterCommandTimeoutSlot(
            [weak, timedOut](const std::vector<std::uint8_t>& commandTypes)
            {
                const auto self = weak.lock();
                if (!self)
                    return;
                const auto backend = self->m_dependency->GetBackendDispatcher();
                if (!backend)
                    return;
                backend->Post(
                    [weak, timedOut, commandTypes]
                    {
                        if (weak.lock())
                            timedOut(commandTypes);
                    });
            });
    }

    const auto data = m_dependency->GetAccountSessionData();
    const auto rights = data ? data->GetCompany() : nullptr;
    if (!rights)
        return;
    // The company's rights may change on any thread; the computers are
    // walked on the backend side, and only while the list lives.
    const boost::weak_ptr<PartnerListSession> weak = shared_from_this();
    m_rights = rights->ConnectChanged(
        [weak, changed]
        {
            const auto self = weak.lock();
            const auto backend = self ? self->m_dependency->GetBackendDispatcher() : nullptr;
            if (!backend)
                return;
            backend->Post(
                [weak, changed]
                {
                    if (weak.lock())
                        changed();
                });
        });
    if (hadSession)
        changed();
}

} // namespace Detail
} // namespace qxpartnerlist
