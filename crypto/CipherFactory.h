#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "crypto/ICipher.h"
#include "crypto/ICryptoKey.h"

namespace qxencrypt
{

// The cipher for a key: RSA keys (1, 5) and password keys (3) have one cipher
// whatever the mode; AES keys (2, 6) pick CBC, CCM, EAX or GCM by mode.
// An unknown mode for an AES key, or a key of any other type, is refused with
// CryptoException code 3.
boost::shared_ptr<ICipher> CreateCipher(const boost::shared_ptr<ICryptoKey>& key, std::uint32_t mode);

} // namespace qxencrypt
