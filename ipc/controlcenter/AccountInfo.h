#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>

#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyRSA.h"
#include "foundation/text/ByteArrayTuple.h"

namespace qxclientbase
{
namespace DeviceManagement
{

// The account on whose behalf a device-management request is made. The
// control-center interface nests it as
// ControlCenterImplementationInterface::AccountInfo.
//
// The serialized form carries the signature key with its private part, since
// the device service signs and decrypts for the account with it. It therefore
// goes only over an authenticated link and is never written to a log.
struct AccountInfo
{
    AccountInfo() = default;
    // From the serialized form; empty bytes give the default record. A damaged
    // record is logged and keeps the fields read before the damage; a key
    // that does not import stays empty while the other fields are kept.
    explicit AccountInfo(const qxhelper::ByteArrayTuple& bytes);

    void Deserialize(const qxhelper::ByteArrayTuple& bytes);
    // A command of class 17, type 1 in its wire form. Throws when a key cannot
    // be exported (a key too large for a blob).
    qxhelper::ByteArrayTuple Serialize() const;

    std::uint32_t accountId = 0;                             // 1
    std::uint32_t sessionId = 0;                             // 2
    boost::uuids::uuid contextId{};                          // 3
    qxhelper::ByteArrayTuple sessionData;                    // 4
    boost::shared_ptr<qxencrypt::CryptoKeyRSA> signatureKey; // 5, with its private part
    boost::shared_ptr<qxencrypt::CryptoKeyMAC> macKey;       // 7
    std::uint32_t number6 = 0;                               // 6
    qxhelper::ByteArrayTuple tokenSignature;                 // 8
    qxhelper::ByteArrayTuple tokenData;                      // 9
};

} // namespace DeviceManagement
} // namespace qxclientbase
