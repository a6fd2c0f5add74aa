/*
 * Encrypts a computer's new password with its group key, sends the result and reports those same
 * encrypted bytes on success. Send fills m_encryptedPassword before the request goes out, since
 * AnswerResult returns that member when the answer arrives.
 */
#include "partnerlist/commands/ChangePasswordCommand.h"

#include "partnerlist/commands/BuddyChangeWire.h"
#include "partnerlist/commands/GroupKeyEncryption.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using namespace BuddyChangeWire;

const GroupKeyEncryptionLog kEncryptionLog{L"ChangePasswordCommand::EncryptPassword: Could not encrypt data",
                                           L"PListComputer::ChangePasswordAsync:: Encryption error"};
} // namespace

ChangePasswordCommand::ChangePasswordCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                             const PListComputerData& computer, const std::wstring& password,
                                             const boost::shared_ptr<Completion>& completion)
    : SessionChangeCommand("ChangePasswordCommand", dependency, completion), m_password(password), m_computer(computer)
{
}

void ChangePasswordCommand::Send()
{
    if (!EncryptWithGroupKey(*m_dependency, m_computer, m_password, kEncryptionLog, m_encryptedPassword))
    {
        // No request is out yet, so the failure is reported here; returning at once keeps a second
        // outcome from following.
        m_operation->OnError(GroupKeyEncryptionError());
        return;
    }

    qxhelper::BCommand command = ChangeBuddyEncryptedCommand(m_computer, kParamPassword, m_encryptedPassword);
    // Set here and not in the shared builder, so other commands made with that builder do not
    // carry it.
    command.SetParam249(PartnerListWire::BuddyParam249);
    SendAndReport(command);
}

} // namespace Detail
} // namespace qxpartnerlist
