#pragma once

#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "account/async/AsyncOperation.h"
#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "account/async/Success.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Changes the connection settings of a computer (kind 1), a contact (kind 2)
// or a group (kind 3, its advanced properties): computers and contacts as
// type 25 {18 = id}, groups as type 70 {17 = id}, followed only by the values
// that differ from the current ones. The pair 68/69 always travels whole, as
// the server reads it as one 64-bit value. Any other kind ends in id 3 with
// nothing sent. Made with make_shared and started once; every Start ends in
// exactly one outcome.
class ChangePListConnectionDataCommand : public boost::enable_shared_from_this<ChangePListConnectionDataCommand>
{
public:
    using Completion = qxguibackend::AsyncOperationCB<qxguibackend::Success, qxguibackend::ErrorCode>;
    using Operation = qxguibackend::AsyncOperation<qxguibackend::Success, qxguibackend::ErrorCode>;

    static constexpr std::int32_t KindComputer = 1;
    static constexpr std::int32_t KindContact = 2;
    static constexpr std::int32_t KindGroup = 3;

    // Throws std::invalid_argument without a dependency.
    ChangePListConnectionDataCommand(std::int32_t kind, std::uint32_t id, const PListConnectionData& newData,
                                     const PListConnectionData& currentData,
                                     const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                     const boost::shared_ptr<Completion>& completion);

    // Builds and sends the command on the backend dispatcher.
    void Start();

    void OnAnswer(const qxhelper::BCommandPtr& answer, const std::wstring& text);
    void OnError(const qxhelper::BCommandPtr& answer, const qxguibackend::ErrorCode& error);
    void OnTimeout(std::uint8_t commandType);

private:
    void Send();
    void AddChangedValues(qxhelper::BCommand& command) const;

    const std::int32_t m_kind;
    const std::uint32_t m_id;
    const PListConnectionData m_newData;
    const PListConnectionData m_currentData;
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<Operation> m_operation;
};

} // namespace Detail
} // namespace qxpartnerlist
