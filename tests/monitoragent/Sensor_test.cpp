/*
 * Runs Sensor through two small subclasses, with a FakeClient recording pushes, deletes and errors
 * in place of the cloud and a RecordingLogger keeping the log lines. SensorFixture builds a
 * ProbeSensor from a JSON entry; once started, its checks run on the sensor's own thread while the
 * test polls their start and end times, which one mutex guards. Tests that compare pushed values
 * destroy the sensor first, because destruction waits for the check under way and the record is
 * then final. Registration goes through ManagerStub, which hands out an id and keeps what it was
 * asked. FiguresSensor is never started and serves only to see how figures are rounded and kept.
 */
#include "AgentTestSupport.h"

#include "monitoragent/Sensor.h"
#include "tests/support/BestOf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

using agenttest::FakeClient;
using agenttest::JsonValue;
using agenttest::RecordingLogger;
using agenttest::WaitFor;
using Clock = std::chrono::steady_clock;

namespace
{
// A monitor whose check records when it ran, can be held inside the check,
// and pushes one value.
class ProbeSensor : public Sensor
{
public:
    using Sensor::Sensor;
    // The monitoring thread has to end here and not in the base destructor: by then the mutex and
    // the vectors below would be gone, and a virtual call would no longer reach this MakeCheck.
    ~ProbeSensor() override { StopMonitoring(); }

    bool Init(json_object* entry) override
    {
        // The position of a row is the index that SetInteger and SetNumber take in MakeCheck, so
        // the order here and the indexes there must change together.
        static constexpr MetricRow kRows[] = {{"a", QXCMI_VALUE_TYPE_INTEGER, "", 0},
                                               {"b", QXCMI_VALUE_TYPE_DOUBLE, "Percent", 2}};
        return Sensor::Init(entry) && InitFixedMetrics(entry, MetricTable(kRows));
    }

    // Runs on the monitoring thread. The start is recorded before the hold and the end after the
    // push, so a recorded start means the check is under way, and a recorded end means its push
    // has been handed to the client.
    void MakeCheck() override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_starts.push_back(Clock::now());
            m_wake.notify_all();
            // Waiting releases the mutex, so Starts() and Hold() still work from the test's thread
            // while the check is held. With m_hold false the wait returns at once.
            m_wake.wait(lock, [this] { return !m_hold; });
        }
        // Simulated work: a slow source.
        if (m_workTime.count() > 0)
            std::this_thread::sleep_for(m_workTime);
        // The value is the number of the check: the first pushes 1, the second 2, so a test can
        // tell a fresh push from a repeated one. The read needs no lock because nothing but this
        // method changes the vector.
        SetInteger(0, static_cast<int64_t>(m_starts.size()));
        SetNumber(1, 1.5);
        SendMetricValues();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ends.push_back(Clock::now());
    }

    // m_workTime is not guarded by the mutex, so it has to be set before StartMonitoring.
    void SetWorkTime(std::chrono::milliseconds work) { m_workTime = work; }

    // Hold(true) belongs before StartMonitoring if the first check is to be caught; Hold(false)
    // wakes a check that is already waiting.
    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = hold;
        m_wake.notify_all();
    }
    size_t Starts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_starts.size();
    }
    // Returns a copy made under the lock, so the caller can index it while further checks are
    // still appending.
    std::vector<Clock::time_point> StartTimes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_starts;
    }
    std::vector<Clock::time_point> EndTimes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ends;
    }

private:
    // Guards m_hold, m_starts and m_ends, which the test's thread and the monitoring thread share.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_hold = false;
    std::chrono::milliseconds m_workTime{0};
    std::vector<Clock::time_point> m_starts;
    std::vector<Clock::time_point> m_ends;
};

// The logger and the client outlive the sensor in each test, as the fixture is declared before it;
// they can therefore still be read after sensor.reset().
struct SensorFixture
{
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();

    // Answers null when Init refuses the entry, which is how CommonKeys tells a refusal; the
    // reason is then in the logger.
    std::unique_ptr<ProbeSensor> Make(const std::string& entry)
    {
        auto sensor = std::make_unique<ProbeSensor>(client, logger);
        JsonValue json(entry);
        if (!sensor->Init(json.get()))
            return nullptr;
        return sensor;
    }
};

