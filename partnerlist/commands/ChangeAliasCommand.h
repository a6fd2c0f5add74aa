#pragma once

#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "account/async/AsyncOperation.h"
#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "account/async/Success.h"
#include "foundation/commands/BCommandPtr.h"
#include "partnerlist/core/PListComputerData.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Renames a computer of the list on the server: type 13 {18 = computer id,
// 9 = alias}. The computer entry applies the alias once this reports
// success. Made with make_shared and started once; every Start ends in
// exactly one outcome.
class ChangeAliasCommand : public boost::enable_shared_from_this<ChangeAliasCommand>
{
public:
    using Completion = qxguibackend::AsyncOperationCB<qxguibackend::Success, qxguibackend::ErrorCode>;
    using Operation = qxguibackend::AsyncOperation<qxguibackend::Success, qxguibackend::ErrorCode>;

    // Throws std::invalid_argument without a dependency.
    ChangeAliasCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                       const PListComputerData& computer, const std::wstring& alias,
                       const boost::shared_ptr<Completion>& completion);

    // Builds and sends the command on the backend dispatcher.
    void Start();

    void OnAnswer(const qxhelper::BCommandPtr& answer, const std::wstring& text);
    void OnError(const qxhelper::BCommandPtr& answer, const qxguibackend::ErrorCode& error);
    void OnTimeout(std::uint8_t commandType);

private:
    void Send();

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const std::wstring m_alias;
    const PListComputerData m_computer;
    const boost::shared_ptr<Operation> m_operation;
};

} // namespace Detail
} // namespace qxpartnerlist
