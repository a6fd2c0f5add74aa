#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "foundation/commands/BCommandPtr.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Adds one buddy to the account's partner list on the server: a computer by
// its client id, or a contact by account id or identifier text. The buddy
// goes into an existing group, or into a group the same request creates with
// a fresh key wrapped for the account key. Password and note leave the
// process only encrypted with the key of the target group.
//
// A one-shot object: made with make_shared, started once; while the request
// is out, the sender's continuations keep it alive. Every Start ends in
// exactly one outcome: the early failures of Start call the callback at
// once, everything after the send reaches it on the backend dispatcher.
class AddBuddyCommand : public boost::enable_shared_from_this<AddBuddyCommand>
{
public:
    using Callback = qxguibackend::ResultAndErrorCallback<qxpartnerlistparser::ParseListResult>;
    using DependencyPtr = boost::shared_ptr<Dependency::PListDependency>;

    // Kind values the partner list passes.
    static constexpr std::int32_t KindComputer = 0;
    static constexpr std::int32_t KindContact = 6;

    // A computer. Group id 0 asks the server to create the group named by
    // newGroupName.
    AddBuddyCommand(const DependencyPtr& dependency, const std::shared_ptr<Callback>& callback,
                    std::wstring newGroupName, std::uint32_t groupId, std::wstring alias, std::wstring note,
                    std::int32_t kindValue, const PListConnectionData& connectionData, std::uint32_t computerId,
                    bool hadConnection, std::wstring password);
    // A contact: by account id, or by identifier when the account id is 0.
    AddBuddyCommand(const DependencyPtr& dependency, const std::shared_ptr<Callback>& callback,
                    std::wstring newGroupName, std::uint32_t groupId, std::wstring alias, std::wstring note,
                    std::int32_t kindValue, const PListConnectionData& connectionData, std::wstring contactIdentifier,
                    std::uint32_t accountId);
    ~AddBuddyCommand();

    AddBuddyCommand(const AddBuddyCommand&) = delete;
    AddBuddyCommand& operator=(const AddBuddyCommand&) = delete;

    // Builds the request and hands it to the command sender. The object must
    // be owned by a boost::shared_ptr.
    void Start();

    // The continuations of the send.
    void OnSuccess(const qxhelper::BCommandPtr& answer);
    void OnError(const qxguibackend::ErrorCode& error);

private:
    const DependencyPtr m_dependency;
    const std::shared_ptr<Callback> m_callback;
    const std::wstring m_newGroupName;
    const std::uint32_t m_groupId;
    const std::wstring m_alias;
    const std::wstring m_note;
    const std::int32_t m_kindValue;
    const PListConnectionData m_connectionData;
    const std::uint32_t m_computerId;
    const bool m_hadConnection;
    const std::wstring m_password;
    const std::wstring m_contactIdentifier;
    const std::uint32_t m_accountId;
};

} // namespace Detail
} // namespace qxpartnerlist