// The second key is written "B" although the row is "b": keys match whatever their case. Both
// metrics carry ids, so both are enabled and registered from the start, and the period is one
// second.
const char* const kRegistered =
    R"({"name":"probe","sensorId":"s-1","frequency":1,)"
    R"("metrics":[{"key":"a","name":"A","id":"m-a"},{"key":"B","name":"Bee","id":"m-b"}]})";

// Records registration calls like the sensor manager would answer them.
class ManagerStub : public ISensorManager
{
public:
    bool SetupSensors(QXCMI_SensorsInfoTag*) override { return true; }
    bool StartMonitoring() override { return true; }
    // Hands out idToGive unchecked, so a test can offer an id that the sensor itself has to
    // refuse.
    bool RegisterSensor(const std::string& name, std::string& sensorId) override
    {
        registeredName = name;
        sensorId = idToGive;
        return registerResult;
    }
    // Keeps the schemas as text, which stays readable whatever becomes of the container
    // afterwards. The plain format has no added blanks, so it can be compared as one exact string.
    bool RegisterMetrics(QXCMI_MetricSchemaContainerTag* schemas, const std::string&, const std::string& id) override
    {
        schemaText = json_object_to_json_string_ext(schemas->object, JSON_C_TO_STRING_PLAIN);
        metricsSensorId = id;
        ++metricRegistrations;
        return true;
    }
    void ResetRegistrations() override {}
    bool ResetToDefaultSensors() override { return true; }
    void OnCreateMetrics(QXCMI_CreatedMetricsTag*, QXCMI_ApiErrorTag) override {}
    void OnCreateSensor(const char*, const char*, QXCMI_ApiErrorTag) override {}
    bool RegisterSensors(bool&) override { return true; }

    std::string idToGive = "new-id";
    bool registerResult = true;
    std::string registeredName;
    std::string schemaText;
    std::string metricsSensorId;
    int metricRegistrations = 0;
};
} // namespace

