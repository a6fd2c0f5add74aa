// The secure network through a real IPC link against the stand-in device
// service, which decodes and answers the secure-network Control commands on
// its own (tests/peers/device_service/securenetwork.py).

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SecureNetworkTestSupport.h"
#include "crypto/SecureNetworkErrorCode.h"
#include "foundation/commands/BCommand.h"
#include "foundation/version/BuildVersion.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/link/IpcAuthValues.h"
#include "ipc/securenetwork/SecureNetwork.h"
#include "tests/support/DeviceServicePeer.h"

namespace
{

using qxhelper::BCommand;
using qxpeers::DeviceServiceRecord;
using securenetworktest::AcknowledgeRecorder;
using namespace std::chrono_literals;

using securenetworktest::SecureNetworkLink;

std::string Hex(const qxhelper::ByteArrayTuple& bytes)
{
    return qxpeers::BytesToHex(bytes);
}

// Builds the filter for one secure-network frame the service recorded. The decoded member is
// compared only once kind, class 1 and type match, since && stops at the first mismatch. The tests
// pick type 75 by callback_id, 78 by command_class and 81 by answer_id. The arguments are captured
// by value, so the filter may outlive the call.
std::function<bool(const DeviceServiceRecord&)> IsSecureNetworkFrame(int type, const std::string& member,
                                                                     long long value)
{
    return [type, member, value](const DeviceServiceRecord& r)
    { return r.kind == "frame" && r.cls == 1 && r.type == type && r.json["decoded"][member].Int() == value; };
}

// Runs the service peer and a link to it for one test. A test calls Start itself, because the
// scenario differs per test, and TearDown takes the link down again.
class SecureNetworkOverLinkTest : public ::testing::Test
{
protected:
    void Start(const std::string& scenarioMembers)
    {
        m_service = std::make_unique<qxpeers::DeviceService>(qxpeers::MakeDeviceServiceScenario(
            qxinterprocessbase::IpcAuthValues::GetVerificationValueHex(),
            qxinterprocessbase::IpcAuthValues::GetAnswerValueHex(), scenarioMembers));
        m_link = std::make_shared<SecureNetworkLink>();
        securenetworktest::StartLink(*m_service, m_link);
    }

    void TearDown() override
    {
        // Destroying a handle sends a release command, so the handles go while the link still
        // stands. The process instance is cleared last, so the next test does not find this link.
        // m_link is null when Start never ran.
        m_handles.clear();
        if (m_link)
            m_link->ShutdownIPC(qxinterprocessbase::DisconnectReason_Logoff);
        qxinterprocessbase::InterProcessBase::SetProcessInstance(nullptr);
    }

    qxinterprocessbase::SecureNetwork& Network() { return *m_link->m_secureNetwork; }

