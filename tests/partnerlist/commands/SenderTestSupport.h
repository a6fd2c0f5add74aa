/*
 * Stands in for the account side when a command sender is tested: a secure command is stored with
 * its callbacks, and a test later plays the server by calling a stored callback or firing the
 * time-out signal.
 */
#pragma once

// Session data of a chosen state for the command sender, and an account
// sender that keeps what it is handed and reports time-outs on demand.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "account/session/IAccountSessionData.h"
#include "crypto/IBuddyDataEncryption.h"
#include "tests/support/PListFakes.h"
#include "tests/support/RecordingSender.h"

namespace qxpltest
{

class SecureRecordingSender : public qxpeers::RecordingSender
{
public:
    struct SentSecure
    {
        qxhelper::BCommand command;
        std::uint32_t destination;
        SecureAnswerCallback onAnswer;
        SecureErrorCallback onError;
    };
    std::vector<SentSecure> secure;
    boost::signals2::signal<void(const std::vector<std::uint8_t>&)> timeouts;

    bool SendSecureCommand(qxhelper::BCommand& command, std::uint32_t destination, SecureAnswerCallback onAnswer,
                           SecureErrorCallback onError) override
    {
        // A refused command leaves no record, and its callbacks are dropped without being called.
        if (!accept)
            return false;
        secure.push_back({command, destination, std::move(onAnswer), std::move(onError)});
        return true;
    }
    boost::signals2::connection ConnectRequestTimeout(TimeoutHandler handler) override
    {
        return timeouts.connect(handler);
    }
};

// The vector's size is fixed when the tuple is created; element 1 is the buffer the bytes are
// copied into, one by one.
inline qxhelper::ByteArrayTuple Bytes(const std::vector<std::uint8_t>& bytes)
{
    auto out = qxhelper::CreateByteArrayTuple(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        std::get<1>(out)[i] = bytes[i];
    return out;
}

} // namespace qxpltest