// Which entries Init accepts, and what it logs. A wrong name, frequency or sensorId refuses the
// entire entry, while a wrong "store" is only logged and replaced by true.
TEST(Sensor, CommonKeys)
{
    struct Case
    {
        const char* entry;
        bool accepted;
        const char* logLine;
    };
    // The frequency must be a whole positive JSON number that fits its type: 4294967297 is 2^32 +
    // 1 and would pass as 1 if cut to 32 bits. Ids holding "/", "#" or ".." are refused. The last
    // entry shows that a null metric is passed over and that "type" may stand in for "key".
    const Case cases[] = {
        {R"({"frequency":5,"metrics":[]})", false, "Sensor: No \"name\" key"},
        {R"({"name":null,"frequency":5,"metrics":[]})", false, "Sensor: Token \"name\" has wrong value"},
        {R"({"name":"n","metrics":[]})", false, "Sensor: No \"frequency\" key"},
        {R"({"name":"n","frequency":0,"metrics":[]})", false, "Sensor: Token \"frequency\" has wrong value"},
        {R"({"name":"n","frequency":-3,"metrics":[]})", false, "Sensor: Token \"frequency\" has wrong value"},
        {R"({"name":"n","frequency":"abc","metrics":[]})", false, "Sensor: Token \"frequency\" has wrong value"},
        {R"({"name":"n","frequency":"60","metrics":[]})", false, "Sensor: Token \"frequency\" has wrong value"},
        {R"({"name":"n","frequency":1.5,"metrics":[]})", false, "Sensor: Token \"frequency\" has wrong value"},
        {R"({"name":"n","frequency":true,"metrics":[]})", false, "Sensor: Token \"frequency\" has wrong value"},
        {R"({"name":"n","frequency":[5],"metrics":[]})", false, "Sensor: Token \"frequency\" has wrong value"},
        {R"({"name":"n","frequency":4294967297,"metrics":[]})", false, "Sensor: Token \"frequency\" has wrong value"},
        {R"({"name":"n","frequency":5,"store":"no","metrics":[]})", true,
         "Sensor: Token \"store\" has wrong value. Will set it true"},
        {R"({"name":"n","frequency":5,"store":[],"metrics":[]})", true,
         "Sensor: Token \"store\" has wrong value. Will set it true"},
        {R"({"name":"n","frequency":5,"sensorId":"","metrics":[]})", false,
         "Sensor: Token \"sensorId\" has wrong value."},
        {R"({"name":"n","frequency":5,"sensorId":null,"metrics":[]})", false,
         "Sensor: Token \"sensorId\" has wrong value."},
        {R"({"name":"n","frequency":5,"sensorId":"a/b","metrics":[]})", false,
         "Sensor: Token \"sensorId\" has wrong value."},
        {R"({"name":"n","frequency":5,"sensorId":"#","metrics":[]})", false,
         "Sensor: Token \"sensorId\" has wrong value."},
        {R"({"name":"n","frequency":5,"sensorId":"x..y","metrics":[]})", false,
         "Sensor: Token \"sensorId\" has wrong value."},
        {R"({"name":"n","frequency":5,"metrics":[{"key":"c","name":"C"}]})", false, "Wrong metric type (c)"},
        {R"({"name":"n","frequency":5,"metrics":[{"name":"C"}]})", false, "No \"key\" or \"type\" key in the metric"},
        {R"({"name":"n","frequency":5,"metrics":[{"key":null,"name":"C"}]})", false,
         "key \"key\" or \"type\" has wrong value"},
        {R"({"name":"n","frequency":5})", false, "No \"metrics\" key in the sensor (n - )"},
        {R"({"name":"n","frequency":5,"metrics":{}})", false, "No \"metrics\" key in the sensor (n - )"},
        {R"({"name":"n","frequency":5,"metrics":[null,{"type":"A","name":"by type"}]})", true, ""},
    };
    for (const auto& c : cases)
    {
        // A fixture for each case, so that a log line found belongs to this entry and not to an
        // earlier one.
        SensorFixture f;
        auto sensor = f.Make(c.entry);
        EXPECT_EQ(sensor != nullptr, c.accepted) << c.entry;
        // An empty logLine means that nothing is asked of the log, not that the log has to be
        // empty.
        if (*c.logLine != '\0')
        {
            EXPECT_TRUE(f.logger->Has(c.logLine)) << c.entry;
        }
    }
}

TEST(Sensor, ConstructionFailsWhenTheClientRefusesItsCallbacks)
{
    SensorFixture f;
    // Has to come before the construction, since it is the constructor that sets the callbacks; it
    // reports the refusal by throwing.
    f.client->acceptCallbacks = false;
    EXPECT_THROW(ProbeSensor(f.client, f.logger), std::exception);
}

TEST(Sensor, SerializesTheCommonKeysAndItsMetrics)
{
    SensorFixture f;
    // Only "B" is configured, with a "tag" the sensor has no use for in these tests. In the result
    // the metrics follow the order of the rows, the key takes the row's spelling "b", and the tag
    // is carried through unchanged.
    auto sensor = f.Make(R"({"name":"probe","sensorId":"s-1","frequency":7,"store":false,)"
                         R"("metrics":[{"key":"B","name":"Bee","id":"m-b","tag":["x"]}]})");
    ASSERT_NE(sensor, nullptr);
    JsonValue object(sensor->Serialize());
    // Serialize gives the common keys alone; the metrics are added to that same object in a second
    // step.
    ASSERT_TRUE(sensor->SerializeMetrics(object.get()));
    // The unnamed metric "a" is written too, disabled, so the entry survives
    // a save.
    EXPECT_EQ(object.Text(), R"({"name":"probe","sensorId":"s-1","frequency":7,"store":false,"metrics":[)"
                             R"({"name":"","key":"a","enabled":false,"valueType":"integer","valueAnnotation":""},)"
                             R"({"id":"m-b","name":"Bee","key":"b","enabled":true,"valueType":"double",)"
                             R"("valueAnnotation":"Percent","tag":["x"]}]})");
}

