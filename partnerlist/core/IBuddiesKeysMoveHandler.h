#pragma once

#include <cstdint>
#include <functional>

#include "foundation/text/CByteArrayWrapper.h"

namespace qxpartnerlist
{
namespace Detail
{

// What the partner list needs of the buddy keys when a computer moves: the
// computer's key wrapped for the target group, and forgetting a key the
// server moved itself.
class IBuddiesKeysMoveHandler
{
public:
    using KeyHandler = std::function<void(const qxhelper::CByteArrayWrapper& key)>;
    using ErrorHandler = std::function<void()>;

    virtual ~IBuddiesKeysMoveHandler() = default;

    // onKey gets an empty key when the server holds none for the buddy.
    // Exactly one of the two runs.
    virtual void HandleMoveBuddy(std::uint32_t buddyId, std::uint32_t newGroupId, const KeyHandler& onKey,
                                 const ErrorHandler& onError) = 0;
    virtual void DropCachedKey(std::uint32_t buddyId) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
