#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/commands/SessionChangeCommand.h"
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
class ChangePasswordCommand : public SessionChangeCommand<ChangePasswordCommand, qxhelper::ByteArrayTuple>
{
public:
    // Throws std::invalid_argument without a dependency.
    ChangePasswordCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                          const PListComputerData& computer, const std::wstring& password,
                          const boost::shared_ptr<Completion>& completion);

    // Start (encrypts, builds and sends the command on the backend
    // dispatcher) and the sender's continuations OnAnswer, OnError and
    // OnTimeout come from SessionChangeCommand; the answer reports the
    // encrypted bytes.

private:
    friend class SessionChangeCommand<ChangePasswordCommand, qxhelper::ByteArrayTuple>;

    void Send();
    const qxhelper::ByteArrayTuple& AnswerResult() const { return m_encryptedPassword; }

    const std::wstring m_password;
    qxhelper::ByteArrayTuple m_encryptedPassword;
    const PListComputerData m_computer;
};

} // namespace Detail
} // namespace qxpartnerlist