TEST(Sensor, ChecksAtOnceThenOnePeriodAfterEachCheckEnds)
{
    // How late the first check came after the start, and each next one after
    // the end of the one before. Every try keeps the lower limits; the upper
    // ones are those of the first try that keeps them (tests/support/BestOf.h).
    struct Late
    {
        // Starting from the maximum makes an attempt that broke off early count as too late
        // instead of as a perfect one.
        Clock::duration first = Clock::duration::max();
        Clock::duration after[2] = {Clock::duration::max(), Clock::duration::max()};
    };
    const auto attempt = []
    {
        Late late;
        // The ASSERT macros leave the enclosing function with a plain return, which a lambda that
        // returns a Late cannot do. This inner one returns nothing, so a failed ASSERT ends the
        // attempt and late keeps its maxima.
        [&late]
        {
            SensorFixture f;
            auto sensor = f.Make(kRegistered);
            ASSERT_NE(sensor, nullptr);
            sensor->SetWorkTime(std::chrono::milliseconds(400));
            const auto started = Clock::now();
            ASSERT_TRUE(sensor->StartMonitoring());
            // Two ends and three starts are just what the loop below reads: starts[0] to
            // starts[2], ends[0] and ends[1].
            ASSERT_TRUE(WaitFor([&] { return sensor->EndTimes().size() >= 2 && sensor->Starts() >= 3; },
                                std::chrono::milliseconds(10000)));
            const auto starts = sensor->StartTimes();
            const auto ends = sensor->EndTimes();
            late.first = starts[0] - started;
            for (size_t i = 1; i < 3; ++i)
            {
                // The period of 1 s counts from the end of the previous check, so
                // checks drift by their own duration.
                EXPECT_GE(starts[i] - ends[i - 1], std::chrono::milliseconds(990)) << i;
                // 400 ms of work and the 1 s period make 1400 ms from start to start, less 10 ms
                // of tolerance. A schedule counted from start to start would give about 1000 ms
                // and fail.
                EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(1390)) << i;
                late.after[i - 1] = starts[i] - ends[i - 1];
            }
            // Waits for the third check, which may still be working, so that its push is counted
            // below.
            sensor.reset();
            // One push per check, with the sensor's id and its enabled metrics' values.
            const auto pushes = f.client->Pushes();
            ASSERT_GE(pushes.size(), 3u);
            EXPECT_EQ(pushes[0].sensorId, "s-1");
            ASSERT_EQ(pushes[0].values.size(), 2u);
            EXPECT_EQ(pushes[0].Find("m-a")->intValue, 1);
            EXPECT_DOUBLE_EQ(pushes[0].Find("m-b")->doubleValue, 1.5);
            EXPECT_EQ(pushes[1].Find("m-a")->intValue, 2);
        }();
        return late;
    };
    const Late late = testtime::BestOf(3, attempt,
                                       [](const Late& l)
                                       {
                                           return l.first < std::chrono::milliseconds(990) &&
                                                  l.after[0] < std::chrono::milliseconds(3000) &&
                                                  l.after[1] < std::chrono::milliseconds(3000);
                                       });
    // Had the sensor waited one period before its first check, this would be at least about 1000
    // ms.
    EXPECT_LT(late.first, std::chrono::milliseconds(990)) << "the first check runs before a period passed";
    for (size_t i = 1; i < 3; ++i)
        EXPECT_LT(late.after[i - 1], std::chrono::milliseconds(3000)) << i;
}

// The client records a push even when it answers false. The values 1 and 2 show that the second
// push comes from a new check; a retry would have brought 1 again.
TEST(Sensor, FailedPushesAreNotRetriedAndChecksGoOn)
{
    SensorFixture f;
    f.client->pushResult = false;
    auto sensor = f.Make(kRegistered);
    ASSERT_NE(sensor, nullptr);
    ASSERT_TRUE(sensor->StartMonitoring());
    ASSERT_TRUE(WaitFor([&] { return sensor->Starts() >= 2; }, std::chrono::milliseconds(5000)));
    sensor.reset();
    const auto pushes = f.client->Pushes();
    // One push per check, each with fresh values, none repeated.
    ASSERT_GE(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].Find("m-a")->intValue, 1);
    EXPECT_EQ(pushes[1].Find("m-a")->intValue, 2);
}

