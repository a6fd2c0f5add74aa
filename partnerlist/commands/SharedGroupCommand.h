#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "account/async/ErrorCode.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/locks/Mutex.h"
#include "partnerlist/commands/ISharedCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

// The sharing commands of one group with many accounts.
class SharedGroupCommand : public ISharedCommand
{
public:
    // What one batch of key requests collected, in arrival order. The
    // requests' handlers may run on different threads, hence the lock.
    struct ResultType
    {
        qxhelper::Mutex mutex;
        // Each answer with the account it was asked for.
        std::vector<std::pair<std::uint32_t, qxhelper::BCommandPtr>> answers QX_GUARDED_BY(mutex);
        std::vector<qxguibackend::ErrorCode> errors QX_GUARDED_BY(mutex);
        std::vector<std::uint8_t> timeouts QX_GUARDED_BY(mutex);
    };

    // notOwnGroup: the group belongs to another account (it was shared with
    // the logged-in one); the server wants to know when asked for permissions.
    explicit SharedGroupCommand(bool notOwnGroup);

    qxhelper::BCommand BuildShareCommand(std::uint32_t groupId, const std::vector<std::uint32_t>& accounts,
                                         const std::vector<std::uint32_t>& permissions,
                                         const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption) override;
    qxhelper::BCommand BuildChangePermissionsCommand(std::uint32_t groupId, const std::vector<std::uint32_t>& accounts,
                                                     const std::vector<std::uint32_t>& permissions) override;
    qxhelper::BCommand BuildUnshareCommand(std::uint32_t groupId, const std::vector<std::uint32_t>& accounts) override;
    qxhelper::BCommand BuildGetPermissionsCommand(std::uint32_t groupId) override;
    void ParsePermissionsAnswer(const qxhelper::BCommandPtr& answer, std::vector<std::uint32_t>& accounts,
                                std::vector<std::uint32_t>& permissions, std::vector<bool>& flags,
                                std::vector<std::wstring>& texts) override;
    bool HasAllBuddyKeys(std::uint32_t groupId, const std::vector<std::uint32_t>& accounts,
                         const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption) override;
    // One request per account without a key, all sent at once. Outcome: the
    // first error; else id 2 when one timed out; else id 8 when nothing was
    // asked or answered; else the keys are imported (id 11 and the rest
    // skipped when one does not import). An answer naming another account than
    // the one asked for counts as error id 8. A request the sender refuses
    // counts as error id 6. Each batch answers, also when a later batch starts
    // or this object goes first.
    void RequestMissingKeys(std::uint32_t groupId, const std::vector<std::uint32_t>& accounts,
                            const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                            const std::shared_ptr<IPListCommandSender>& sender,
                            const boost::shared_ptr<KeysCallback>& callback) override;

private:
    // No batch is kept here: each lives through its pending requests, so a
    // later batch never strands an earlier one, and a batch whose completion
    // holds the object that owns this command forms no cycle.
    const bool m_notOwnGroup;
};

} // namespace Detail
} // namespace qxpartnerlist
