// The connected state against the stand-in device service: pushed account
// commands, as the service delivers them over the link, are checked against
// the session's identity; online tokens are read back by an independent
// python reader and their signature recomputed by python's hmac.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/session/AccountSession.h"
#include "account/session/StateConnected.h"
#include "foundation/commands/BCommand.h"
#include "ipc/link/IpcCommandHandler.h"
#include "tests/support/FullRightsCompany.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::Detail::AccountSession;
using qxguibackend::Detail::ConnectionRecord;
using qxguibackend::Detail::StateConnected;
using qxpeers::ToolIpcSession;

namespace
{

// Tests two uses of one login identity: judging incoming commands by it and signing tokens with
// it. Record() supplies the identity for both. In the first test the service is given the same
// account, session and secret; each push it makes travels over the link into Catcher, and the test
// then hands the caught command to VerifyIncomingCommand itself. The token tests need no link:
// they build a StateConnected directly and pipe the token's bytes to a script through RunPeer. The
// handler has to be registered and the service told the identity before the first push.
constexpr auto kConnectedWait = std::chrono::seconds(20);
// 4711 is 0x1267, so its little-endian bytes are 67 12 00 00; the 8-byte case in the command table
// is these four followed by four zeros.
constexpr std::uint32_t kAccount = 4711;
// Four different bytes, so a value written in the wrong byte order cannot pass for the right one.
constexpr std::uint32_t kSession = 0x01020304;
constexpr std::uint32_t kDevice = 987654;
// 32 bytes, 00 to 1f, as 64 hex digits. Some digits are letters, so the upper-case search of the
// log at the end of the first test differs from the lower-case one.
const std::string kSecretHex = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";

ConnectionRecord Record(const std::shared_ptr<qxguibackend::Account::ICompany>& company = {})
{
    ConnectionRecord record;
    record.accountId = kAccount;
    record.deviceMarrockId = kDevice;
    record.sessionId = kSession;
    const auto secret = qxpeers::HexToBytes(kSecretHex);
    record.sessionSecret = qxhelper::CreateByteArrayTupleCopy(secret.data(), secret.size());
    record.loginToken = L"token";
    record.company = company;
    return record;
}

// Keeps what the link delivers for class-3 and class-2 commands of type 99.
class Catcher : public qxinterprocessbase::IpcCommandHandlerBase
{
public:
    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override
    {
        // The test polls Count() while the link delivers, so the list is touched only under the
        // lock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_commands.push_back(command);
        return true;
    }
    // Keyed by class, then priority, then a set of types. Class 2 is needed as well as 3: without
    // it the wrong-class pushes would not be counted, and the wait for them would run out before
    // the check is reached.
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override
    {
        commands[3][qxinterprocessbase::DefaultHandlerPriority].insert(99);
        commands[2][qxinterprocessbase::DefaultHandlerPriority].insert(99);
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_commands.size();
    }
    // Needs at least one caught command, since back() on an empty vector is undefined. The table
    // loop keeps to this by waiting for Count() to rise first.
    qxhelper::BCommandPtr Last()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_commands.back();
    }

private:
    std::mutex m_lock;
    std::vector<qxhelper::BCommandPtr> m_commands;
};

using qxtestlog::Occurrences;

std::string SourceDir()
{
    const char* fromEnv = std::getenv("QX_SOURCE_DIR");
    // An unset or empty variable falls back to the path compiled in through the macro.
    return fromEnv != nullptr && *fromEnv != '\0' ? fromEnv : QX_SOURCE_DIR;
}

// Runs one of the python peers with the bytes on standard input.
std::string RunPeer(const std::string& script, const std::string& args, const std::string& input)
{
    // Only the script path is quoted. The shell splits args, so "hmac512 " plus the key arrives as
    // two arguments.
    const auto run = qxpeers::RunShell("/usr/bin/python3 '" + SourceDir() + "/tests/peers/" + script + "' " + args,
                                       input, qxpeers::Stderr::Shown);
    // EXPECT, because gtest's fatal ASSERT macros do not compile in a function that returns a
    // value. After a failed run the caller still gets whatever was printed.
    EXPECT_EQ(0, run.status) << script << " " << args;
    return run.out;
}

std::string Bytes(const qxhelper::CByteArrayWrapper& bytes)
{
    // The length is passed explicitly so that zero bytes, common in small integers, do not end the
    // string early.
    return bytes.IsEmpty() ? std::string()
                           : std::string(reinterpret_cast<const char*>(bytes.GetData().get()),
                                         static_cast<std::size_t>(bytes.GetSize()));
}

