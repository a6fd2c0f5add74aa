/*
 * Encrypts a note with the key of the computer's group and sends the result as a buddy change.
 * Send runs the two steps in that order and leaves the encrypted bytes in m_encryptedNote, which
 * AnswerResult hands out by reference, so the member must stay unchanged until the answer has been
 * reported.
 */
#include "partnerlist/commands/SetNoteCommand.h"

#include "partnerlist/commands/GroupKeyEncryption.h"
#include "partnerlist/commands/BuddyChangeWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using namespace BuddyChangeWire;

const GroupKeyEncryptionLog kNoteEncryptionLog{L"SetNoteCommand::EncryptNote: Could not encrypt data",
                                           L"SetNoteCommand::EncryptNote: Encryption error"};
} // namespace

SetNoteCommand::SetNoteCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                               const PListComputerData& computer, const std::wstring& note,
                               const boost::shared_ptr<Completion>& completion)
    : SessionChangeCommand("SetNoteCommand", dependency, completion), m_note(note), m_computer(computer)
{
}

void SetNoteCommand::Send()
{
    if (!EncryptWithGroupKey(*m_dependency, m_computer, m_note, kNoteEncryptionLog, m_encryptedNote))
    {
        // Returning without this call would leave the Start without an outcome, since nothing was
        // sent that could be answered.
        m_operation->OnError(GroupKeyEncryptionError());
        return;
    }

    qxhelper::BCommand command = ChangeBuddyEncryptedCommand(m_computer, kParamNote, m_encryptedNote);
    SendAndReport(command);
}

} // namespace Detail
} // namespace qxpartnerlist
