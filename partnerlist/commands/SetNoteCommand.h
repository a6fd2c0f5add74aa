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

// Sets a computer's note on the server. The note leaves only encrypted with
// the key of the computer's group: type 25 {18 = computer id, 36 = encrypted
// note}. The result is the encrypted note, which the computer entry then
// keeps. When it cannot be encrypted nothing is sent and the outcome is id 7
// "Encryption error.". Made with make_shared and started once; every Start
// ends in exactly one outcome.
class SetNoteCommand : public SessionChangeCommand<SetNoteCommand, qxhelper::ByteArrayTuple>
{
public:
    // Throws std::invalid_argument without a dependency.
    SetNoteCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency, const PListComputerData& computer,
                   const std::wstring& note, const boost::shared_ptr<Completion>& completion);

    // Start (encrypts, builds and sends the command on the backend
    // dispatcher) and the sender's continuations OnAnswer, OnError and
    // OnTimeout come from SessionChangeCommand; the answer reports the
    // encrypted bytes.

private:
    friend class SessionChangeCommand<SetNoteCommand, qxhelper::ByteArrayTuple>;

    void Send();
    const qxhelper::ByteArrayTuple& AnswerResult() const { return m_encryptedNote; }

    const std::wstring m_note;
    qxhelper::ByteArrayTuple m_encryptedNote;
    const PListComputerData m_computer;
};

} // namespace Detail
} // namespace qxpartnerlist
