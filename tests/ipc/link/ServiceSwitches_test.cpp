// The wizard's device switches: the exact command each sends, to whom, and
// that none goes out once the link is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/ServiceSwitches.h"
#include "settings/core/SettingsWire.h"
#include "tests/support/DeviceServicePeer.h"

namespace
{

// Checks the switches against a link that sends nothing and only records. SwitchRecordingIpc keeps
// each command as hex next to the arguments of the send, and the tests compare that record first
// with the fixed bytes in kSwitchCases, then with what the settings code builds for the same
// change. Each case makes its own recorder, so the record starts empty and must end with exactly
// one entry.
class SwitchRecordingIpc : public qxinterprocessbase::IInterProcessBase
{
public:
    struct Sent
    {
        std::string bytes;
        std::uint32_t destination;
        bool awaitsAnswer;
        std::uint32_t timeoutSeconds;
        bool onlyIfRunning;
    };

    std::uint32_t SendCommand(qxhelper::BCommand& command, std::uint32_t destination,
                              const qxinterprocessbase::AnswerCallback& callback, std::uint32_t timeoutSeconds,
                              bool onlyIfRunning) override
    {
        // The command is serialized here, while the caller's reference is valid; the record keeps
        // only the hex and whether a callback was given.
        sent.push_back(
            {Hex(command.Serialize()), destination, static_cast<bool>(callback), timeoutSeconds, onlyIfRunning});
        return 1;
    }
    void RegisterHandlerForCommand(std::uint8_t, const std::set<std::uint8_t>&,
                                   const qxinterprocessbase::PrioritizedHandler&) override
    {
    }

    static std::string Hex(const qxhelper::ByteArrayTuple& bytes)
    {
        return qxpeers::BytesToHex(bytes);
    }

    std::vector<Sent> sent;
};

using SwitchCall = std::function<bool(qxinterprocessbase::IServiceSwitches&)>;

struct SwitchCase
{
    const char* name;
    SwitchCall call;
    // Type, count, then id, u32 length and bytes per parameter.
    const char* bytes;
};

// The first row reads: type 03, 04 parameters; id 01, length 04000000 (4, low byte first), bytes
// 41000000 for A; id 02, length 1, value 01. The row for off differs in that value byte alone. In
// the SwitchMicroService rows id 01 carries the service number and id 02 the on flag, four bytes
// each.
const SwitchCase kSwitchCases[] = {
    {"setting on", [](qxinterprocessbase::IServiceSwitches& s) { return s.SetBoolSetting(L"A", true); },
     "0304"
     "01040000004100000002010000000105080000000000000010000000fe0100000001"},
    {"setting off", [](qxinterprocessbase::IServiceSwitches& s) { return s.SetBoolSetting(L"A", false); },
     "0304"
     "01040000004100000002010000000005080000000000000010000000fe0100000001"},
    {"rule engine on", [](qxinterprocessbase::IServiceSwitches& s) { return s.SwitchMicroService(0, true); },
     "8003"
     "010400000000000000020400000001000000fe0100000001"},
    {"edge management off", [](qxinterprocessbase::IServiceSwitches& s) { return s.SwitchMicroService(1, false); },
     "8003"
     "010400000001000000020400000000000000fe0100000001"},
};

} // namespace

TEST(ServiceSwitchesTest, EachSwitchIsOneCommandToProcessType4WithoutAnswer)
{
    for (const SwitchCase& c : kSwitchCases)
    {
        SCOPED_TRACE(c.name);
        auto ipc = std::make_shared<SwitchRecordingIpc>();
        qxinterprocessbase::ServiceSwitches switches(ipc);
        EXPECT_TRUE(c.call(switches));
        ASSERT_EQ(1u, ipc->sent.size());
        EXPECT_EQ(c.bytes, ipc->sent[0].bytes);
        EXPECT_EQ(4u, ipc->sent[0].destination);
        EXPECT_FALSE(ipc->sent[0].awaitsAnswer);
        EXPECT_EQ(0u, ipc->sent[0].timeoutSeconds);
        EXPECT_FALSE(ipc->sent[0].onlyIfRunning);

        // This was the test's only reference, so the checks of the record have to come first. The
        // recorder accepts every send, so the false below shows that the switches do not keep the
        // link alive themselves.
        ipc.reset();
        EXPECT_FALSE(c.call(switches)) << "the link is gone";
    }
}

TEST(ServiceSwitchesTest, TheSettingSwitchSendsTheSettingsChangeCommand)
{
    // The bytes the settings object sends for a bool changed without its
    // previous value.
    for (const bool value : {true, false})
    {
        SCOPED_TRACE(value);
        auto ipc = std::make_shared<SwitchRecordingIpc>();
        qxinterprocessbase::ServiceSwitches switches(ipc);
        EXPECT_TRUE(switches.SetBoolSetting(L"A", value));
        ASSERT_EQ(1u, ipc->sent.size());
        // Built apart from the switch, so a change to the settings format that the switch does not
        // follow fails here.
        qxhelper::BCommand built = qxhelper::SettingsWire::MakeSettingChange(L"A", qxhelper::PropertyValue(value));
        EXPECT_EQ(SwitchRecordingIpc::Hex(built.Serialize()), ipc->sent[0].bytes);
    }
}
