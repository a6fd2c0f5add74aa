#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "account/async/ErrorCode.h"
#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/PListContactData.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

template <typename Entry>
class ConnectionDataChange;

// A contact of the partner list. It keeps two copies of its record: the
// backend copy, read and changed only on the backend dispatcher, and the GUI
// copy, changed only by steps posted to the GUI dispatcher, where its change
// signal is raised and the callers' callbacks run. Its note travels and is
// kept only encrypted with the key of its group. Made with make_shared.
class PListContact : public IPListContact,
                     public IPListContactBackend,
                     public boost::enable_shared_from_this<PListContact>
{
public:
    PListContact(const boost::shared_ptr<Dependency::PListDependency>& dependency, const PListContactData& data);

    // IPListContact (GUI dispatcher)
    PListContactID GetID() const override;
    PListGroupID GetGroupID() const override;
    PListAccountID GetAccountID() const override;
    boost::signals2::connection RegisterContactChangedSlot(const ContactChangedSlot& slot) override;
    void ChangeAliasAsync(const std::wstring& alias, const Callback& callback) override;
    void ChangePListConnectionDataAsync(const PListConnectionData& data, const Callback& callback) override;
    void SetNoteAsync(const std::wstring& note, const Callback& callback) override;
    const std::string& GetValue114() const override;
    void SetValue114(const std::string& value) override;
    PListConnectionData GetConnectionData() const override;
    const std::wstring& GetValue33() const override;
    const std::wstring& GetAlias() const override;
    std::wstring GetNote() const override;
    std::uint32_t GetValue28() const override;
    std::uint32_t GetValue27() const override;
    bool IsOnline() const override;
    std::uint32_t GetValue52() const override;
    const std::wstring& GetIdentifier() const override;
    qxhelper::ByteArrayTuple GetValue117() const override;

    // IPListContactBackend (backend dispatcher)
    boost::shared_ptr<IPListContact> GetContact() override;
    std::wstring GetBackendNotes() const override;
    const PListContactData& GetGuiData() const override;
    const PListContactData& GetBackendData() const override;
    void ApplyRenameBuddy(const qxhelper::BCommand& command) override;
    void ApplyChangeBuddyProperties(const qxhelper::BCommand& command) override;
    void Dispose() override;
    void SetBackendGroupID(PListGroupID groupId) override;
    void SetGuiGroupID(PListGroupID groupId) override;
    void SetBackendEncryptedNote(const qxhelper::ByteArrayTuple& note) override;
    void SetGuiEncryptedNote(const qxhelper::ByteArrayTuple& note) override;
    void Refresh(const PListContactData& data) override;
    bool DiffersFrom(const PListContactData& data) const override;
    bool RefreshIfChanged(const PListContactData& data) override;
    void EmitContactChanged() override;

private:
    friend class ConnectionDataChange<PListContact>;

    void PostToBackend(std::function<void()> step);
    void PostToGui(std::function<void()> step) const;

    void ChangeAliasOnBackend(const std::wstring& alias, const Callback& callback);
    void SetNoteOnBackend(const std::wstring& note, const Callback& callback);
    void ChangeConnectionDataOnBackend(const PListConnectionData& data, const Callback& callback);
    // Sends a session command whose continuations come back to the backend
    // dispatcher; a refused send answers the caller at once.
    void SendChange(qxhelper::BCommand& command, const Callback& callback, const std::wstring& disposedPrefix,
                    const std::wstring& successText, std::function<void(PListContact&)> applySuccess);

    std::wstring DecryptNote(const PListContactData& data, const wchar_t* noServiceText) const;

    void ForwardToGui();
    void ForwardSuccessToGui(const Callback& callback);
    void ForwardErrorToGui(const Callback& callback, const qxguibackend::ErrorCode& error) const;
    void ForwardDisposedError(const Callback& callback, const std::wstring& message) const;

    PListContactData m_backend;
    PListContactData m_gui;
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    boost::signals2::signal<void(boost::shared_ptr<IPListContact>)> m_changed;
    // Written by Dispose and read only by the backend steps, all on the
    // backend dispatcher.
    bool m_disposed = false;
};

} // namespace Detail
} // namespace qxpartnerlist
