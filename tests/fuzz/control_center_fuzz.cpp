// Feeds the device service's control-center commands (Control 71) to the
// channel and its configuration-handler commands (Control 110) to the
// configuration hub: the input is a run of serialized commands, each handed
// over as a command of the type its first byte picks (even: 71, odd: 110).
// On the channel's side, answers, send results, packets with their records and
// second commands, key blobs and managed-device packets all reach their
// parsers; a packet callback, a command handler and an account record with a
// key are in place, so acknowledgements and decryption run as well. The hub
// has two features registered, so value pushes reach their records.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "crypto/CryptoKeyRSA.h"
#include "crypto/RandomSource.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "ipc/controlcenter/ControlCenterIPCImplementation.h"
#include "ipc/link/ConfigurationHub.h"

namespace
{
constexpr int MaxCommandsPerInput = 64;

// Takes every command and drops it: only the parsing side is fuzzed.
class DroppingIpc : public qxinterprocessbase::IInterProcessBase
{
public:
    std::uint32_t SendCommand(qxhelper::BCommand&, std::uint32_t, const qxinterprocessbase::AnswerCallback&,
                              std::uint32_t, bool) override
    {
        return 1;
    }
    void RegisterHandlerForCommand(std::uint8_t, const std::set<std::uint8_t>&,
                                   const qxinterprocessbase::PrioritizedHandler&) override
    {
    }
};

std::shared_ptr<qxclientbase::DeviceManagement::AccountInfo> Account()
{
    qxhelper::SetLogLevel(0);
    qxhelper::SetLoggingEnabled(false);
    auto info = std::make_shared<qxclientbase::DeviceManagement::AccountInfo>();
    info->accountId = 1;
    info->sessionId = 1;
    info->signatureKey = boost::make_shared<qxencrypt::CryptoKeyRSA>(false, qxencrypt::RandomSource());
    return info;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto info = Account();
    static const auto ipc = std::make_shared<DroppingIpc>();

    using qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation;
    const auto channel = std::make_shared<ControlCenterIPCImplementation>();
    channel->AttachInterProcess(ipc);
    channel->SetAccountInfoProvider([] { return info; });
    const auto onPacket = [](const qxclientbase::DeviceManagement::CallbackData& packet) {
        if (packet.ack && packet.command && packet.command->HasParam(9))
            packet.ack->Acknowledge(packet.command->GetParam(9), 1);
    };
    const auto handle = channel->RegisterPacketCallback(14, 5, onPacket);
    const auto connection = channel->ConnectCommandHandler(14, 5, onPacket);
    channel->GetKey(boost::uuids::nil_uuid(), [](const boost::shared_ptr<qxencrypt::CryptoKeyRSA>&) {});
    channel->SendToProvider(18, qxhelper::BCommand(1, 14, nullptr),
                            [](const boost::system::error_code&, const qxhelper::BCommand&) {}, nullptr);

    const auto hub = qxconfiguration::InterProcessConfigurationHub::Create({}, qxinterprocessbase::OwnProcessTypeOfTool);
    std::vector<std::shared_ptr<qxconfiguration::FeatureRegistration>> registrations;
    for (const qxconfiguration::FeatureID feature : {1u, 2u})
        hub->RegisterFeature(
            feature,
            [&](const std::shared_ptr<qxconfiguration::FeatureRegistration>& r) { registrations.push_back(r); },
            [](const std::vector<qxhelper::ByteArrayTuple>&) {});

    std::size_t at = 1;
    const bool toHub = size > 0 && (data[0] & 1) != 0;
    for (int count = 0; at < size && count < MaxCommandsPerInput; ++count)
    {
        qxhelper::BCommand command;
        const std::uint32_t used = command.TryDeserialize(data + at, size - at);
        if (used == 0)
            break;
        at += used;
        if (toHub)
        {
            command.SetCommandType(qxinterprocessbase::Control_ConfigurationHub);
            hub->HandleIPCResponse(command);
        }
        else
        {
            command.SetCommandType(qxinterprocessbase::ControlCenterWire::TypeControlCenter);
            channel->HandleControlCommand(command);
        }
    }
    channel->Dispose();
    return 0;
}
