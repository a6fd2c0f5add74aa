#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/slot.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

// Another account in the partner list as the front end sees it. The getters
// read the GUI-side copy of the contact and belong to the GUI dispatcher;
// the change signal and the callbacks of the operations run there too.
class IPListContact
{
public:
    using Callback = boost::shared_ptr<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>;
    // A slot may track objects of its own, so that it stops being called
    // once they are gone.
    using ContactChangedSlot = boost::signals2::slot<void(boost::shared_ptr<IPListContact>)>;

    virtual ~IPListContact() = default;

    virtual PListContactID GetID() const = 0;
    virtual PListGroupID GetGroupID() const = 0;
    virtual PListAccountID GetAccountID() const = 0;
    virtual boost::signals2::connection RegisterContactChangedSlot(const ContactChangedSlot& slot) = 0;

    // Changes on the server; the callback runs once the GUI copy holds the
    // change, before the change signal.
    virtual void ChangeAliasAsync(const std::wstring& alias, const Callback& callback) = 0;
    virtual void ChangePListConnectionDataAsync(const PListConnectionData& data, const Callback& callback) = 0;
    // The note leaves only encrypted with the key of the contact's group.
    virtual void SetNoteAsync(const std::wstring& note, const Callback& callback) = 0;

    virtual const std::string& GetValue114() const = 0;
    // A local value: nothing goes to the server.
    virtual void SetValue114(const std::string& value) = 0;
    virtual PListConnectionData GetConnectionData() const = 0;
    virtual const std::wstring& GetValue33() const = 0;
    virtual const std::wstring& GetAlias() const = 0;
    // The note in plain text; empty when it cannot be decrypted.
    virtual std::wstring GetNote() const = 0;
    virtual std::uint32_t GetValue28() const = 0;
    virtual std::uint32_t GetValue27() const = 0;
    // Online states 2, 3 and 5.
    virtual bool IsOnline() const = 0;
    virtual std::uint32_t GetValue52() const = 0;
    // What the contact was added by.
    virtual const std::wstring& GetIdentifier() const = 0;
    // A copy in a buffer of its own.
    virtual qxhelper::ByteArrayTuple GetValue117() const = 0;
};

} // namespace qxpartnerlist
