/*
 * Moves a computer in two stages. The backend copy is changed at once on the calling thread, after
 * both secrets were encrypted for the target group; the GUI copy follows in a posted step that
 * works with the same encrypted values, so both copies end up with identical ones. The posted step
 * also reports the move and raises the change signal.
 */
#include "partnerlist/elements/PListMoveComputerHandler.h"

#include "crypto/CEncryptionError.h"
#include "foundation/logging/Log.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

// The log prefix is not the class name; scripts match it as it is.
const wchar_t* const kEncryptionFailed = L"PListMoveComputeHandler::MoveComputer: Encryption failed.";

} // namespace

PListMoveComputerHandler::PListMoveComputerHandler(const boost::shared_ptr<Dependency::PListDependency>& dependency)
    : m_dependency(dependency)
{
}

void PListMoveComputerHandler::MoveComputer(const boost::shared_ptr<IPListComputerBackend>& computer,
                                            PListGroupID target, MoveReason reason,
                                            const boost::optional<unsigned int>& newOwner, const Completion& completion)
{
    qxhelper::ByteArrayTuple password;
    try
    {
        // Each secret has its own try block, so a password that cannot be encrypted does not cost
        // the computer its note. On an exception the tuple stays empty.
        password = EncryptPassword(computer, target);
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        qxhelper::LogException(kEncryptionFailed, e);
    }
    qxhelper::ByteArrayTuple note;
    try
    {
        note = EncryptNote(computer, target);
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        qxhelper::LogException(kEncryptionFailed, e);
    }
    // Must come after both encryptions: they read password and note from the backend copy, which
    // this call overwrites.
    UpdateBackendComputer(computer, password, note, target, reason, newOwner);

    const auto gui = m_dependency->GetGuiInvoker();
    // At this point the backend copy has already moved. Without a dispatcher the GUI copy keeps
    // its old group and the completion does not run.
    if (!gui)
    {
        qxhelper::LogMessage(L"PListMoveComputerHandler::MoveComputer: no GUI dispatcher", qxhelper::LogLevelError);
        return;
    }
    // The step owns copies of the encrypted values and shares ownership of handler and computer,
    // so it can run after MoveComputer has returned. shared_from_this needs a handler held by a
    // shared_ptr.
    gui->Post(
        [self = shared_from_this(), computer, password, note, target, completion]
        {
            // Read before SetGuiGroupID replaces it: for a move from group 5 to 9 the completion
            // gets 5 and 9.
            const PListGroupID oldGroup = computer->GetGuiData().GetGroupID();
            computer->SetGuiGroupID(target);
            computer->SetGuiEncryptedPassword(password);
            computer->SetGuiEncryptedNote(note);
            if (completion)
                completion(PListComputerMovedSignalArgs(oldGroup, computer->GetComputer(), target));
            computer->EmitComputerChanged(false);
        });
}

qxhelper::ByteArrayTuple PListMoveComputerHandler::EncryptPassword(
    const boost::shared_ptr<IPListComputerBackend>& computer, PListGroupID target) const
{
    const auto encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PListMoveComputerHandler::EncryptPassword: Could not decrypt data");
        // A missing encryption object gives an empty tuple, not an exception, so the move goes on
        // with an empty password.
        return {};
    }
    return encryption->EncryptStringWithGroupKey(target.GetValue(), computer->GetBackendPassword());
}

qxhelper::ByteArrayTuple PListMoveComputerHandler::EncryptNote(const boost::shared_ptr<IPListComputerBackend>& computer,
                                                               PListGroupID target) const
{
    const auto encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PListMoveComputerHandler::EncryptNote: Could not decrypt data");
        return {};
    }
    return encryption->EncryptStringWithGroupKey(target.GetValue(), computer->GetBackendNotes());
}

void PListMoveComputerHandler::UpdateBackendComputer(const boost::shared_ptr<IPListComputerBackend>& computer,
                                                     const qxhelper::ByteArrayTuple& password,
                                                     const qxhelper::ByteArrayTuple& note, PListGroupID target,
                                                     MoveReason reason,
                                                     const boost::optional<unsigned int>& newOwner) const
{
    computer->SetBackendGroupID(target, reason, newOwner);
    computer->SetBackendEncryptedPassword(password);
    computer->SetBackendEncryptedNote(note);
}

} // namespace Detail
} // namespace qxpartnerlist
