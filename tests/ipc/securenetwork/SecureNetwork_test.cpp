/*
 * Drives SecureNetwork through its public calls against the fake IPC object and checks both
 * directions of its traffic. Sends appear there as Control 75 with a callback id, and the tests
 * complete them by passing a Control 76 with that id to HandleAcknowledge. Forwarded commands
 * enter as Control 80 through HandleBCmdCallback and are answered with Control 81; registrations
 * and releases show up as 78 and 79. The recurring rule is one outcome per send and one answer per
 * readable forward, even with late, repeated, malformed or concurrent input. A network needs
 * AttachInterProcess before it can send or register.
 */
#include "ipc/securenetwork/SecureNetwork.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "SecureNetworkTestSupport.h"
#include "crypto/SecureNetworkErrorCode.h"
#include "foundation/commands/BCommand.h"
#include "foundation/ids/Uuid.h"
#include "ipc/link/InterProcessBase.h"
#include "tests/support/LogCapture.h"

namespace
{

using qxhelper::BCommand;
using securenetworktest::AcknowledgeRecorder;
using securenetworktest::FakeInterProcess;
using securenetworktest::SentCommand;
using namespace std::chrono_literals;

// A tuple is length first, pointer second. A null pointer counts as length 0 whatever the length
// field says, so a null tuple becomes an empty vector.
std::vector<std::uint8_t> NetworkBytes(const qxhelper::ByteArrayTuple& tuple)
{
    const std::uint64_t length = std::get<1>(tuple) ? std::get<0>(tuple) : 0;
    return std::vector<std::uint8_t>(std::get<1>(tuple).get(), std::get<1>(tuple).get() + length);
}

qxhelper::ByteArrayTuple Tuple(const std::vector<std::uint8_t>& bytes)
{
    return qxhelper::CreateByteArrayTupleCopy(bytes.data(), bytes.size());
}

// The parameter ids in the order the wire form carries them.
std::vector<std::uint8_t> WireParamOrder(const BCommand& command)
{
    // Wire form: one byte type, one byte parameter count, then per parameter one byte id, four
    // bytes length and the data. The walk relies on the complete form that Serialize gives.
    const std::vector<std::uint8_t> wire = NetworkBytes(command.Serialize());
    std::vector<std::uint8_t> ids;
    std::size_t pos = 2;
    for (std::uint8_t i = 0; i < wire[1]; ++i)
    {
        ids.push_back(wire[pos]);
        std::uint32_t length = 0;
        std::memcpy(&length, &wire[pos + 1], 4);
        // Five bytes of id and length plus the data: a four-byte parameter at position 2 puts the
        // next one at 2 + 5 + 4 = 11.
        pos += 5 + length;
    }
    return ids;
}

BCommand ProviderRequest(std::uint8_t type)
{
    BCommand request(type, 26, nullptr);
    request.AddParamByteString(1, "token data");
    request.AddParamByteString(2, std::string(64, '\x5a'));
    request.AddParamValue(3, static_cast<std::uint32_t>(123456));
    return request;
}

// The state of parameter 1, the answer command, in a Control 76. Absent and Empty are kept apart
// because a parameter can be present with no bytes.
enum class AnswerParam
{
    Valid,
    Absent,
    Empty,
    Malformed,
};

// Builds the Control 76 that completes the send with the given callback id: 1 is the answer, 2 the
// id, 3 the error value, 4 the category name. A null category leaves parameter 4 out.
qxhelper::BCommandPtr Acknowledgement(std::uint32_t callbackId, std::int32_t value, const char* category,
                                      AnswerParam answer = AnswerParam::Valid)
{
    auto ack = boost::make_shared<BCommand>(76, 1, nullptr);
    ack->AddParamValue(2, callbackId);
    ack->AddParamValue(3, value);
    if (category != nullptr)
        ack->AddParamByteString(4, category);
    switch (answer)
    {
    case AnswerParam::Valid:
    {
        BCommand reply(132, 26, nullptr);
        reply.AddParamValue(1, static_cast<std::int32_t>(0));
        ack->AddParamByteArray(1, reply.Serialize());
        break;
    }
    case AnswerParam::Absent:
        break;
    case AnswerParam::Empty:
        ack->SetParamEmpty(1);
        break;
    // Read as wire form: type 132, one parameter, id 1, length 16, then a single data byte.
    case AnswerParam::Malformed:
        // A parameter that announces more bytes than follow.
        ack->AddParamByteArray(1, Tuple({132, 1, 1, 0x10, 0, 0, 0, 0xAA}));
        break;
    }
    return ack;
}

// What the service wraps around a forwarded command. The numbers all differ, so a handler or
// answer that mixes two of them up fails its check.
struct Envelope
{
    std::uint32_t first = 11;
    std::uint32_t second = 22;
    std::uint32_t third = 44;
    std::uint32_t answerId = 77;
    std::vector<std::uint8_t> payload = NetworkBytes(ProviderRequest(129).Serialize());
};

// Packs a forwarded command in three layers: the payload is parameter 3 of a command of type 5,
// next to the routing values and the answer id, and that command's bytes are parameter 2 of the
// Control 80. A null registration id leaves parameter 1 out.
qxhelper::BCommandPtr Forwarded(const boost::uuids::uuid* registrationId, const Envelope& envelope)
{
    BCommand wrapped(5, 0, nullptr);
    wrapped.AddParamValue(1, envelope.first);
    wrapped.AddParamValue(2, envelope.second);
    wrapped.AddParamByteArray(3, Tuple(envelope.payload));
    wrapped.AddParamValue(4, envelope.third);
    wrapped.AddParamValue(5, envelope.answerId);
    auto forwarded = boost::make_shared<BCommand>(80, 1, nullptr);
    if (registrationId != nullptr)
        forwarded->AddParamUUID(1, *registrationId);
    forwarded->AddParamByteArray(2, wrapped.Serialize());
    return forwarded;
}

boost::uuids::uuid RegistrationIdOf(const SentCommand& sent)
{
    const auto id = sent.command.GetParamUUID(1);
    EXPECT_EQ(16u, id.first);
    return id.second;
}

class SecureNetworkTest : public ::testing::Test
{
protected:
    void SetUp() override { m_network->AttachInterProcess(m_ipc); }

