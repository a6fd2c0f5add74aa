#pragma once

// An IPC object for handler tests: it sends nothing and keeps every
// registration a handler makes with it, so a test can check what registered
// and call the handler as the link would.

#include <cstdint>
#include <set>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "ipc/link/IInterProcessBase.h"

namespace qxpeers
{

class RegistrationRecordingIpc : public qxinterprocessbase::IInterProcessBase
{
public:
    std::uint32_t SendCommand(qxhelper::BCommand&, std::uint32_t, const qxinterprocessbase::AnswerCallback&,
                              std::uint32_t, bool) override
    {
        return 0;
    }
    void RegisterHandlerForCommand(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                   const qxinterprocessbase::PrioritizedHandler& handler) override
    {
        registrations.push_back({commandClass, commandTypes, handler});
    }

    struct Registration
    {
        std::uint8_t commandClass;
        std::set<std::uint8_t> types;
        qxinterprocessbase::PrioritizedHandler handler;
    };
    std::vector<Registration> registrations;
};

} // namespace qxpeers
