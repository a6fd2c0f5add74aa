/*
 * Moves a contact by the same two stages as a computer, with a note as its one secret. The note is
 * encrypted for the target group and stored in the backend copy on the calling thread; a posted
 * step then brings the GUI copy in line, reports the move and raises the change signal.
 */
#include "partnerlist/elements/PListMoveContactHandler.h"

#include "crypto/CEncryptionError.h"
#include "foundation/logging/Log.h"

namespace qxpartnerlist
{
namespace Detail
{

PListMoveContactHandler::PListMoveContactHandler(const boost::shared_ptr<Dependency::PListDependency>& dependency)
    : m_dependency(dependency)
{
}

void PListMoveContactHandler::MoveContact(const boost::shared_ptr<IPListContactBackend>& contact, PListGroupID target,
                                          const Completion& completion)
{
    qxhelper::ByteArrayTuple note;
    try
    {
        // Has to run before UpdateBackendContact, which overwrites the backend note that is read
        // here. If it throws, note stays empty and the move continues.
        note = EncryptNote(contact, target);
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        qxhelper::LogException(L"PListMoveContactHandler::MoveContact: Encryption failed.", e);
    }
    UpdateBackendContact(contact, target, note);

    const auto gui = m_dependency->GetGuiInvoker();
    // The backend copy has moved by now; without a dispatcher the GUI copy stays in its old group
    // and the completion is not called.
    if (!gui)
    {
        qxhelper::LogMessage(L"PListMoveContactHandler::MoveContact: no GUI dispatcher", qxhelper::LogLevelError);
        return;
    }
    gui->Post(
        [self = shared_from_this(), contact, note, target, completion]
        {
            // Taken before SetGuiGroupID, since the completion reports both the old and the new
            // group.
            const PListGroupID oldGroup = contact->GetGuiData().GetGroupID();
            contact->SetGuiGroupID(target);
            contact->SetGuiEncryptedNote(note);
            if (completion)
                completion(PListContactMovedSignalArgs(oldGroup, contact->GetContact(), target));
            contact->EmitContactChanged();
        });
}

qxhelper::ByteArrayTuple PListMoveContactHandler::EncryptNote(const boost::shared_ptr<IPListContactBackend>& contact,
                                                              PListGroupID target) const
{
    const auto encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogMessage(L"PListMoveContactHandler::EncryptNote: Could not encrypt Group data",
                                 qxhelper::LogLevelError);
        // The empty result is stored like an encrypted note, so the contact moves without one.
        return {};
    }
    return encryption->EncryptStringWithGroupKey(target.GetValue(), contact->GetBackendNotes());
}

void PListMoveContactHandler::UpdateBackendContact(const boost::shared_ptr<IPListContactBackend>& contact,
                                                   PListGroupID target, const qxhelper::ByteArrayTuple& note) const
{
    contact->SetBackendGroupID(target);
    contact->SetBackendEncryptedNote(note);
}

} // namespace Detail
} // namespace qxpartnerlist