    // Registers a handler for class 26 and answers its registration id.
    boost::uuids::uuid Register(qxencrypt::ISecureNetwork::CommandHandler handler)
    {
        // Counted before and after, to prove that one registration sends exactly one Control 78.
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
        const std::size_t before = m_ipc->SentOfType(78).size();
        m_handles.push_back(m_network->RegisterBCommandCallback(26, std::move(handler)));
        EXPECT_TRUE(m_handles.back());
        const auto registrations = m_ipc->SentOfType(78);
        EXPECT_EQ(before + 1, registrations.size());
        return RegistrationIdOf(registrations.back());
    }

    // First member, so it exists before the network is created and until after it is destroyed,
    // and sees the log lines of both.
    qxtestlog::LogCapture m_log;
    // Outlives the secure network, which fails what is still pending when it
    // goes.
    AcknowledgeRecorder m_acks;
    std::shared_ptr<FakeInterProcess> m_ipc = std::make_shared<FakeInterProcess>();
    std::shared_ptr<qxinterprocessbase::SecureNetwork> m_network =
        std::make_shared<qxinterprocessbase::SecureNetwork>();
    // Last member, so destroyed first: each handle sends its release while the network and IPC
    // object still exist.
    std::vector<std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface>> m_handles;
};

// Sends three commands and acknowledges none, so what SendBCommand hands to the link can be
// inspected: payload in parameter 1, destination in 2, callback id in 3.
TEST_F(SecureNetworkTest, SendCarriesCommandDestinationAndCallbackIdsInSendOrder)
{
    const std::vector<BCommand> requests = {ProviderRequest(131), ProviderRequest(129), BCommand(7)};
    for (std::size_t i = 0; i < requests.size(); ++i)
        m_network->SendBCommand(18, requests[i], m_acks.Callback(static_cast<int>(i)));

    const auto sends = m_ipc->SentOfType(75);
    ASSERT_EQ(requests.size(), sends.size());
    for (std::size_t i = 0; i < sends.size(); ++i)
    {
        SCOPED_TRACE(i);
        const BCommand& send = sends[i].command;
        EXPECT_EQ(1, send.GetCommandClass());
        EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 254}), WireParamOrder(send));
        EXPECT_EQ(18u, send.GetParamValue<std::uint32_t>(2).second);
        EXPECT_EQ(4u, send.GetParamValue<std::uint32_t>(3).first);
        EXPECT_EQ(i, send.GetParamValue<std::uint32_t>(3).second);
        BCommand payload;
        ASSERT_TRUE(payload.TryDeserialize(send.GetParam(1)));
        EXPECT_EQ(NetworkBytes(requests[i].Serialize()), NetworkBytes(payload.Serialize()));
        // To the device service only, answered by Control 76 rather than a
        // link callback.
        EXPECT_EQ(1u, sends[i].destination);
        EXPECT_FALSE(sends[i].hadCallback);
        EXPECT_EQ(0u, sends[i].timeout);
        EXPECT_FALSE(sends[i].onlyIfRunning);
    }
    EXPECT_EQ(requests.size(), m_network->GetPendingCount());
}

