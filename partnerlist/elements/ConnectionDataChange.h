#pragma once

#include <cstdint>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "account/async/ErrorCode.h"
#include "account/async/Success.h"
#include "partnerlist/commands/ChangePListConnectionDataCommand.h"
#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// The change of a contact's or a group's connection settings, started on the
// backend dispatcher: the entry's backend copy takes the new settings only
// once the server agrees. The outcome holds the entry weakly and applies only
// while it lives; it does not look at the disposed flag, as a disposed entry
// still keeps its data current. (A computer answers a disposed caller
// differently and keeps its own.)
//
// Entry keeps its backend copy in m_backend and forwards with
// ForwardSuccessToGui and ForwardErrorToGui; it declares this class a friend.
template <typename Entry>
class ConnectionDataChange
{
public:
    static void Start(const boost::shared_ptr<Entry>& entry, std::int32_t kind,
                      const boost::shared_ptr<Dependency::PListDependency>& dependency, const PListConnectionData& data,
                      const typename Entry::Callback& callback)
    {
        const boost::weak_ptr<Entry> weak = entry;
        const auto completion =
            boost::make_shared<ChangePListConnectionDataCommand::Completion>(dependency->GetBackendDispatcher(), entry);
        completion->SetResultHandler(
            [weak, data, callback](const qxguibackend::Success&)
            {
                if (const auto self = weak.lock())
                {
                    self->m_backend.SetConnectionData(data);
                    self->ForwardSuccessToGui(callback);
                }
            });
        completion->SetErrorHandler(
            [weak, callback](const qxguibackend::ErrorCode& error)
            {
                if (const auto self = weak.lock())
                    self->ForwardErrorToGui(callback, error);
            });
        boost::make_shared<ChangePListConnectionDataCommand>(kind, entry->m_backend.GetID().GetValue(), data,
                                                             entry->m_backend.GetConnectionData(), dependency,
                                                             completion)
            ->Start();
    }
};

} // namespace Detail
} // namespace qxpartnerlist
