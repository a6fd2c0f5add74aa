#pragma once

#include "monitoragent/ILogger.h"

#include "foundation/locks/CondVar.h"
#include "foundation/locks/Mutex.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class Sensor;

// Sensors the cloud has forgotten (it answers their pushes with "unknown
// sensor"), registered again one at a time on a thread of their own
// ("registration", started with the first one): at once, then, while the
// cloud refuses the registration or forgets the sensor again soon after,
// with a back-off that doubles up to a bound. A request per refused push
// would only add to the load of a cloud that is losing its records.
//
// A try that fails for the link (the request could not be sent, or its
// answer did not come) is no refusal by the cloud: it leaves the back-off as
// it was, and the broker's return (Retry) brings every such sensor forward.
class ForgottenSensors
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome
    {
        Registered, // the sensor has its new ids
        Refused,    // the cloud refused it, or answered with nothing usable
        LinkFailed, // not sent, or no answer came
    };
    // Registers the sensor again.
    using Reregister = std::function<Outcome(const std::shared_ptr<Sensor>&)>;

    ForgottenSensors(Reregister reregister, std::shared_ptr<ILogger> logger);
    ~ForgottenSensors();
    ForgottenSensors(const ForgottenSensors&) = delete;
    ForgottenSensors& operator=(const ForgottenSensors&) = delete;

    // The wait before a try at step 1, 2, ...: first, doubling up to most.
    void SetBackoff(std::chrono::milliseconds first, std::chrono::milliseconds most);

    // The cloud forgot the sensor's id; the same again while it waits counts once.
    void Add(const std::shared_ptr<Sensor>& sensor, const std::string& id);
    // The link is back: every waiting sensor that the cloud has not refused
    // is tried at once.
    void Retry();
    // Ends the thread once the try under way (which the caller ends) returns;
    // later sensors are not taken any more.
    void Stop();

    // "Soon after": a sensor forgotten again within this time of its last
    // registration waits for the next step of the back-off.
    static constexpr std::chrono::minutes Soon{10};

private:
    struct Waiting
    {
        std::shared_ptr<Sensor> sensor;
        std::string id; // the id the cloud forgot
        Clock::time_point due;
        int step = 0;
        bool refused = false;  // the last try: the cloud's refusal
        bool linkSaid = false; // a failure for the link has been logged
    };
    struct Registered
    {
        Clock::time_point at;
        int step = 0;
    };

    void Run();
    Clock::duration Backoff(int step) const QX_REQUIRES(m_mutex);
    // After a try of the entry (sensor and id): done, or its next step.
    // returned: the link came back while the try ran.
    void Tried(const std::shared_ptr<Sensor>& sensor, const std::string& id, Outcome outcome, bool returned)
        QX_REQUIRES(m_mutex);
    void Done(std::vector<Waiting>::iterator entry, Clock::time_point now) QX_REQUIRES(m_mutex);
    // The seconds until the entry is due, for a log line.
    static long long SecondsUntil(const Waiting& entry, Clock::time_point now);

    const Reregister m_reregister;
    const std::shared_ptr<ILogger> m_logger;
    qxhelper::Mutex m_mutex;
    std::chrono::milliseconds m_first QX_GUARDED_BY(m_mutex){5000};
    std::chrono::milliseconds m_most QX_GUARDED_BY(m_mutex){300000};
    qxhelper::CondVar m_changed;
    std::vector<Waiting> m_waiting QX_GUARDED_BY(m_mutex);
    // By sensor name: when it was last registered again, and at which step.
    std::map<std::string, Registered> m_registered QX_GUARDED_BY(m_mutex);
    bool m_stopped QX_GUARDED_BY(m_mutex) = false;
    uint64_t m_returns QX_GUARDED_BY(m_mutex) = 0; // calls of Retry
    std::thread m_thread QX_GUARDED_BY(m_mutex);
    // On the thread's stack: set when its try ended the owner (Stop).
    bool* m_ownerGone QX_GUARDED_BY(m_mutex) = nullptr;
};