// Each case makes one send and one acknowledgement and compares what the callback gets. With a
// readable answer, value 0 is success whatever the category; a nonzero value keeps its category if
// that is known and otherwise becomes Invalid response. An answer that does not parse turns even a
// success into Invalid response, with an empty command.
TEST_F(SecureNetworkTest, AcknowledgementOutcomes)
{
    const auto& secureNetwork = qxencrypt::SecureNetworkErrorCode::GetErrorCategory();
    struct Case
    {
        const char* name;
        std::int32_t value;
        const char* category; // null: parameter 4 absent
        AnswerParam answer;
        bool failed;
        std::string categoryName; // of the delivered code, when failed
        int deliveredValue;
        std::string message;
        int answerType; // 0: an empty command
        // Sends the value 8 in two bytes instead of four. It must be rejected for its width, not
        // read as a time-out.
        bool twoByteValue = false;
    };
    const Case cases[] = {
        {"system success", 0, "system", AnswerParam::Valid, false, "", 0, "", 132},
        {"secure network time-out", 8, "SecureNetwork", AnswerParam::Valid, true, "SecureNetwork", 8, "Timeout", 132},
        {"error of another known category", 2, "SecureNetworkTransport", AnswerParam::Valid, true,
         "SecureNetworkTransport", 2, "Wrong Packet Type", 132},
        {"unknown category with an error value", 5, "NoSuchCategory", AnswerParam::Valid, true, "SecureNetwork", 4,
         "Invalid response", 132},
        {"unknown category with 0", 0, "NoSuchCategory", AnswerParam::Valid, false, "", 0, "", 132},
        {"no category, no value", 0, nullptr, AnswerParam::Valid, false, "", 0, "", 132},
        {"error without an answer", 8, "SecureNetwork", AnswerParam::Absent, true, "SecureNetwork", 8, "Timeout", 0},
        {"success with an empty answer", 0, "system", AnswerParam::Empty, false, "", 0, "", 0},
        {"malformed answer", 0, "system", AnswerParam::Malformed, true, "SecureNetwork", 4, "Invalid response", 0},
        {"error value of two bytes", 8, "SecureNetwork", AnswerParam::Valid, true, "SecureNetwork", 4,
         "Invalid response", 132, true},
    };
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The network is new and each case makes one send, so the callback id equals the index i.
        m_network->SendBCommand(18, ProviderRequest(131), m_acks.Callback(i));
        auto ack = Acknowledgement(static_cast<std::uint32_t>(i), c.value, c.category, c.answer);
        if (c.twoByteValue)
            ack->AddParamByteArray(3, Tuple({8, 0}));
        m_network->HandleAcknowledge(ack);

        const auto outcomes = m_acks.Of(i);
        ASSERT_EQ(1u, outcomes.size());
        const auto& error = outcomes[0].error;
        EXPECT_EQ(c.failed, error.failed());
        if (c.failed)
        {
            EXPECT_EQ(c.categoryName, error.category().name());
            EXPECT_EQ(c.deliveredValue, error.value());
            EXPECT_EQ(c.message, error.message());
        }
        EXPECT_EQ(c.answerType, outcomes[0].answer.GetCommandType());
        if (c.answerType == 0)
        {
            EXPECT_EQ(0u, outcomes[0].answer.GetParamCount());
        }
        if (c.failed && c.categoryName == "SecureNetwork")
        {
            // Error codes compare by category object, not by name, so a second category called
            // SecureNetwork would not equal the codes from make_error_code.
            EXPECT_EQ(&secureNetwork, &error.category());
        }
    }
    EXPECT_EQ(2u, m_log.Count("SecureNetwork::HandleAcknowledge exception: Unknown error_category NoSuchCategory"));
    EXPECT_EQ(0u, m_network->GetPendingCount());
}

// Acknowledges id 0 twice, then tries ids that match no pending send while id 1 waits. A send
// leaves the pending list at its first acknowledgement, and an unusable one changes nothing.
TEST_F(SecureNetworkTest, EachSendCompletesOnce)
{
    m_network->SendBCommand(18, ProviderRequest(131), m_acks.Callback(0));
    m_network->SendBCommand(18, ProviderRequest(131), m_acks.Callback(1));

    m_network->HandleAcknowledge(Acknowledgement(0, 0, "system"));
    m_network->HandleAcknowledge(Acknowledgement(0, 8, "SecureNetwork"));
    EXPECT_EQ(1u, m_acks.Of(0).size());
    EXPECT_FALSE(m_acks.Of(0)[0].error.failed());

    // Never sent, and an id that does not parse: neither may complete the
    // send that is still waiting (id 1), nor id 0's again.
    m_network->HandleAcknowledge(Acknowledgement(9, 0, "system"));
    auto withoutId = Acknowledgement(1, 0, "system");
    withoutId->RemoveParam(2);
    m_network->HandleAcknowledge(withoutId);
    auto shortId = Acknowledgement(1, 0, "system");
    // Two bytes that would read as 1, the id still pending; a reader that ignored the length would
    // complete that send.
    shortId->AddParamByteArray(2, Tuple({1, 0}));
    m_network->HandleAcknowledge(shortId);
    EXPECT_TRUE(m_acks.Of(1).empty());
    EXPECT_EQ(1u, m_acks.Of(0).size());
    EXPECT_EQ(1u, m_network->GetPendingCount());

    m_network->HandleAcknowledge(Acknowledgement(1, 0, "system"));
    EXPECT_EQ(1u, m_acks.Of(1).size());
    EXPECT_EQ(0u, m_network->GetPendingCount());
}