// The token's data as crypto_token.py reads it: id -> hex, type under -1.
std::map<int, std::string> ParseToken(const qxencrypt::OnlineAuthToken& token)
{
    std::map<int, std::string> params;
    std::istringstream lines(RunPeer("crypto_token.py", "parse", Bytes(token.GetData())));
    for (std::string line; std::getline(lines, line);)
    {
        // "254=1a" gives params[254] = "1a", and "type=11" gives params[-1] = "11". Lines without
        // '=' are skipped, a repeated id keeps its last value, and any other key that does not
        // start with a number makes stoi throw.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (line.compare(0, eq, "type") == 0)
            params[-1] = line.substr(eq + 1);
        else
            params[std::stoi(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return params;
}

} // namespace

TEST(StateConnected, PushedCommandsAreCheckedAgainstTheWholeIdentity)
{
    ToolIpcSession link(qxpeers::MakeToolSettings());
    ASSERT_TRUE(link.Connect()) << link.Diagnostics();
    auto& service = link.Service();
    ASSERT_TRUE(service.WaitFor(qxpeers::IsEvent("ipc_connected"), kConnectedWait)) << link.Diagnostics();

    auto catcher = std::make_shared<Catcher>();
    qxinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(catcher, link.Ipc());
    // Account and session go out as decimal numbers and the secret as hex. They are the values
    // Record() puts into the session below, so that the last case can match.
    service.Control(R"({"op":"account_identity","account":)" + std::to_string(kAccount) +
                    R"(,"session":)" + std::to_string(kSession) + R"(,"secret":")" + kSecretHex + R"("})");

    AccountSession session(boost::make_shared<qxtestdispatch::ManualDispatcher>());
    session.NewConnection(Record(), qxhelper::BCommandPtr());

    // Each row expects the first check it fails: the class comes before the parameters, and a push
    // with no parameters is reported only as a missing account ID. An account parameter of the
    // wrong size or with value 0 counts as missing, not as wrong. The three prefixes are shorter
    // than the 32-byte secret and show that agreement over the first bytes is not enough.
    const struct
    {
        const char* name;
        const char* push; // members of the account_push line after the type
        bool accepted;
        const char* refusal; // the log text without "VerifyIncomingCommand: "
    } cases[] = {
        // The class is checked before any parameter: this one has none.
        {"class 2", R"("class":2,"identity":"none")", false, "wrong command class"},
        {"class 2 with the identity", R"("class":2)", false, "wrong command class"},
        {"no session parameters", R"("identity":"none")", false, "missing account ID, command type: 99"},
        // It starts with the right four bytes.
        {"8-byte account id", R"("params":{"6":"6712000000000000"})", false, "missing account ID, command type: 99"},
        {"account id 0", R"("params":{"6":"00000000"})", false, "missing account ID, command type: 99"},
        {"no session id", R"("drop":["22"])", false, "missing session ID, command type: 99"},
        {"no secret", R"("drop":["93"])", false, "missing session secret, command type: 99"},
        {"wrong account", R"("identity":"wrong_account")", false, "wrong account ID, command type: 99"},
        {"wrong session", R"("identity":"wrong_session")", false, "wrong session ID, command type: 99"},
        {"15-byte prefix", R"("identity":"short_secret:15")", false, "wrong session secret, command type: 99"},
        {"16-byte prefix", R"("identity":"short_secret:16")", false, "wrong session secret, command type: 99"},
        {"20-byte prefix", R"("identity":"short_secret:20")", false, "wrong session secret, command type: 99"},
        {"one byte changed", R"("identity":"wrong_secret")", false, "wrong session secret, command type: 99"},
        {"one byte more", R"("identity":"long_secret")", false, "wrong session secret, command type: 99"},
        {"the whole identity", R"("identity":"session")", true, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both snapshots are taken before the push: the count tells this row's command from
        // earlier ones, and the log length marks where this row's text begins.
        const std::size_t before = catcher->Count();
        const std::string logBefore = link.Log();
        // The row's text follows a comma, so it cannot be empty. The first row sends
        // {"op":"account_push","type":99,"class":2,"identity":"none"}.
        service.Control(std::string(R"({"op":"account_push","type":99,)") + c.push + "}");
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return catcher->Count() == before + 1; }, kConnectedWait))
            << link.Diagnostics();
        const qxhelper::BCommandPtr pushed = catcher->Last();

        EXPECT_EQ(c.accepted, session.VerifyIncomingCommand(pushed));
        const std::string written = link.Log().substr(logBefore.size());
        if (c.accepted)
            EXPECT_EQ(0u, Occurrences(written, "VerifyIncomingCommand")) << written;
        else
        {
            // One mention of the function in all and one of the full text together mean that the
            // expected refusal is the only one logged.
            EXPECT_EQ(1u, Occurrences(written, "VerifyIncomingCommand")) << written;
            EXPECT_EQ(1u, Occurrences(written, std::string("!! VerifyIncomingCommand: ") + c.refusal)) << written;
        }
    }

    // The secret never reaches the log, in either case of hex digits or as text.
    const std::string log = link.Log();
    std::string upper = kSecretHex;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(std::string::npos, log.find(kSecretHex));
    EXPECT_EQ(std::string::npos, log.find(upper));
}

