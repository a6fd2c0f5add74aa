#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/PListContactData.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

// A contact as the partner list, the move handler and the handler of pushed
// commands see it. Everything here runs on the backend dispatcher and reads
// or changes the backend copy, except the Gui operations and
// EmitContactChanged, which belong to the GUI dispatcher.
class IPListContactBackend
{
public:
    virtual ~IPListContactBackend() = default;

    // Throws boost::bad_weak_ptr for a contact that no shared pointer owns.
    virtual boost::shared_ptr<IPListContact> GetContact() = 0;
    // The backend copy's note in plain text; empty when it cannot be
    // decrypted.
    virtual std::wstring GetBackendNotes() const = 0;
    virtual const PListContactData& GetGuiData() const = 0;
    virtual const PListContactData& GetBackendData() const = 0;

    // Pushed by the server: type 13 and type 25 for this contact.
    virtual void ApplyRenameBuddy(const qxhelper::BCommand& command) = 0;
    virtual void ApplyChangeBuddyProperties(const qxhelper::BCommand& command) = 0;

    // From now on the contact's own changes answer with error 5; pushes,
    // refreshes and moves still apply.
    virtual void Dispose() = 0;

    // The steps of a move to another group.
    virtual void SetBackendGroupID(PListGroupID groupId) = 0;
    virtual void SetGuiGroupID(PListGroupID groupId) = 0;
    virtual void SetBackendEncryptedNote(const qxhelper::ByteArrayTuple& note) = 0;
    virtual void SetGuiEncryptedNote(const qxhelper::ByteArrayTuple& note) = 0;

    // Takes the record of a reloaded list.
    virtual void Refresh(const PListContactData& data) = 0;
    virtual bool DiffersFrom(const PListContactData& data) const = 0;
    virtual bool RefreshIfChanged(const PListContactData& data) = 0;
    virtual void EmitContactChanged() = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
