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
#include "partnerlist/core/PListComputerData.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Sets a computer's password on the server. The password leaves only
// encrypted with the key of the computer's group: type 25 {18 = computer id,
// 35 = encrypted password, 249 = 1}. The result is the encrypted password,
// which the computer entry then keeps. When it cannot be encrypted nothing
// is sent and the outcome is id 7 "Encryption error.". Made with make_shared
// and started once; every Start ends in exactly one outcome.
class ChangePasswordCommand : public boost::enable_shared_from_this<ChangePasswordCommand>
{
public:
    using Completion = qxguibackend::AsyncOperationCB<qxhelper::ByteArrayTuple, qxguibackend::ErrorCode>;
    using Operation = qxguibackend::AsyncOperation<qxhelper::ByteArrayTuple, qxguibackend::ErrorCode>;

    // Throws std::invalid_argument without a dependency.
    ChangePasswordCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                          const PListComputerData& computer, const std::wstring& password,
                          const boost::shared_ptr<Completion>& completion);

    // Encrypts, builds and sends the command on the backend dispatcher.
    void Start();

    void OnAnswer(const qxhelper::BCommandPtr& answer, const std::wstring& text);
    void OnError(const qxhelper::BCommandPtr& answer, const qxguibackend::ErrorCode& error);
    void OnTimeout(std::uint8_t commandType);

private:
    void Send();
    bool EncryptPassword();

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const std::wstring m_password;
    qxhelper::ByteArrayTuple m_encryptedPassword;
    const PListComputerData m_computer;
    const boost::shared_ptr<Operation> m_operation;
};

} // namespace Detail
} // namespace qxpartnerlist