// One send is left unanswered and one is acknowledged in time, both under the same 200 ms limit,
// to show that the limit fails just the first.
TEST_F(SecureNetworkTest, MissingAcknowledgementFailsAsTimedOut)
{
    m_network->SetAcknowledgeTimeout(200ms);
    // Taken before the send, so the elapsed time below covers the whole limit. There is no upper
    // bound, as a loaded machine may run the timer late.
    const auto sent = std::chrono::steady_clock::now();
    m_network->SendBCommand(18, ProviderRequest(131), m_acks.Callback(0));
    m_network->SendBCommand(18, ProviderRequest(131), m_acks.Callback(1));
    m_network->HandleAcknowledge(Acknowledgement(1, 0, "system"));

    ASSERT_TRUE(m_acks.WaitFor(0));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 200ms);
    const auto outcomes = m_acks.Of(0);
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_EQ(qxencrypt::SecureNetworkErrorCode::make_error_code(qxencrypt::SecureNetworkErrorCode::Timeout),
              outcomes[0].error);
    EXPECT_EQ(0u, outcomes[0].answer.GetParamCount());

    // A late acknowledgement finds nothing; the answered send was not failed.
    m_network->HandleAcknowledge(Acknowledgement(0, 0, "system"));
    EXPECT_EQ(1u, m_acks.Of(0).size());
    ASSERT_EQ(1u, m_acks.Of(1).size());
    EXPECT_FALSE(m_acks.Of(1)[0].error.failed());
    EXPECT_EQ(0u, m_network->GetPendingCount());
}

// Three ways for a send to fail before it leaves. The callback runs with the reason before
// SendBCommand returns, and nothing stays pending.
TEST(SecureNetwork, SendThatCannotLeaveFailsAtOnce)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<FakeInterProcess>(qxinterprocessbase::SecureNetwork&)> setUp;
        int error;
    };
    const Case cases[] = {
        {"no IPC object", [](qxinterprocessbase::SecureNetwork&) { return std::shared_ptr<FakeInterProcess>(); },
         qxencrypt::SecureNetworkErrorCode::Shutdown},
        {"IPC object gone",
         [](qxinterprocessbase::SecureNetwork& network)
         {
             auto ipc = std::make_shared<FakeInterProcess>();
             network.AttachInterProcess(ipc);
             // The last owner goes with this return. The network does not keep the object alive,
             // so its next send finds it gone.
             return std::shared_ptr<FakeInterProcess>();
         },
         qxencrypt::SecureNetworkErrorCode::Shutdown},
        {"refused by the link",
         [](qxinterprocessbase::SecureNetwork& network)
         {
             auto ipc = std::make_shared<FakeInterProcess>();
             // SendCommand then returns 0, which the network must report as CouldNotConnect rather
             // than wait for an acknowledgement.
             ipc->SetRefuse(true);
             network.AttachInterProcess(ipc);
             return ipc;
         },
         qxencrypt::SecureNetworkErrorCode::CouldNotConnect},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto network = std::make_shared<qxinterprocessbase::SecureNetwork>();
        // Held until the case ends; otherwise the refusing object would be gone before the send,
        // and the error would be Shutdown.
        const auto ipc = c.setUp(*network);
        AcknowledgeRecorder acks;
        network->SendBCommand(18, ProviderRequest(131), acks.Callback(0));
        const auto outcomes = acks.Of(0);
        ASSERT_EQ(1u, outcomes.size());
        EXPECT_EQ(qxencrypt::SecureNetworkErrorCode::make_error_code(c.error), outcomes[0].error);
        EXPECT_EQ(0u, network->GetPendingCount());
        // Nor can a registration be made; nothing is connected for it.
        EXPECT_FALSE(network->RegisterBCommandCallback(26, [](qxencrypt::SecureNetworkData) {}));
    }
}

