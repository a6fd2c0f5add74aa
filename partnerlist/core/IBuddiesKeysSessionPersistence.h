#pragma once

#include "partnerlist/core/IBuddiesEncryptionDecryptionHelper.h"
#include "partnerlist/core/IBuddiesKeysMoveHandler.h"

namespace qxpartnerlist
{
namespace Detail
{

// The buddy keys of one login: sealing and opening data for a buddy, and
// the keys' part in a computer's move.
class IBuddiesKeysSessionPersistence : public IBuddiesEncryptionDecryptionHelper, public IBuddiesKeysMoveHandler
{
public:
    // Starts following the account's login state.
    virtual void Initialize() = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
