#pragma once

// Keys that several tests of one program share: a 2048-bit pair takes long
// enough to generate that each program makes it once.

#include <boost/make_shared.hpp>

#include "crypto/CryptoException.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/RandomSource.h"

namespace cryptotest
{

inline boost::shared_ptr<qxencrypt::CryptoKeyRSA> SharedRsaKey()
{
    static const auto key = boost::make_shared<qxencrypt::CryptoKeyRSA>(true, qxencrypt::RandomSource());
    return key;
}

inline boost::shared_ptr<qxencrypt::CryptoKeyRSA> SharedRsaPublicKey()
{
    static const auto key =
        boost::make_shared<qxencrypt::CryptoKeyRSA>(SharedRsaKey()->ExportPublicKey(), qxencrypt::RandomSource());
    return key;
}

inline boost::shared_ptr<qxencrypt::CryptoKeyAES> NewAesKey(bool wrapping = false)
{
    return boost::make_shared<qxencrypt::CryptoKeyAES>(qxencrypt::RandomSource(), wrapping);
}

// Runs f and returns the CryptoException it throws (message, code); fails the
// test when nothing or something else is thrown.
template <typename F>
std::pair<std::string, int> CatchCrypto(F&& f)
{
    try
    {
        f();
    }
    catch (const qxencrypt::CryptoException& e)
    {
        return {e.what(), e.GetErrorCode()};
    }
    return {"<nothing thrown>", -1};
}

} // namespace cryptotest