// Destroying the network must complete the sends that are still pending, with Shutdown, and leave
// the acknowledged one alone.
TEST(SecureNetwork, GoingAwayFailsWhatIsPending)
{
    qxtestlog::LogCapture log;
    auto ipc = std::make_shared<FakeInterProcess>();
    AcknowledgeRecorder acks;
    {
        // The inner scope ends this reference to the network while acks, declared outside, can
        // still take the callbacks.
        auto network = std::make_shared<qxinterprocessbase::SecureNetwork>();
        network->AttachInterProcess(ipc);
        network->SendBCommand(18, ProviderRequest(131), acks.Callback(0));
        network->SendBCommand(18, ProviderRequest(131), acks.Callback(1));
        network->HandleAcknowledge(Acknowledgement(0, 0, "system"));
    }
    ASSERT_EQ(1u, acks.Of(0).size());
    EXPECT_FALSE(acks.Of(0)[0].error.failed());
    ASSERT_EQ(1u, acks.Of(1).size());
    EXPECT_EQ(qxencrypt::SecureNetworkErrorCode::make_error_code(qxencrypt::SecureNetworkErrorCode::Shutdown),
              acks.Of(1)[0].error);
    // Other tests' instances may go at any time (a timer's handler can hold
    // the last reference), so only presence is telling here.
    EXPECT_TRUE(log.Contains("InterProcessBase::SecureNetwork created"));
    EXPECT_TRUE(log.Contains("interprocessbase::SecureNetwork destroyed"));
}

// Two handlers for the same class get different random ids, and each registration is released
// under its own id.
TEST_F(SecureNetworkTest, RegistrationsAndTheirRelease)
{
    const boost::uuids::uuid first = Register([](qxencrypt::SecureNetworkData) {});
    const boost::uuids::uuid second = Register([](qxencrypt::SecureNetworkData) {});
    EXPECT_NE(first, second);
    for (const boost::uuids::uuid& id : {first, second})
    {
        const std::string text = qxhelper::UuidToUtf8String(id, 2);
        EXPECT_TRUE(m_log.Contains("SecureNetwork::RegisterBCommandCallback(): CC: 26, RegistrationID: " + text));
        EXPECT_TRUE(
            m_log.Contains("InterProcessBase::SecureNetworkCallbackHandle created (RegistrationID: " + text + ")"));
    }
    EXPECT_EQ(boost::uuids::uuid::version_random_number_based, first.version());
    for (const SentCommand& registration : m_ipc->SentOfType(78))
    {
        EXPECT_EQ(1, registration.command.GetCommandClass());
        EXPECT_EQ((std::pair<std::uint64_t, std::uint32_t>(4, 26)),
                  registration.command.GetParamValue<std::uint32_t>(2));
        EXPECT_EQ(1u, registration.destination);
    }
    EXPECT_TRUE(m_ipc->SentOfType(79).empty());

    // Release tells the service once; destroying the released handle tells
    // it again, and the other registration stays.
    m_handles[0]->Release();
    ASSERT_EQ(1u, m_ipc->SentOfType(79).size());
    EXPECT_EQ(first, RegistrationIdOf(m_ipc->SentOfType(79)[0]));
    m_handles[0].reset();
    EXPECT_TRUE(m_log.Contains("InterProcessBase::SecureNetworkCallbackHandle destroyed (RegistrationID: " +
                               qxhelper::UuidToUtf8String(first, 2) + ")"));
    ASSERT_EQ(2u, m_ipc->SentOfType(79).size());
    EXPECT_EQ(first, RegistrationIdOf(m_ipc->SentOfType(79)[1]));
    m_handles[1].reset();
    ASSERT_EQ(3u, m_ipc->SentOfType(79).size());
    EXPECT_EQ(second, RegistrationIdOf(m_ipc->SentOfType(79)[2]));
}

// Two registrations share class 26, so only the registration id can tell which handler is meant.
// The test follows one command from the envelope to the handler and its reply back into Control
// 81.
TEST_F(SecureNetworkTest, ForwardedCommandReachesItsHandlerAndIsAnsweredOnce)
{
    std::vector<qxencrypt::SecureNetworkData> received;
    BCommand reply(130, 26, nullptr);
    reply.AddParamValue(1, static_cast<std::int32_t>(0));
    const boost::uuids::uuid id = Register(
        [&](qxencrypt::SecureNetworkData record)
        {
            received.push_back(record);
            record.acknowledgement->Acknowledge(reply.Serialize(), 1);
        });
    Register([](qxencrypt::SecureNetworkData) { FAIL() << "the other registration's handler ran"; });

    const Envelope envelope;
    m_network->HandleBCmdCallback(Forwarded(&id, envelope));

    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(11u, received[0].firstRoutingValue);
    EXPECT_EQ(22u, received[0].secondRoutingValue);
    EXPECT_EQ(44u, received[0].thirdRoutingValue);
    EXPECT_EQ(envelope.payload, NetworkBytes(received[0].payload.Serialize()));
    received.clear(); // the last copy goes: still only the handler's answer

    const auto answers = m_ipc->SentOfType(81);
    ASSERT_EQ(1u, answers.size());
    const BCommand& answer = answers[0].command;
    EXPECT_EQ(1, answer.GetCommandClass());
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 254}), WireParamOrder(answer));
    // Parameter 1 returns the envelope's answer id, 2 the handler's result and 3 its bytes.
    EXPECT_EQ(77u, answer.GetParamValue<std::uint32_t>(1).second);
    EXPECT_EQ(1u, answer.GetParamValue<std::uint32_t>(2).second);
    EXPECT_EQ(NetworkBytes(reply.Serialize()), NetworkBytes(answer.GetParam(3)));
    EXPECT_EQ(1u, answers[0].destination);
}