TEST(Sensor, DestructionEndsTheWaitAtOnce)
{
    // The wait would last an hour; a loaded machine may still take a while.
    const auto attempt = []
    {
        Clock::duration took = Clock::duration::max();
        [&took]
        {
            SensorFixture f;
            auto sensor = f.Make(R"({"name":"slow","sensorId":"s","frequency":3600,"metrics":[]})");
            ASSERT_NE(sensor, nullptr);
            ASSERT_TRUE(sensor->StartMonitoring());
            // The one push shows that the first check is all but over, so the destruction meets
            // the hour's wait. It comes although the empty metrics list leaves both metrics
            // disabled.
            ASSERT_TRUE(WaitFor([&] { return f.client->Pushes().size() == 1; }));
            took = testtime::TimeOf([&sensor] { sensor.reset(); });
        }();
        return took;
    };
    // The attempts end with the first that takes under ten seconds. A destruction that sat out the
    // wait would take the full 3600 seconds.
    EXPECT_LT(testtime::BestOf(3, attempt, [](Clock::duration took) { return took < std::chrono::seconds(10); }),
              std::chrono::seconds(10));
}

TEST(Sensor, DestructionWaitsForARunningCheck)
{
    SensorFixture f;
    auto sensor = f.Make(kRegistered);
    ASSERT_NE(sensor, nullptr);
    // The unique_ptr gives up its pointer when reset() begins, on the other thread, so the test
    // needs its own to release the check later.
    ProbeSensor* probe = sensor.get();
    // Set before the start, so that the first check is sure to stop inside MakeCheck, ahead of its
    // push.
    probe->Hold(true);
    ASSERT_TRUE(probe->StartMonitoring());
    ASSERT_TRUE(WaitFor([&] { return probe->Starts() == 1; }));
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        sensor.reset();
        destroyed = true;
    });
    // The expected outcome is that the 300 ms run out: destroyed must stay false for as long as
    // the check is held.
    EXPECT_FALSE(WaitFor([&] { return destroyed.load(); }, std::chrono::milliseconds(300)))
        << "destruction must wait for the check under way";
    EXPECT_TRUE(f.client->Pushes().empty());
    // The destructor is blocked in its join, so the object is still whole.
    probe->Hold(false);
    // Only after this join are the flag and the number of pushes final.
    destroyer.join();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(f.client->Pushes().size(), 1u) << "the check under way finishes and pushes";
}

TEST(Sensor, WithoutIdItIsNeverStarted)
{
    SensorFixture f;
    auto sensor = f.Make(R"({"name":"new","frequency":1,"metrics":[{"key":"a","name":"A","id":"ignored"}]})");
    ASSERT_NE(sensor, nullptr);
    EXPECT_FALSE(sensor->StartMonitoring());
    EXPECT_EQ(sensor->Starts(), 0u);
    // A sensor without id reads no metric ids either: they must be registered anew.
    EXPECT_EQ(sensor->GetMetrics()[0]->GetId(), "");
}

