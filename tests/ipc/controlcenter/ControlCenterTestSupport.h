#pragma once

// Runs the stand-in's python reader and writer of the control-center records
// (tests/peers/device_service/ccrecords.py) on one request and hands back its
// answer, so that the tests check the C++ records against a second
// implementation written from the record tables.

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include <boost/make_shared.hpp>

#include "crypto/CryptoKeyRSA.h"
#include "crypto/RandomSource.h"
#include "foundation/text/ByteArrayTuple.h"
#include "tests/support/DeviceServicePeer.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace cctest
{

inline qxpeers::Json RunRecords(const std::string& requestLine, std::string* rawOutput = nullptr)
{
    const std::string script = qxpeers::detail::DeviceServiceScript();
    const std::string peer = script.substr(0, script.rfind('/') + 1) + "ccrecords.py";
    std::string output =
        qxpeers::RunProgram({"/usr/bin/python3", peer}, requestLine + "\n", qxpeers::Stderr::WithOutput).out;
    if (rawOutput != nullptr)
        *rawOutput = output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return qxpeers::Json::Parse(output);
}

inline std::string Hex(const qxhelper::ByteArrayTuple& bytes)
{
    return qxpeers::BytesToHex(bytes);
}

inline qxhelper::ByteArrayTuple FromHex(const std::string& hex)
{
    const std::vector<std::uint8_t> bytes = qxpeers::HexToBytes(hex);
    return qxhelper::CreateByteArrayTupleCopy(bytes.data(), bytes.size());
}

// One 2048-bit key pair for the whole test program: making one is slow.
inline boost::shared_ptr<qxencrypt::CryptoKeyRSA> SharedRsaKey()
{
    static const boost::shared_ptr<qxencrypt::CryptoKeyRSA> key =
        boost::make_shared<qxencrypt::CryptoKeyRSA>(false, qxencrypt::RandomSource());
    return key;
}

} // namespace cctest