// Whatever keeps a command from being handled here, the service gets one Control 81 with result 6
// and a present but empty parameter 3, and one log line is written.
TEST_F(SecureNetworkTest, ForwardsThatNoHandlerTakesAreAnsweredNotHandled)
{
    // Lets its record go without acknowledging; the answer is sent when the last copy is
    // destroyed.
    const boost::uuids::uuid ignoring = Register([](qxencrypt::SecureNetworkData) {});
    const boost::uuids::uuid refusing =
        Register([](qxencrypt::SecureNetworkData record)
                 { record.acknowledgement->Acknowledge(qxhelper::ByteArrayTuple(), 6); });
    // The exception must stay inside HandleBCmdCallback and still lead to an answer.
    const boost::uuids::uuid throwing =
        Register([](qxencrypt::SecureNetworkData) { throw std::runtime_error("handler failed"); });
    const boost::uuids::uuid released =
        Register([](qxencrypt::SecureNetworkData) { FAIL() << "released handler ran"; });
    m_handles.back().reset();
    const boost::uuids::uuid unknown = qxhelper::GenerateRandomUuid();

    struct Case
    {
        const char* name;
        const boost::uuids::uuid* registration; // null: parameter 1 absent
    };
    const Case cases[] = {
        {"unknown registration", &unknown},
        {"released registration", &released},
        {"no registration id", nullptr},
        {"handler that does not acknowledge", &ignoring},
        {"handler acknowledging with 6", &refusing},
        {"handler that throws", &throwing},
    };
    std::uint32_t answerId = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_log.Mark();
        const std::size_t before = m_ipc->SentOfType(81).size();
        Envelope envelope;
        // Counts up from 101, so an answer left over from another case cannot pass for this one's.
        envelope.answerId = ++answerId;
        m_network->HandleBCmdCallback(Forwarded(c.registration, envelope));
        const auto answers = m_ipc->SentOfType(81);
        ASSERT_EQ(before + 1, answers.size());
        const BCommand& answer = answers.back().command;
        EXPECT_EQ(answerId, answer.GetParamValue<std::uint32_t>(1).second);
        EXPECT_EQ(6u, answer.GetParamValue<std::uint32_t>(2).second);
        ASSERT_TRUE(answer.HasParam(3));
        EXPECT_EQ(0u, std::get<0>(answer.GetParam(3)));
        const boost::uuids::uuid looked = c.registration != nullptr ? *c.registration : boost::uuids::uuid{};
        EXPECT_EQ(1u, m_log.Count("SecureNetwork::HandleBCmdCallback(): Not handled, RegistrationID: " +
                                  qxhelper::UuidToUtf8String(looked, 2) + ", CC: 26"))
            << m_log.Since();
    }
}

// The answer id is inside the envelope, so an envelope that cannot be read leaves nothing to
// answer, while a bad payload inside a good envelope still gets its answer.
TEST_F(SecureNetworkTest, ForwardWithoutUsableEnvelope)
{
    std::vector<qxencrypt::SecureNetworkData> received;
    const boost::uuids::uuid id = Register([&](qxencrypt::SecureNetworkData record) { received.push_back(record); });

    // No envelope, or one that does not parse: nothing to answer to.
    auto noEnvelope = Forwarded(&id, Envelope());
    noEnvelope->RemoveParam(2);
    m_network->HandleBCmdCallback(noEnvelope);
    auto badEnvelope = Forwarded(&id, Envelope());
    // Type 5 and two parameters announced, the first with id 1 and length 4, but the data is
    // missing.
    badEnvelope->AddParamByteArray(2, Tuple({5, 2, 1, 4, 0, 0, 0}));
    m_network->HandleBCmdCallback(badEnvelope);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(m_ipc->SentOfType(81).empty());

    // A payload that does not parse reaches the handler as an empty command
    // with the routing values, and is answered.
    Envelope envelope;
    // One parameter announced, but the bytes stop after its id.
    envelope.payload = {131, 1, 1};
    m_network->HandleBCmdCallback(Forwarded(&id, envelope));
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(0u, received[0].payload.GetParamCount());
    EXPECT_EQ(0, received[0].payload.GetCommandType());
    EXPECT_EQ(22u, received[0].secondRoutingValue);
    // The handler kept the record, so dropping it here is what sends the answer with result 6.
    received.clear();
    ASSERT_EQ(1u, m_ipc->SentOfType(81).size());
    EXPECT_EQ(6u, m_ipc->SentOfType(81)[0].command.GetParamValue<std::uint32_t>(2).second);
}