// Follows one sensor through its registration in the order the ids need: first its own id, then
// the schemas sent under that id, then the metric ids from the answer, and at last the reset that
// clears them all.
TEST(Sensor, Registration)
{
    SensorFixture f;
    auto sensor = f.Make(R"({"name":"new","frequency":1,"metrics":[{"key":"a","name":"A"}]})");
    ASSERT_NE(sensor, nullptr);
    auto manager = std::make_shared<ManagerStub>();
    ASSERT_TRUE(sensor->Register(manager));
    EXPECT_EQ(manager->registeredName, "new");
    EXPECT_EQ(sensor->GetId(), "new-id");

    ASSERT_TRUE(sensor->RegisterMetrics(manager));
    EXPECT_EQ(manager->metricsSensorId, "new-id");
    // The metric "b" is described too, with an empty name, although the entry leaves it out. The
    // matchingId is the metric's key, by which the answer is matched.
    EXPECT_EQ(manager->schemaText,
              R"({"metrics":[{"valueType":"integer","valueAnnotation":"","matchingId":"a","name":"A"},)"
              R"({"valueType":"double","valueAnnotation":"Percent","matchingId":"b","name":""}]})");

    // The answer names "a" and an "x" that this sensor lacks: "a" gets its id, "x" is ignored and
    // "b" stays without one. The structures live on the stack, so SetMetricIds may read them but
    // must not release them.
    char matchA[] = "a", idA[] = "metric-a", matchX[] = "x", idX[] = "metric-x";
    QXCMI_CreatedMetricTag created[] = {{matchA, idA}, {matchX, idX}};
    QXCMI_CreatedMetricsTag list{nullptr, created, 2};
    sensor->SetMetricIds(&list);
    EXPECT_EQ(sensor->GetMetrics()[0]->GetId(), "metric-a");
    EXPECT_EQ(sensor->GetMetrics()[1]->GetId(), "");

    // Only the metric still without id is described again.
    ASSERT_TRUE(sensor->RegisterMetrics(manager));
    EXPECT_EQ(manager->schemaText,
              R"({"metrics":[{"valueType":"double","valueAnnotation":"Percent","matchingId":"b","name":""}]})");

    sensor->ResetRegistration();
    EXPECT_EQ(sensor->GetId(), "");
    EXPECT_EQ(sensor->GetMetrics()[0]->GetId(), "");

    // An id that would escape its MQTT topic is refused.
    manager->idToGive = "../x";
    // The manager itself answers true here, so the refusal is the sensor's own, and the bad id is
    // not kept.
    EXPECT_FALSE(sensor->Register(manager));
    EXPECT_EQ(sensor->GetId(), "");
}

TEST(Sensor, SynchroniseMetricsWithTheCloud)
{
    // Arrays and not literals, because the tag's members point to characters that are not const.
    char a[] = "m-a", b[] = "m-b", stale[] = "m-stale";
    struct Case
    {
        // The cloud's list goes in; deleted holds the ids the sensor should ask the client to
        // delete, and idA and idB are what its two metrics keep afterwards.
        const char* name;
        std::vector<QXCMI_MetricInfoTag> cloud;
        std::vector<std::string> deleted;
        std::string idA, idB;
    };
    const Case cases[] = {
        {"same ids: nothing deleted", {{a}, {b}}, {}, "m-a", "m-b"},
        {"cloud's extra id deleted", {{a}, {b}, {stale}}, {"m-stale"}, "m-a", "m-b"},
        // The cloud has no extra ids but lost one of ours: ours is dropped so
        // that it is registered again.
        {"local id unknown to the cloud is dropped", {{a}}, {}, "m-a", ""},
        {"empty cloud list drops every local id", {}, {}, "", ""},
    };
    for (const auto& c : cases)
    {
        SensorFixture f;
        auto sensor = f.Make(kRegistered);
        ASSERT_NE(sensor, nullptr);
        // For the empty list data() may be null; with a count of 0 that is a valid call, and it
        // succeeds.
        EXPECT_TRUE(sensor->SynchroniseMetrics(c.cloud.data(), static_cast<int32_t>(c.cloud.size()))) << c.name;
        const auto deletes = f.client->Deletes();
        if (c.deleted.empty())
        {
            EXPECT_TRUE(deletes.empty()) << c.name;
        }
        else
        {
            // All surplus ids go into one delete request for the sensor, not one request per id.
            ASSERT_EQ(deletes.size(), 1u) << c.name;
            EXPECT_EQ(deletes[0].sensorId, "s-1");
            EXPECT_EQ(deletes[0].metricIds, c.deleted) << c.name;
        }
        EXPECT_EQ(sensor->GetMetrics()[0]->GetId(), c.idA) << c.name;
        EXPECT_EQ(sensor->GetMetrics()[1]->GetId(), c.idB) << c.name;
    }

    SensorFixture f; // a refused delete fails the synchronisation
    f.client->deleteResult = false;
    auto sensor = f.Make(kRegistered);
    // The cloud knows only an id that is not ours, so a delete has to be tried, and its failure is
    // what the result reports.
    QXCMI_MetricInfoTag cloud[] = {{stale}};
    EXPECT_FALSE(sensor->SynchroniseMetrics(cloud, 1));
}

TEST(Sensor, SendError)
{
    SensorFixture f;
    auto sensor = f.Make(kRegistered);
    ASSERT_TRUE(sensor->SendError("broken"));
    const auto errors = f.client->Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].sensorId, "s-1");
    // SendError takes only the text; the code that goes with it is 0.
    EXPECT_EQ(errors[0].code, 0);
    EXPECT_EQ(errors[0].message, "broken");
}

