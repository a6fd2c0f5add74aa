// links: ipc
// Managed-device packets through the control-center channel: a fn-6 command
// with an encrypted class-14/type-31 packet goes in, the channel reads the
// record, unwraps the AES key with the account's RSA key, opens the command,
// hands it to the connected handler, which acknowledges, and the fn-5
// acknowledgement goes out. Beside it, in the same run, the same two
// decryptions done directly with crypto/, so that the two rates share one
// machine state (items per second of each; the channel should keep 80 % of
// the direct rate or more).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include <boost/make_shared.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "crypto/CipherAESGCM.h"
#include "crypto/CipherRSA.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/RandomSource.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "ipc/controlcenter/ControlCenterIPCImplementation.h"

using qxclientbase::DeviceManagement::AccountInfo;
using qxclientbase::DeviceManagement::CallbackData;
using qxhelper::BCommand;
using qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation;

namespace
{
// Counts the acknowledgements the channel sends.
class CountingIpc : public qxinterprocessbase::IInterProcessBase
{
public:
    std::uint32_t SendCommand(BCommand&, std::uint32_t, const qxinterprocessbase::AnswerCallback&, std::uint32_t,
                              bool) override
    {
        return ++sent;
    }
    void RegisterHandlerForCommand(std::uint8_t, const std::set<std::uint8_t>&,
                                   const qxinterprocessbase::PrioritizedHandler&) override
    {
    }
    std::atomic<std::uint32_t> sent{0};
};

struct Material
{
    boost::shared_ptr<qxencrypt::CryptoKeyRSA> accountKey;
    BCommand managed; // class 14, type 31: 5 = wrapped AES key blob, 1 = sealed command
    BCommand packet;  // fn 6 carrying it, acknowledgement number 9

    Material()
    {
        qxhelper::SetLoggingEnabled(false);
        const qxencrypt::RandomSource source;
        accountKey = boost::make_shared<qxencrypt::CryptoKeyRSA>(false, source);
        const auto aes = boost::make_shared<qxencrypt::CryptoKeyAES>(source, false);
        BCommand inner(5, 14, nullptr);
        inner.AddParamValue(2, std::uint32_t(4242));
        managed = BCommand(31, 14, nullptr);
        managed.AddParamByteArray(5, qxencrypt::CipherRSA(accountKey).Encrypt(aes->ExportKey(), source));
        managed.AddParamByteArray(1, qxencrypt::CipherAESGCM(aes).Encrypt(inner.Serialize(), source));

        BCommand record(1, 1, nullptr);
        record.AddParamByteArray(2, managed.Serialize());
        record.AddParamValue(3, std::uint32_t(555));
        record.AddParamValue(7, std::uint32_t(7));
        record.AddParamValue(8, std::uint32_t(8));
        packet = BCommand(71, 1, nullptr);
        packet.AddParamValue(1, std::uint32_t(6));
        packet.AddParamByteArray(2, record.Serialize());
        packet.AddParamValue(3, std::uint32_t(9));
        packet.AddParamUUID(4, boost::uuids::nil_uuid());
    }
};

const Material& GetMaterial()
{
    static const Material material;
    return material;
}

void ChannelPackets(benchmark::State& state)
{
    const Material& m = GetMaterial();
    const auto ipc = std::make_shared<CountingIpc>();
    const auto channel = std::make_shared<ControlCenterIPCImplementation>();
    channel->AttachInterProcess(ipc);
    auto info = std::make_shared<AccountInfo>();
    info->accountId = 7;
    info->sessionId = 8;
    info->signatureKey = m.accountKey;
    channel->SetAccountInfoProvider([info] { return info; });
    std::uint64_t handled = 0;
    const auto connection = channel->ConnectCommandHandler(14, 5, [&](const CallbackData& data) {
        ++handled;
        if (data.ack)
            data.ack->Acknowledge(qxhelper::ByteArrayTuple(), 1);
    });
    const std::uint32_t before = ipc->sent;
    for (auto _ : state)
        channel->HandleControlCommand(m.packet);
    // fn 1 of the provider registration is the one send besides the acks.
    if (handled != static_cast<std::uint64_t>(state.iterations()) || ipc->sent - before != handled)
        state.SkipWithError("a packet was not handled or not acknowledged");
    state.SetItemsProcessed(state.iterations());
}

void DirectDecryptions(benchmark::State& state)
{
    const Material& m = GetMaterial();
    const qxencrypt::RandomSource source;
    const qxencrypt::CipherRSA rsa(m.accountKey);
    const qxhelper::ByteArrayTuple wrapped = m.managed.GetParam(5);
    const qxhelper::ByteArrayTuple sealed = m.managed.GetParam(1);
    for (auto _ : state)
    {
        const auto aes = boost::make_shared<qxencrypt::CryptoKeyAES>(rsa.Decrypt(wrapped, source));
        const qxhelper::ByteArrayTuple plain = qxencrypt::CipherAESGCM(aes).Decrypt(sealed, source);
        benchmark::DoNotOptimize(std::get<0>(plain));
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(DirectDecryptions)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChannelPackets)->Unit(benchmark::kMicrosecond);