// A handler may keep its record past its return: the answer is then tied to Acknowledge or to the
// end of the last copy, not to the handler's return.
TEST_F(SecureNetworkTest, HandlerAcknowledgingASecondLaterSendsOneAnswerThen)
{
    std::mutex mutex;
    std::vector<qxencrypt::SecureNetworkData> kept;
    const boost::uuids::uuid id = Register(
        [&](qxencrypt::SecureNetworkData record)
        {
            std::lock_guard<std::mutex> lock(mutex);
            kept.push_back(record);
        });

    // Taken before the dispatch and used as the base for the sleep, so the answer's time stamp
    // must lie at least one second after it.
    const auto dispatched = std::chrono::steady_clock::now();
    m_network->HandleBCmdCallback(Forwarded(&id, Envelope()));
    EXPECT_TRUE(m_ipc->SentOfType(81).empty());

    // The handler's own thread answers a second later, with result 0.
    std::thread late(
        [&]
        {
            std::this_thread::sleep_until(dispatched + 1s);
            std::lock_guard<std::mutex> lock(mutex);
            kept[0].acknowledgement->Acknowledge(Tuple({0xC0, 0xFF, 0xEE}), 0);
            kept.clear();
        });
    ASSERT_TRUE(m_ipc->WaitForType(81, 1));
    // The join makes sure that kept has been cleared before the answers are counted; dropping an
    // acknowledged record must not add one.
    late.join();

    const auto answers = m_ipc->SentOfType(81);
    ASSERT_EQ(1u, answers.size());
    EXPECT_GE(answers[0].at - dispatched, 1s);
    EXPECT_EQ(77u, answers[0].command.GetParamValue<std::uint32_t>(1).second);
    EXPECT_EQ(0u, answers[0].command.GetParamValue<std::uint32_t>(2).second);
    EXPECT_EQ((std::vector<std::uint8_t>{0xC0, 0xFF, 0xEE}), NetworkBytes(answers[0].command.GetParam(3)));
}

// Four threads acknowledge copies of one record at the same time. The copies share one
// acknowledgement, and the first call to get through decides the answer.
TEST_F(SecureNetworkTest, ConcurrentAcknowledgementsOfOneRecordSendOneAnswer)
{
    std::vector<qxencrypt::SecureNetworkData> kept;
    const boost::uuids::uuid id = Register([&](qxencrypt::SecureNetworkData record) { kept.push_back(record); });
    m_network->HandleBCmdCallback(Forwarded(&id, Envelope()));
    ASSERT_EQ(1u, kept.size());

    // Holds the threads back until all are created, so their calls overlap as far as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (std::int32_t result = 1; result <= 4; ++result)
    {
        threads.emplace_back(
            [&, result, record = kept[0]]
            {
                while (!go.load())
                    std::this_thread::yield();
                // The byte repeats the result, so an answer mixing two callers' data would be
                // noticed.
                record.acknowledgement->Acknowledge(Tuple({static_cast<std::uint8_t>(result)}), result);
            });
    }
    // From here the threads own the remaining copies, so the last one ends with a thread and must
    // not add a Not handled answer.
    kept.clear();
    go = true;
    for (std::thread& thread : threads)
        thread.join();

    const auto answers = m_ipc->SentOfType(81);
    ASSERT_EQ(1u, answers.size());
    const std::uint32_t result = answers[0].command.GetParamValue<std::uint32_t>(2).second;
    EXPECT_GE(result, 1u);
    EXPECT_LE(result, 4u);
    // The bytes belong to the same acknowledgement as the result.
    EXPECT_EQ((std::vector<std::uint8_t>{static_cast<std::uint8_t>(result)}), NetworkBytes(answers[0].command.GetParam(3)));
}