    // Declared before the link so that it is destroyed after it: callbacks hold a bare pointer to
    // this recorder, and the network may still fail pending sends while it goes down.
    AcknowledgeRecorder m_acks;
    std::unique_ptr<qxpeers::DeviceService> m_service;
    std::shared_ptr<SecureNetworkLink> m_link;
    std::vector<std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface>> m_handles;
};

TEST_F(SecureNetworkOverLinkTest, SentCommandsAndTheirAcknowledgements)
{
    // One rule per command type: 131 gets an answer command 132, 129 and 127 get error 8 with and
    // without an answer, 130 gets an error in a category the network does not know, and 133 gets
    // no acknowledgement.
    Start(R"("secure_network": {"rules": [
        {"match": {"type": 131}, "answer": {"class": 26, "type": 132, "params": {"1": "00000000", "2": "a1b2c3"}}},
        {"match": {"type": 129}, "error": 8, "category": "SecureNetwork"},
        {"match": {"type": 130}, "error": 3, "category": "NoSuchCategory"},
        {"match": {"type": 127}, "error": 8, "category": "SecureNetwork", "omit_answer": true},
        {"match": {"type": 133}, "no_ack": true}]})");
    // Only the send of type 133 should run into this, so it must stay long enough for the other
    // four acknowledgements to cross the link, and short of the ten seconds WaitFor allows.
    Network().SetAcknowledgeTimeout(1500ms);

    // The position in this list serves as the callback tag and, on a fresh network, as the
    // callback id: 131 is 0, 129 is 1, 130 is 2, 127 is 3 and 133 is 4. Reordering it means
    // changing the checks below.
    const std::uint8_t types[] = {131, 129, 130, 127, 133};
    std::vector<BCommand> requests;
    for (std::uint8_t type : types)
    {
        BCommand request(type, 26, nullptr);
        request.AddParamByteString(1, "token data");
        request.AddParamByteString(2, std::string(64, '\x5a'));
        request.AddParamValue(3, static_cast<std::uint32_t>(4711));
        requests.push_back(request);
    }
    for (std::size_t i = 0; i < requests.size(); ++i)
        Network().SendBCommand(18, requests[i], m_acks.Callback(static_cast<int>(i)));
    for (std::size_t i = 0; i < requests.size(); ++i)
        ASSERT_TRUE(m_acks.WaitFor(static_cast<int>(i))) << i << "\n" << m_service->RecordText();

    // What the stand-in decoded: callback ids 0, 1, ... in send order, the
    // destination, and the command byte for byte with its parameters in
    // ascending order.
    for (std::size_t i = 0; i < requests.size(); ++i)
    {
        SCOPED_TRACE(i);
        DeviceServiceRecord frame;
        ASSERT_TRUE(m_service->WaitFor(IsSecureNetworkFrame(75, "callback_id", static_cast<long long>(i)), 5s, &frame));
        EXPECT_EQ(18, frame.json["decoded"]["destination"].Int());
        const qxpeers::Json& command = frame.json["decoded"]["command"];
        EXPECT_EQ(26, command["class"].Int());
        EXPECT_EQ(types[i], command["type"].Int());
        // The request sets 1, 2 and 3 only; BCommand itself supplies 254, which is why four
        // entries are expected.
        ASSERT_EQ(4u, command["order"].Size());
        const long long order[] = {1, 2, 3, 254};
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(order[k], command["order"][k].Int());
        EXPECT_EQ(Hex(requests[i].GetParam(2)), command["params"]["2"].Str());
        EXPECT_EQ(frame.json["params"]["1"].Str(), Hex(requests[i].Serialize()));
    }

    const auto answered = m_acks.Of(0);
    ASSERT_EQ(1u, answered.size());
    EXPECT_FALSE(answered[0].error.failed());
    EXPECT_EQ(132, answered[0].answer.GetCommandType());
    EXPECT_EQ(26, answered[0].answer.GetCommandClass());
    EXPECT_EQ("a1b2c3", Hex(answered[0].answer.GetParam(2)));

    const auto timeout = m_acks.Of(1);
    ASSERT_EQ(1u, timeout.size());
    EXPECT_TRUE(timeout[0].error.failed());
    EXPECT_STREQ("SecureNetwork", timeout[0].error.category().name());
    EXPECT_EQ("Timeout", timeout[0].error.message());
    // The rule names no answer, yet the callback gets a command with the request's own type 129
    // next to the error; an error does not suppress the answer.
    EXPECT_EQ(129, timeout[0].answer.GetCommandType());

    // The value 3 cannot be kept without a known category, so the network replaces the pair by its
    // own Invalid response.
    const auto unknownCategory = m_acks.Of(2);
    ASSERT_EQ(1u, unknownCategory.size());
    EXPECT_TRUE(unknownCategory[0].error.failed());
    EXPECT_EQ("Invalid response", unknownCategory[0].error.message());

    const auto withoutAnswer = m_acks.Of(3);
    ASSERT_EQ(1u, withoutAnswer.size());
    EXPECT_EQ("Timeout", withoutAnswer[0].error.message());
    EXPECT_EQ(0u, withoutAnswer[0].answer.GetParamCount());

    // The stand-in never acknowledged the last one: it fails by time-out.
    const auto neverAcknowledged = m_acks.Of(4);
    ASSERT_EQ(1u, neverAcknowledged.size());
    EXPECT_EQ(qxencrypt::SecureNetworkErrorCode::make_error_code(qxencrypt::SecureNetworkErrorCode::Timeout),
              neverAcknowledged[0].error);
    EXPECT_EQ(1u, m_service->Count(qxpeers::IsEvent("sn_no_ack")));
    EXPECT_EQ(0u, Network().GetPendingCount());
}

