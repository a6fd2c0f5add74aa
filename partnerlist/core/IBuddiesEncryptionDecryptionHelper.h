#pragma once

#include <cstdint>
#include <functional>

#include "foundation/text/ByteArrayTuple.h"

namespace qxpartnerlist
{
namespace Detail
{

// Seals data for one buddy under that buddy's key, and opens it again.
class IBuddiesEncryptionDecryptionHelper
{
public:
    using ResultHandler = std::function<void(const qxhelper::ByteArrayTuple& bytes)>;
    using ErrorHandler = std::function<void()>;

    virtual ~IBuddiesEncryptionDecryptionHelper() = default;

    virtual void EncryptBuddyData(std::uint32_t buddyId, const qxhelper::ByteArrayTuple& data,
                                  const ResultHandler& onResult, const ErrorHandler& onError) = 0;
    virtual void DecryptBuddyData(std::uint32_t buddyId, const qxhelper::ByteArrayTuple& envelope,
                                  const ResultHandler& onResult, const ErrorHandler& onError) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
