#pragma once

#include "monitoragent/ILogger.h"

#include "foundation/locks/CondVar.h"
#include "foundation/locks/Mutex.h"

#include <chrono>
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
// registration fails or the cloud forgets the sensor again soon after, with
// a back-off that doubles up to a bound. A request per refused push would
// only add to the load of a cloud that is losing its records.
class ForgottenSensors
{
public:
    using Clock = std::chrono::steady_clock;
    // Registers the sensor again; true once it has its new ids.
    using Reregister = std::function<bool(const std::shared_ptr<Sensor>&)>;

    ForgottenSensors(Reregister reregister, std::shared_ptr<ILogger> logger);
    ~ForgottenSensors();
    ForgottenSensors(const ForgottenSensors&) = delete;
    ForgottenSensors& operator=(const ForgottenSensors&) = delete;

    // The wait before a try at step 1, 2, ...: first, doubling up to most.
    void SetBackoff(std::chrono::milliseconds first, std::chrono::milliseconds most);
    Clock::duration Backoff(int step) const;

    // The cloud forgot the sensor's id; the same again while it waits counts once.
    void Add(const std::shared_ptr<Sensor>& sensor, const std::string& id);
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
    };
    struct Registered
    {
        Clock::time_point at;
        int step = 0;
    };

    void Run();
    // After a try of the entry (sensor and id): done, or its next step.
    void Tried(const std::shared_ptr<Sensor>& sensor, const std::string& id, bool registered)
        QX_REQUIRES(m_mutex);

    const Reregister m_reregister;
    const std::shared_ptr<ILogger> m_logger;
    std::chrono::milliseconds m_first{5000};
    std::chrono::milliseconds m_most{300000};

    qxhelper::Mutex m_mutex;
    qxhelper::CondVar m_changed;
    std::vector<Waiting> m_waiting QX_GUARDED_BY(m_mutex);
    // By sensor name: when it was last registered again, and at which step.
    std::map<std::string, Registered> m_registered QX_GUARDED_BY(m_mutex);
    bool m_stopped QX_GUARDED_BY(m_mutex) = false;
    std::thread m_thread QX_GUARDED_BY(m_mutex);
    // On the thread's stack: set when its try ended the owner (Stop).
    bool* m_ownerGone QX_GUARDED_BY(m_mutex) = nullptr;
};
