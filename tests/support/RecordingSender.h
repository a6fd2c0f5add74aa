#pragma once

// An account sender for unit tests: keeps every session command with its
// three callbacks so that a test can answer, refuse or time it out by hand.

#include <memory>
#include <mutex>
#include <vector>

#include "account/session/ISender.h"
#include "foundation/commands/BCommand.h"

namespace qxpeers
{

class RecordingSender : public qxguibackend::Detail::ISender
{
public:
    struct Sent
    {
        qxhelper::BCommand command;
        AnswerCallback onAnswer;
        ErrorCallback onError;
        FailureCallback onFailure;
    };

    // false: SendSessionBuddyCommand refuses (no session).
    bool accept = true;
    std::vector<Sent> sent;

    bool SendCommand(qxhelper::BCommand&, AnswerCallback, ErrorCallback, FailureCallback) override { return false; }
    bool SendSessionBuddyCommand(qxhelper::BCommand& command, AnswerCallback onAnswer, ErrorCallback onError,
                                 FailureCallback onFailure) override
    {
        if (!accept)
            return false;
        sent.push_back({command, std::move(onAnswer), std::move(onError), std::move(onFailure)});
        return true;
    }
    bool SendSecureCommand(qxhelper::BCommand&, std::uint32_t, SecureAnswerCallback, SecureErrorCallback) override
    {
        return false;
    }
    boost::signals2::connection ConnectRequestTimeout(TimeoutHandler) override { return {}; }
    void Shutdown() override {}
    void SetSessionIdentity(const boost::optional<qxguibackend::Detail::SessionIdentity>&) override {}
};

} // namespace qxpeers