// Registers one handler that answers at once and one that keeps its record, then lets the service
// deliver to each and to an unknown registration. Each delivery has its own answer id (5, 6 and
// 7), by which the frames of type 81 are told apart.
TEST_F(SecureNetworkOverLinkTest, ForwardedCommandsAreAnsweredOnce)
{
    Start("");
    BCommand reply(130, 26, nullptr);
    reply.AddParamValue(1, static_cast<std::int32_t>(0));
    // Guards received and kept, which the handlers fill outside the test's own flow of control.
    std::mutex mutex;
    std::vector<qxencrypt::SecureNetworkData> received;
    m_handles.push_back(Network().RegisterBCommandCallback(26,
                                                           [&](qxencrypt::SecureNetworkData record)
                                                           {
                                                               std::lock_guard<std::mutex> lock(mutex);
                                                               received.push_back(record);
                                                               record.acknowledgement->Acknowledge(reply.Serialize(),
                                                                                                   1);
                                                           }));
    // This one keeps its record and answers a second later from another
    // thread.
    std::vector<qxencrypt::SecureNetworkData> kept;
    // set_value throws when called twice, so this handler can take one delivery only.
    std::promise<std::chrono::steady_clock::time_point> keptAt;
    m_handles.push_back(Network().RegisterBCommandCallback(27,
                                                           [&](qxencrypt::SecureNetworkData record)
                                                           {
                                                               std::lock_guard<std::mutex> lock(mutex);
                                                               kept.push_back(record);
                                                               keptAt.set_value(std::chrono::steady_clock::now());
                                                           }));
    ASSERT_TRUE(m_handles[0] && m_handles[1]);
    // Delivery below names just a class, so both registrations must have reached the service
    // first.
    ASSERT_TRUE(m_service->WaitFor(IsSecureNetworkFrame(78, "command_class", 26), 10s)) << m_service->RecordText();
    ASSERT_TRUE(m_service->WaitFor(IsSecureNetworkFrame(78, "command_class", 27), 10s)) << m_service->RecordText();

    m_service->Control(R"({"op":"sn_deliver","class":26,"answer_id":5,"routing":[7,8,9],)"
                       R"("payload":{"class":26,"type":129,"params":{"1":"aabb"}}})");
    DeviceServiceRecord answer;
    ASSERT_TRUE(m_service->WaitFor(IsSecureNetworkFrame(81, "answer_id", 5), 10s, &answer)) << m_service->RecordText();
    EXPECT_EQ(1, answer.json["decoded"]["result"].Int());
    EXPECT_EQ(130, answer.json["decoded"]["command"]["type"].Int());
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(7u, received[0].firstRoutingValue);
        EXPECT_EQ(8u, received[0].secondRoutingValue);
        EXPECT_EQ(9u, received[0].thirdRoutingValue);
        EXPECT_EQ(129, received[0].payload.GetCommandType());
        EXPECT_EQ("aabb", Hex(received[0].payload.GetParam(1)));
        // Drops the last copy of an answered record; the count at the end shows that this sends
        // nothing further.
        received.clear();
    }

    // A registration the tool never made: not handled, with no bytes.
    m_service->Control(R"({"op":"sn_deliver","registration":"0102030405060708090a0b0c0d0e0f10","answer_id":6,)"
                       R"("payload":{"class":26,"type":129}})");
    ASSERT_TRUE(m_service->WaitFor(IsSecureNetworkFrame(81, "answer_id", 6), 10s, &answer)) << m_service->RecordText();
    // The network answers by itself here: result 6, with the bytes parameter present but of length
    // zero.
    EXPECT_EQ(6, answer.json["decoded"]["result"].Int());
    EXPECT_TRUE(answer.json["decoded"]["has_bytes"].Bool());
    EXPECT_EQ("", answer.json["decoded"]["bytes"].Str());

    // The late handler: nothing when it returns, one answer a second later.
    m_service->Control(R"({"op":"sn_deliver","class":27,"answer_id":7,"payload":{"class":27,"type":1}})");
    // The handler may already have run; the promise keeps its value, so taking the future this
    // late loses nothing.
    auto keptFuture = keptAt.get_future();
    ASSERT_EQ(std::future_status::ready, keptFuture.wait_for(10s));
    const auto dispatched = keptFuture.get();
    std::size_t answeredEarly = 0;
    std::thread late(
        [&]
        {
            std::this_thread::sleep_until(dispatched + 1s);
            // Counted just before the acknowledgement, a full second after dispatch. An answer
            // sent merely because the handler returned would show up here as 1.
            answeredEarly = m_service->Count(IsSecureNetworkFrame(81, "answer_id", 7));
            std::lock_guard<std::mutex> lock(mutex);
            kept[0].acknowledgement->Acknowledge(qxhelper::ByteArrayTuple(), 0);
            kept.clear();
        });
    ASSERT_TRUE(m_service->WaitFor(IsSecureNetworkFrame(81, "answer_id", 7), 10s, &answer)) << m_service->RecordText();
    // The join comes before answeredEarly is read, as the thread writes it without a lock.
    late.join();
    EXPECT_EQ(0u, answeredEarly);
    EXPECT_EQ(0, answer.json["decoded"]["result"].Int());

    // Releasing tells the service; everything was answered exactly once.
    m_handles[0]->Release();
    ASSERT_TRUE(m_service->WaitFor(qxpeers::IsFrame(1, 79), 10s)) << m_service->RecordText();
    // Counting waits for the release frame and Sync, so that a stray second answer has had time to
    // be recorded.
    ASSERT_TRUE(m_service->Sync());
    for (long long answerId : {5, 6, 7})
        EXPECT_EQ(1u, m_service->Count(IsSecureNetworkFrame(81, "answer_id", answerId))) << answerId;
}

} // namespace
