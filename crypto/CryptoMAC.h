#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>
#include <cryptopp/cryptlib.h>
#include <cryptopp/secblock.h>

#include "crypto/ICryptoKey.h"

namespace qxencrypt
{

// A message-authentication code over a MAC key (type 7): Update any number of
// times, then Final. Final is sticky: later Updates change nothing and Final
// returns the same bytes again.
class CryptoMAC
{
public:
    virtual ~CryptoMAC();

    void Update(const std::uint8_t* data, std::size_t size);
    void Update(const qxhelper::ByteArrayTuple& data);
    qxhelper::ByteArrayTuple Final();

protected:
    // Throws CryptoException code 3 for a key of another type or a key length
    // the code refuses.
    CryptoMAC(const boost::shared_ptr<ICryptoKey>& key, std::unique_ptr<CryptoPP::MessageAuthenticationCode> mac);

private:
    std::unique_ptr<CryptoPP::MessageAuthenticationCode> m_mac;
    CryptoPP::SecByteBlock m_result;
    bool m_finished = false;
};

} // namespace qxencrypt
