/*
 * Keeps a local list of shares for one key and brings the server in line with it. Reading merges
 * the server's answer into the list, changing edits the list alone, and applying compares wanted
 * with known permissions to work out the commands. The id types and their converter are template
 * parameters, so the same code serves a group shared with accounts and an account sharing groups.
 * The public operations take shared_from_this before posting, so the editor has to be owned by a
 * boost::shared_ptr.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "account/session/IAccountSessionData.h"
#include "crypto/CEncryptionError.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "partnerlist/commands/ISharedCommand.h"
#include "partnerlist/commands/SharedCommandParams.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListIDs.h"
#include "partnerlist/core/PermissionInformation.h"

namespace qxpartnerlist
{

// Turns the editor's key and other ids into wire values and back.
template <typename Key, typename Other>
struct PListSharedIdConvert
{
    static std::uint32_t FromKey(const Key& key) { return key.GetValue(); }
    static std::uint32_t FromOther(const Other& other) { return other.GetValue(); }
    static Other ToOther(std::uint32_t value) { return Other(value); }
};
using ConvertIDsGroup = PListSharedIdConvert<PListGroupID, PListAccountID>;
using ConvertIDContacts = PListSharedIdConvert<PListAccountID, PListGroupID>;

// The share editor behind both interfaces: a pending list of (other id ->
// permission) filled from the server and changed locally, applied as at most
// three commands (share, unshare, change) whose answers are counted until all
// are in. Every operation runs on the backend dispatcher, answers included, so
// the list needs no lock; outcomes reach the caller through the GUI invoker.
// Posted work and pending answers hold the editor.
template <typename Key, typename Other, typename Convert>
class PListSharedData : public boost::enable_shared_from_this<PListSharedData<Key, Other, Convert>>
{
public:
    using Hook = std::function<void(const Other&)>;
    using Permissions = std::vector<PermissionInformation<Other>>;
    using PermissionsCallback = qxguibackend::ResultAndErrorCallback<Permissions>;
    using ApplyCallback = qxguibackend::ResultAndErrorCallback<qxguibackend::Success>;
    using DependencyPtr = boost::shared_ptr<Detail::Dependency::PListDependency>;

    // One share with its wanted and its known permission; the difference between them drives the
    // apply. For an entry that is not new, wanted 3 against active 1 sends a change, 0 against 1
    // sends an unshare, and 0 against 0 sends nothing.
    struct SharedPermissionEntry
    {
        Other id;
        // The wanted value, with 0 meaning no share.
        std::uint32_t permission = 0;
        // What the server holds, as last read or applied.
        std::uint32_t activePermission = 0;
        // Name and flag come from the server's answer only; an entry made here has neither until a
        // read finds it.
        std::wstring name;
        bool flag = false;
        // Made here and not yet known to the server.
        bool isNew = false;
    };

    // The hooks (either may be empty) hear each share added or removed once
    // the server accepted it.
    PListSharedData(Key key, boost::shared_ptr<Detail::ISharedCommand> command, DependencyPtr dependency,
                    Hook addedHook, Hook removedHook)
        : m_key(key), m_command(std::move(command)), m_dependency(std::move(dependency)),
          m_addedHook(std::move(addedHook)), m_removedHook(std::move(removedHook))
    {
    }

    // The key is const from construction on, so it can be read on the caller's thread without
    // posting.
    Key GetID() const { return m_key; }

    // Returns before the list has changed. The id and permission are captured by value because the
    // work runs after the caller's arguments may be gone.
    void ChangePermission(const Other& id, std::uint32_t permission)
    {
        auto self = this->shared_from_this();
        PostBackend([self, id, permission] { self->DoChangePermission(id, permission); });
    }

    void GetActivePermissionsAsync(const boost::shared_ptr<PermissionsCallback>& callback)
    {
        auto self = this->shared_from_this();
        PostBackend([self, callback] { self->DoGetActivePermissions(callback); });
    }

    // retried: the missing public keys were fetched once already.
    void ApplyAsync(const boost::shared_ptr<ApplyCallback>& callback, bool retried)
    {
        auto self = this->shared_from_this();
        PostBackend([self, callback, retried] { self->DoApply(callback, retried); });
    }

private:
    // Tells RunHook which hook an accepted command belongs to; Change has none.
    enum class Kind
    {
        Add,
        Remove,
        Change
    };

    // The commands of one apply and how they ended.
    struct Response
    {
        // Set once before the first send. Each command then ends in one of the four counts below,
        // and the apply is over when they add up to this total.
        std::uint32_t total = 0;
        std::uint32_t succeeded = 0;
        std::uint32_t failed = 0;
        std::uint32_t timedOut = 0;
        std::uint32_t notSent = 0;
    };

    // The ids stay beside the command because the hooks need them after the server has accepted
    // it.
    struct Outgoing
    {
        qxhelper::BCommand command;
        Kind kind;
        std::vector<Other> ids;
    };

    void PostBackend(std::function<void()> work) const { m_dependency->GetBackendDispatcher()->Post(std::move(work)); }

    // A null callback means nobody waits for the outcome, and nothing is posted. The value travels
    // inside the posted work, as the caller's local is gone by the time it runs.
    template <typename Callback, typename Value>
    void PostResult(const boost::shared_ptr<Callback>& callback, Value value) const
    {
        if (callback)
            m_dependency->GetGuiInvoker()->Post([callback, value]() { callback->OnResult(value); });
    }

    template <typename Callback>
    void ForwardErrorToGui(const boost::shared_ptr<Callback>& callback, const qxguibackend::ErrorCode& error) const
    {
        if (callback)
            m_dependency->GetGuiInvoker()->Post([callback, error]() { callback->OnError(error); });
    }

    // Keeps the order of the ids, so that position i still matches position i of the permissions
    // list sent with them.
    static std::vector<std::uint32_t> Values(const std::vector<Other>& ids)
    {
        std::vector<std::uint32_t> values;
        values.reserve(ids.size());
        for (const Other& id : ids)
            values.push_back(Convert::FromOther(id));
        return values;
    }

    void DoChangePermission(const Other& id, std::uint32_t permission)
    {
        for (SharedPermissionEntry& entry : m_entries)
        {
            if (entry.id == id)
            {
                // Only the wanted value moves; the active one must stay, or the apply could not
                // see the difference.
                entry.permission = permission;
                return;
            }
        }
        SharedPermissionEntry entry;
        entry.id = id;
        entry.permission = permission;
        // For a new entry isNew, not a difference between the two values, makes the apply send it.
        // Set to 2 here and back to 0 before an apply, it is still new but has nothing to share,
        // so no command results.
        entry.activePermission = permission;
        entry.isNew = true;
        m_entries.push_back(entry);
    }

    void DoGetActivePermissions(const boost::shared_ptr<PermissionsCallback>& callback)
    {
        qxhelper::BCommand command = m_command->BuildGetPermissionsCommand(Convert::FromKey(m_key));
        const auto sender = m_dependency->GetCommandSender();
        auto self = this->shared_from_this();
        // A missing sender and a refused send both end as false. The answer goes back to the
        // backend dispatcher because it changes the list; errors and time-outs do not touch the
        // list and go straight to the GUI invoker.
        const bool sent =
            sender &&
            sender->SendSessionBuddyCommand(
                command,
                [self, callback](const qxhelper::BCommandPtr& answer, const std::wstring&)
                { self->PostBackend([self, callback, answer] { self->OnPermissionsAnswer(answer, callback); }); },
                [self, callback](const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode& error)
                { self->ForwardErrorToGui(callback, error); },
                [self, callback](std::uint8_t)
                { self->ForwardErrorToGui(callback, qxguibackend::ErrorCode(Detail::SharedErrorTimeout)); });
        // A refused send has no answer to wait for, so the outcome is reported here.
        if (!sent)
            ForwardErrorToGui(callback, Detail::NotHandedToSenderError());
    }

    void OnPermissionsAnswer(const qxhelper::BCommandPtr& answer,
                             const boost::shared_ptr<PermissionsCallback>& callback)
    {
        std::vector<std::uint32_t> ids;
        std::vector<std::uint32_t> permissions;
        std::vector<bool> flags;
        std::vector<std::wstring> names;
        m_command->ParsePermissionsAnswer(answer, ids, permissions, flags, names);
        // The lists run in parallel; flags and names may be left out, but a
        // list of another length would pair values of different shares.
        const auto fits = [&ids](std::size_t size) { return size == 0 || size == ids.size(); };
        // With 3 ids, 3 permissions, 3 flags and no names the answer is accepted; with 2 names it
        // is refused as a whole, before any entry is merged. The check also makes the indexing by
        // i below stay within each list.
        if (permissions.size() != ids.size() || !fits(flags.size()) || !fits(names.size()))
        {
            if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
                qxhelper::LogMessage(L"PListSharedData::GetActivePermissionsAsync: malformed permissions answer",
                                     qxhelper::LogLevelError);
            ForwardErrorToGui(callback, qxguibackend::ErrorCode(Detail::SharedErrorKeysMissing));
            return;
        }
        // A group's share list names the logged-in account too; it is not a
        // share the user can edit. The ids of an account's list are groups,
        // which no account id may hide.
        std::uint32_t ownAccount = 0;
        constexpr bool othersAreAccounts = std::is_same<Other, PListAccountID>::value;
        if (othersAreAccounts)
        {
            // Read when the answer arrives, not when the request left, as the session may have
            // ended in between. Without it the own account could not be told apart, so the list is
            // left untouched.
            const auto session = m_dependency->GetAccountSessionData();
            if (!session)
            {
                ForwardErrorToGui(callback, qxguibackend::ErrorCode(Detail::SharedErrorEncryption));
                return;
            }
            ownAccount = session->GetAccountId();
        }
        for (std::size_t i = 0; i < ids.size(); ++i)
        {
            // For an account's list the first condition is false, so a group whose number happens
            // to equal an account id is kept.
            if (othersAreAccounts && ids[i] == ownAccount)
                continue;
            SharedPermissionEntry entry;
            entry.id = Convert::ToOther(ids[i]);
            entry.permission = permissions[i];
            // Both values start equal, so a share just read counts as unchanged.
            entry.activePermission = permissions[i];
            entry.name = names.empty() ? std::wstring() : names[i];
            entry.flag = flags.empty() ? false : static_cast<bool>(flags[i]);
            Merge(entry);
        }
        // The result shows what the user wants, not just what the server said: shares added here
        // are included, and one set to 0 here is left out although the server may still hold it.
        Permissions result;
        for (const SharedPermissionEntry& entry : m_entries)
        {
            if (entry.permission != 0)
                result.push_back(PermissionInformation<Other>{entry.id, entry.name, entry.permission, entry.flag});
        }
        PostResult(callback, result);
    }

    // A share read again takes the server's values; a permission the user
    // changed here stays wanted, so that the next apply still sends it.
    void Merge(const SharedPermissionEntry& fromServer)
    {
        for (SharedPermissionEntry& entry : m_entries)
        {
            if (entry.id != fromServer.id)
                continue;
            // Has to be worked out before the active value is overwritten. With wanted 3, active 1
            // and 2 from the server, the entry becomes 3 against 2 and a change is still due; with
            // 1 and 1 it simply becomes 2 and 2.
            const bool changedHere = entry.isNew || entry.permission != entry.activePermission;
            entry.activePermission = fromServer.activePermission;
            entry.name = fromServer.name;
            entry.flag = fromServer.flag;
            // The server knows the share now, so an entry made here no longer needs a share
            // command; if its wanted permission differs, the next apply sends a change instead.
            entry.isNew = false;
            if (!changedHere)
                entry.permission = fromServer.permission;
            return;
        }
        m_entries.push_back(fromServer);
    }

    // Sorts the entries into added, removed and changed, builds all commands first and sends them
    // only when every one could be built. A failure on the way therefore leaves the server
    // untouched.
    void DoApply(const boost::shared_ptr<ApplyCallback>& callback, bool retried)
    {
        // The two permission lists grow in step with their id lists, because the commands pair
        // them by position. Removals need ids only.
        std::vector<Other> added, removed, changed;
        std::vector<std::uint32_t> addedPermissions, changedPermissions;
        for (const SharedPermissionEntry& entry : m_entries)
        {
            if (entry.isNew)
            {
                if (entry.permission != 0)
                {
                    added.push_back(entry.id);
                    addedPermissions.push_back(entry.permission);
                }
            }
            // A share already removed on the server stays in the list with
            // permission 0 and is not removed again.
            else if (entry.permission == 0)
            {
                if (entry.activePermission != 0)
                    removed.push_back(entry.id);
            }
            else if (entry.permission != entry.activePermission)
            {
                changed.push_back(entry.id);
                changedPermissions.push_back(entry.permission);
            }
        }
        // Nothing to send counts as success, and is reported before the session or the keys are
        // looked at.
        if (added.empty() && removed.empty() && changed.empty())
        {
            PostResult(callback, qxguibackend::Success{});
            return;
        }
        if (!m_dependency->GetAccountSessionData())
        {
            ForwardErrorToGui(callback, qxguibackend::ErrorCode(Detail::SharedErrorEncryption));
            return;
        }

        const std::uint32_t key = Convert::FromKey(m_key);
        std::vector<Outgoing> outgoing;
        if (!added.empty())
        {
            // Only new shares need the encryption service and the other side's public keys; an
            // apply with removals or changes alone goes on without them.
            const auto encryption = m_dependency->GetBuddyDataEncryption();
            if (!encryption)
            {
                ForwardErrorToGui(callback, qxguibackend::ErrorCode(Detail::SharedErrorEncryption));
                return;
            }
            const std::vector<std::uint32_t> addedValues = Values(added);
            if (!m_command->HasAllBuddyKeys(key, addedValues, encryption))
            {
                // The flag ends the loop: a first attempt fetches the keys and comes back with
                // retried set, and if keys are still missing then, the apply fails instead of
                // asking again.
                if (retried)
                    ForwardErrorToGui(callback, qxguibackend::ErrorCode(Detail::SharedErrorKeysMissing));
                else
                    RequestKeysThenRetry(key, addedValues, encryption, callback);
                return;
            }
            try
            {
                outgoing.push_back(
                    {m_command->BuildShareCommand(key, addedValues, addedPermissions, encryption), Kind::Add, added});
            }
            catch (const qxhelper::CEncryptionError&)
            {
                // Nothing has left yet: the share is all or nothing.
                ForwardErrorToGui(callback, qxguibackend::ErrorCode(Detail::SharedErrorEncryption));
                // Also gives up the removals and changes of this apply; they stay pending in the
                // list.
                return;
            }
        }
        if (!removed.empty())
            outgoing.push_back({m_command->BuildUnshareCommand(key, Values(removed)), Kind::Remove, removed});
        if (!changed.empty())
            outgoing.push_back({m_command->BuildChangePermissionsCommand(key, Values(changed), changedPermissions),
                                Kind::Change, changed});

        // Shared by the answer handlers of all commands, so it lives until the last of them has
        // been released.
        auto response = boost::make_shared<Response>();
        // Has to be complete before the loop starts, since Send may count a refused command at
        // once. With three commands and the first refused, 1 is not 3 and the report waits;
        // counting up while sending would report after the first.
        response->total = static_cast<std::uint32_t>(outgoing.size());
        for (Outgoing& item : outgoing)
            Send(item, response, callback);
    }

    void RequestKeysThenRetry(std::uint32_t key, const std::vector<std::uint32_t>& others,
                              const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                              const boost::shared_ptr<ApplyCallback>& callback)
    {
        auto self = this->shared_from_this();
        // On success the whole apply starts again from the list instead of resuming, so changes
        // made while the keys were fetched are taken in. ApplyAsync posts to the backend
        // dispatcher, whatever thread the key answer arrives on.
        auto keys = boost::make_shared<Detail::ISharedCommand::KeysCallback>(
            [self, callback](qxguibackend::Success) { self->ApplyAsync(callback, true); },
            [self, callback](const qxguibackend::ErrorCode& error) { self->ForwardErrorToGui(callback, error); });
        m_command->RequestMissingKeys(key, others, encryption, m_dependency->GetCommandSender(), keys);
    }

    void Send(Outgoing& item, const boost::shared_ptr<Response>& response,
              const boost::shared_ptr<ApplyCallback>& callback)
    {
        const auto sender = m_dependency->GetCommandSender();
        auto self = this->shared_from_this();
        const Kind kind = item.kind;
        // A copy, because the Outgoing item is gone once DoApply returns, while the answer comes
        // later.
        const std::vector<Other> ids = item.ids;
        // Answers come on the sender's thread; counting and committing happen
        // on the backend dispatcher like every other touch of the list.
        const bool sent =
            sender && sender->SendSessionBuddyCommand(
                          item.command,
                          [self, response, callback, kind, ids](const qxhelper::BCommandPtr&, const std::wstring&)
                          {
                              self->PostBackend(
                                  [self, response, callback, kind, ids]
                                  {
                                      ++response->succeeded;
                                      // The hook hears of this command's ids as soon as it is
                                      // accepted, without waiting for the other commands; a later
                                      // failure of one of those does not take the call back.
                                      self->RunHook(kind, ids);
                                      self->ForwardResponseToGui(*response, callback);
                                  });
                          },
                          [self, response, callback](const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode&)
                          {
                              self->PostBackend(
                                  [self, response, callback]
                                  {
                                      ++response->failed;
                                      self->ForwardResponseToGui(*response, callback);
                                  });
                          },
                          [self, response, callback](std::uint8_t)
                          {
                              self->PostBackend(
                                  [self, response, callback]
                                  {
                                      ++response->timedOut;
                                      self->ForwardResponseToGui(*response, callback);
                                  });
                          });
        // Send already runs on the backend dispatcher, so this outcome is counted directly instead
        // of being posted.
        if (!sent)
        {
            ++response->notSent;
            ForwardResponseToGui(*response, callback);
        }
    }

    void RunHook(Kind kind, const std::vector<Other>& ids) const
    {
        // A pointer avoids copying the function; it is null for a change, and the hook itself may
        // be empty.
        const Hook* hook = kind == Kind::Add ? &m_addedHook : kind == Kind::Remove ? &m_removedHook : nullptr;
        if (!hook || !*hook)
            return;
        // Calls the hook once for each id, on the backend dispatcher.
        for (const Other& id : ids)
            (*hook)(id);
    }

    void ForwardResponseToGui(const Response& response, const boost::shared_ptr<ApplyCallback>& callback)
    {
        // Every outcome calls this method, but only the last one gets past this line, so the
        // caller hears a single result for the whole apply.
        if (response.succeeded + response.failed + response.timedOut + response.notSent != response.total)
            return;
        // Mixed outcomes are reported by rank: not sent first, then failed, then timed out. One
        // success, one failure and one time-out out of three give the command-failed error.
        if (response.notSent > 0)
            ForwardErrorToGui(callback, Detail::NotHandedToSenderError());
        else if (response.failed > 0)
            ForwardErrorToGui(callback, qxguibackend::ErrorCode(Detail::SharedErrorCommandFailed));
        else if (response.timedOut > 0)
            ForwardErrorToGui(callback, qxguibackend::ErrorCode(Detail::SharedErrorTimeout));
        else
        {
            // Reached only when all commands succeeded. An entry with wanted 3 and active 1
            // becomes 3 and 3, so the next apply finds nothing to send for it. After an error the
            // entries keep their old active values and stay pending.
            for (SharedPermissionEntry& entry : m_entries)
            {
                entry.activePermission = entry.permission;
                entry.isNew = false;
            }
            PostResult(callback, qxguibackend::Success{});
        }
    }

    const Key m_key;
    // Touched only inside work posted to the backend dispatcher; a new method that uses it has to
    // post as well. Entries are never erased, a removed share stays with permission 0.
    std::vector<SharedPermissionEntry> m_entries;
    const boost::shared_ptr<Detail::ISharedCommand> m_command;
    const DependencyPtr m_dependency;
    // Const like the key, so the hooks cannot be exchanged while an answer is on its way.
    const Hook m_addedHook;
    const Hook m_removedHook;
};

} // namespace qxpartnerlist