TEST(Sensor, ToString)
{
    EXPECT_EQ(Sensor::ToString(5.0, 2), "5.00");
    EXPECT_EQ(Sensor::ToString(12.3, 2), "12.30");
    // The double nearest to 0.005 lies slightly above it, so it rounds up to 0.01.
    EXPECT_EQ(Sensor::ToString(0.005, 2), "0.01");
    EXPECT_EQ(Sensor::ToString(-1.0, 2), "-1.00");
    // This is 2^64 - 1, the largest uint64_t; passing through a signed type or a double would
    // change the digits.
    EXPECT_EQ(Sensor::ToString(static_cast<uint64_t>(18446744073709551615ull)), "18446744073709551615");
    EXPECT_EQ(Sensor::ToString(static_cast<uint64_t>(0)), "0");
}

namespace
{
// A monitor whose double metrics keep 0, 2 and 4 decimals, the last left
// out of its entry (disabled); its figures are set from the test.
class FiguresSensor : public Sensor
{
public:
    using Sensor::Sensor;
    using Sensor::SetNumber;
    // Stops in the most derived destructor, as ProbeSensor does, so that no check can run on a
    // partly destroyed object.
    ~FiguresSensor() override { StopMonitoring(); }

    bool Init(json_object* entry) override
    {
        static constexpr MetricRow kRows[] = {{"whole", QXCMI_VALUE_TYPE_DOUBLE, "", 0},
                                              {"two", QXCMI_VALUE_TYPE_DOUBLE, "", 2},
                                              {"four", QXCMI_VALUE_TYPE_DOUBLE, "", 4},
                                              {"off", QXCMI_VALUE_TYPE_DOUBLE, "", 4}};
        return Sensor::Init(entry) && InitFixedMetrics(entry, MetricTable(kRows));
    }
    void MakeCheck() override {}
};
} // namespace

// The text a monitor logs is the figure the push carries, in the metric's
// own decimals; an index past the metrics (a monitor's table and entry out
// of step) still gives a text and touches nothing.
TEST(Sensor, SetNumberAnswersTheFigureInTheMetricsDecimals)
{
    SensorFixture f;
    FiguresSensor sensor(f.client, f.logger);
    // No "sensorId" is given: figures can be set on a sensor that is not registered. The missing
    // "off" leaves the fourth metric disabled.
    JsonValue entry(R"({"name":"figures","frequency":1,"metrics":[{"key":"whole","name":"W"},)"
                    R"({"key":"two","name":"T"},{"key":"four","name":"F"}]})");
    ASSERT_TRUE(sensor.Init(entry.get()));
    // Halves follow the binary value: 2.5 is exact and goes to the even 2, while -7.005 is stored
    // slightly nearer to zero and gives -7.00. A tiny negative keeps its sign. Index 3 is
    // disabled, so its text has the row's 4 decimals but no value is kept; 4 and 99 lie past the
    // table and fall back to 2 decimals.
    const struct
    {
        size_t index;
        double value;
        const char* text;
        const char* kept; // the metric's value afterwards, "" for none
    } cases[] = {
        {0, 2.5, "2", "2"},
        {0, -3.7, "-4", "-4"},
        {1, 3.14159, "3.14", "3.14"},
        {2, 3.14159, "3.1416", "3.1416"},
        {2, -0.00004, "-0.0000", "-0.0000"},
        {3, 1.23456, "1.2346", ""},
        {4, 1.23456, "1.23", ""},
        {99, -7.005, "-7.00", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " " + c.text);
        EXPECT_EQ(sensor.SetNumber(c.index, c.value), c.text);
        const auto metrics = sensor.GetMetrics();
        // The count stays at four even after an index of 99, so a stray index adds no metric.
        ASSERT_EQ(metrics.size(), 4u);
        // Indexes 4 and 99 have no metric to look at; for them the text and the unchanged count
        // are the whole check.
        if (c.index < metrics.size())
        {
            EXPECT_EQ(metrics[c.index]->ValueText(), c.kept);
        }
    }
}