TEST(StateConnected, TokenWithoutCompanyAsPythonReadsIt)
{
    StateConnected state(Record());
    const qxencrypt::OnlineAuthToken token = state.CreateOnlineAuthToken("AccountStorageProvider", 4, boost::none);
    ASSERT_TRUE(token.IsValid());

    const auto params = ParseToken(token);
    EXPECT_EQ("11", params.at(-1));
    EXPECT_EQ("1a", params.at(254)) << "class 26";
    EXPECT_EQ(qxpeers::HexU32(kDevice), params.at(1));
    EXPECT_EQ(qxpeers::HexU32(kAccount), params.at(2));
    EXPECT_EQ(qxpeers::HexU32(kSession), params.at(3));
    // 22 is the length of the name without its terminating zero, so a stored terminator would fail
    // the comparison.
    EXPECT_EQ(qxpeers::BytesToHex(reinterpret_cast<const std::uint8_t*>("AccountStorageProvider"), 22),
              params.at(5));
    // Flag 4 alone brings parameter 12. Parameter 15 stays out because the value passed above is
    // boost::none.
    EXPECT_EQ("ffffffff", params.at(12));
    EXPECT_EQ("00", params.at(13)) << "no company";
    EXPECT_EQ(0u, params.count(9));
    EXPECT_EQ(0u, params.count(10));
    EXPECT_EQ(0u, params.count(15));

    // The signature covers exactly the bytes of GetData(), the same ones ParseToken read, keyed
    // with the session secret. The script ends its output with a newline, hence the one added to
    // the expected text.
    const std::string signature = RunPeer("crypto_hashes.py", "hmac512 " + kSecretHex, Bytes(token.GetData()));
    EXPECT_EQ(qxpeers::BytesToHex(reinterpret_cast<const std::uint8_t*>(Bytes(token.GetSignature()).data()),
                                  static_cast<std::size_t>(token.GetSignature().GetSize())) +
                  "\n",
              signature);
}

TEST(StateConnected, TokenFlagsInsideAndOutsideACompany)
{
    // Integers appear as little-endian bytes: 900 is 0x384, hence 84030000. Parameters 9 and 10
    // need a company as well as flags: flags 7 without a company brings only 12, and a company
    // with flags 0 brings neither.
    const struct
    {
        const char* name;
        std::int32_t company;
        std::uint32_t flags;
        // Being set matters, not the number: value 0 still yields parameter 15 as 00000000, while
        // boost::none leaves it out.
        boost::optional<std::uint32_t> value;
        std::map<int, std::string> present; // parameter -> hex
        std::vector<int> absent;
    } cases[] = {
        {"company, flags 1 and 2", 900, 3, boost::none, {{13, "01"}, {10, "84030000"}, {9, "ffffffff"}}, {12, 15}},
        {"company, flags 0, value 5", 900, 0, 5u, {{13, "01"}, {15, "05000000"}}, {9, 10, 12}},
        {"no company, flags 7", 0, 7, boost::none, {{13, "00"}, {12, "ffffffff"}}, {9, 10, 15}},
        {"no company, value 0", 0, 0, 0u, {{13, "00"}, {15, "00000000"}}, {9, 10, 12}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A company object is passed in each row, even for id 0. Parameter 13 is then still 00, so
        // the id decides and not the mere presence of an object.
        StateConnected state(Record(std::make_shared<qxtestcompany::FullRightsCompany>(c.company)));
        const auto params = ParseToken(state.CreateOnlineAuthToken("p", c.flags, c.value));
        for (const auto& p : c.present)
        {
            // Fatal, so that at() below cannot throw on a missing id. It also ends the test,
            // leaving later rows unrun.
            ASSERT_EQ(1u, params.count(p.first)) << p.first;
            EXPECT_EQ(p.second, params.at(p.first)) << p.first;
        }
        for (const int id : c.absent)
            EXPECT_EQ(0u, params.count(id)) << id;
    }
}