TEST_F(SecureNetworkTest, ConcurrentSendsAcknowledgementsAndTimeOuts)
{
    // Sends from several threads, each tagged in its payload, while another
    // thread answers the even tags as they appear; the odd ones run into the
    // time-out. Each send gets exactly one outcome, the right one. The time-out
    // leaves the answerer seconds, as a loaded machine under the thread
    // checker may stall it that long.
    m_network->SetAcknowledgeTimeout(3s);
    constexpr std::uint32_t Threads = 4;
    constexpr std::uint32_t PerThread = 40;
    constexpr std::uint32_t Total = Threads * PerThread;
    std::mutex mutex;
    std::condition_variable done;
    std::map<std::uint32_t, std::vector<boost::system::error_code>> outcomes; // by tag
    std::size_t outcomeCount = 0;

    std::vector<std::thread> senders;
    for (std::uint32_t t = 0; t < Threads; ++t)
    {
        senders.emplace_back(
            [&, t]
            {
                for (std::uint32_t i = 0; i < PerThread; ++i)
                {
                    // Unique across threads: thread 2 at step 5 gets 2 * 40 + 5 = 85, which is odd
                    // and so must time out.
                    const std::uint32_t tag = t * PerThread + i;
                    BCommand request = ProviderRequest(131);
                    // The network numbers callbacks in the order the threads' sends arrive, so the
                    // tag travels in the payload to let the answerer recognise the request.
                    request.AddParamValue(9, tag);
                    m_network->SendBCommand(18, request,
                                            [&, tag](const boost::system::error_code& error, const BCommand&)
                                            {
                                                std::lock_guard<std::mutex> lock(mutex);
                                                outcomes[tag].push_back(error);
                                                ++outcomeCount;
                                                done.notify_all();
                                            });
                }
            });
    }
    std::thread answerer(
        [&]
        {
            std::size_t seen = 0;
            // Waits for at least one send beyond those handled, and gives up if none comes within
            // the ten seconds of WaitForType.
            while (seen < Total && m_ipc->WaitForType(75, seen + 1))
            {
                const auto sends = m_ipc->SentOfType(75);
                // The list only grows, so seen stays a valid position from one copy to the next,
                // and continue still advances it.
                for (; seen < sends.size(); ++seen)
                {
                    BCommand request;
                    if (!request.TryDeserialize(sends[seen].command.GetParam(1)) ||
                        request.GetParamValue<std::uint32_t>(9).second % 2 != 0)
                        continue;
                    // This can run before the sender's SendBCommand has returned, so the network
                    // must list a send as pending before it hands it to the link.
                    m_network->HandleAcknowledge(
                        Acknowledgement(sends[seen].command.GetParamValue<std::uint32_t>(3).second, 0, "system"));
                }
            }
        });
    for (std::thread& sender : senders)
        sender.join();
    answerer.join();

    std::unique_lock<std::mutex> lock(mutex);
    // Counts outcomes, not tags: a duplicate could end the wait before some tag has its outcome,
    // and the checks below for 160 tags with one outcome each would then fail.
    ASSERT_TRUE(done.wait_for(lock, 30s, [&] { return outcomeCount >= Total; }));
    ASSERT_EQ(Total, outcomes.size());
    for (const auto& entry : outcomes)
    {
        SCOPED_TRACE(entry.first);
        ASSERT_EQ(1u, entry.second.size());
        if (entry.first % 2 == 0)
            EXPECT_FALSE(entry.second[0].failed());
        else
            EXPECT_EQ(qxencrypt::SecureNetworkErrorCode::make_error_code(qxencrypt::SecureNetworkErrorCode::Timeout),
                      entry.second[0]);
    }
    EXPECT_EQ(0u, m_network->GetPendingCount());
}

// GetInstance shares one instance as long as someone holds it, and the accessor returns what the
// function it was given returns.
TEST(SecureNetworkInstance, OneLiveInstanceReachedThroughTheAccessor)
{
    qxinterprocessbase::SetSecureNetworkAccessor({});
    // An accessor set to an empty function throws as std::function does, rather than returning
    // null.
    EXPECT_THROW(qxinterprocessbase::SecureNetworkAccessor(), std::bad_function_call);

    qxinterprocessbase::SetSecureNetworkAccessor(&qxinterprocessbase::SecureNetwork::GetInstance);
    auto instance = qxinterprocessbase::SecureNetwork::GetInstance();
    EXPECT_EQ(instance, qxinterprocessbase::SecureNetwork::GetInstance());
    EXPECT_EQ(instance, qxinterprocessbase::SecureNetworkAccessor());

    // Callback ids start at 0 for every new instance.
    std::weak_ptr<qxinterprocessbase::SecureNetwork> first = instance;
    instance.reset();
    // GetInstance keeps no owning reference, so dropping the test's pointer ends the instance.
    EXPECT_TRUE(first.expired());
    auto second = qxinterprocessbase::SecureNetwork::GetInstance();
    auto ipc = std::make_shared<FakeInterProcess>();
    second->AttachInterProcess(ipc);
    second->SendBCommand(18, ProviderRequest(131), [](const boost::system::error_code&, const BCommand&) {});
    ASSERT_EQ(1u, ipc->SentOfType(75).size());
    EXPECT_EQ(0u, ipc->SentOfType(75)[0].command.GetParamValue<std::uint32_t>(3).second);
    // The accessor is process-wide, so it is emptied again for the tests that follow.
    qxinterprocessbase::SetSecureNetworkAccessor({});
}

} // namespace
