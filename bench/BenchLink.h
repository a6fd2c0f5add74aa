#pragma once
// The tool's side of the link as the benchmarks drive it: no secure network,
// the service's handshake answer taken by the link itself, read failures
// counted (a flood that the link refuses ends in one).

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/version/BuildVersion.h"
#include "ipc/link/InterProcessBase.h"

class BenchLink : public qxinterprocessbase::InterProcessBase
{
public:
    BenchLink()
        : InterProcessBase(qxinterprocessbase::OwnProcessTypeOfTool, qxversion::BuildVersion(14, 1, 75))
    {
    }
    std::shared_ptr<qxinterprocessbase::SecureNetwork> GetSecureNetwork() override { return nullptr; }
    void RequestExit() override {}
    void EventConnectFailed() override { SetInitDone(InitDoneFailed); }
    void EventReadFailed() override { ++readFailures; }
    std::int32_t GetFixedCode() override { return 71; }
    void ProcessControlCommand(const qxhelper::BCommandPtr& command) override
    {
        if (command->GetCommandType() == qxinterprocessbase::Control_InitIPC_Response)
            ReceivedInitIpcResponse(command);
        else
            InterProcessBase::ProcessControlCommand(command);
    }

    std::atomic<int> readFailures{0};
};
