#pragma once

#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "account/async/AsyncOperation.h"
#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/PListCreateGroupParams.h"
#include "partnerlist/elements/PListGroupDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Creates a group on the server. The group's key is made here and sent with
// the name; the server's answer names the new group, which is then built
// holding that key. Made with boost::make_shared and started once; the
// outcome reaches the completion object exactly once.
class AddGroupCommand : public boost::enable_shared_from_this<AddGroupCommand>
{
public:
    using Group = boost::shared_ptr<IPListGroupBackend>;
    using Completion = qxguibackend::AsyncOperationCB<Group, qxguibackend::ErrorCode>;

    AddGroupCommand(const PListCreateGroupParams& params, const boost::shared_ptr<PListGroupDependency>& dependency,
                    const boost::shared_ptr<Completion>& completion);

    void Start();

private:
    void SendAddGroup();
    void OnAnswer(const qxhelper::BCommandPtr& answer, const std::wstring& text);
    void OnError(const qxhelper::BCommandPtr& answer, const qxguibackend::ErrorCode& error);
    void OnTimeout(std::uint8_t commandType);

    const PListCreateGroupParams m_params;
    const boost::shared_ptr<PListGroupDependency> m_dependency;
    // Not in the key ring until the group has an id: the answer's group
    // imports it.
    qxhelper::ByteArrayTuple m_keyBlob;
    const boost::shared_ptr<qxguibackend::AsyncOperation<Group, qxguibackend::ErrorCode>> m_operation;
};

} // namespace Detail
} // namespace qxpartnerlist
