#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

class ILoginResultModel;

// The console login's work with the account backend. The view calls it on
// the wizard thread; the model hands every backend call to the main thread
// and waits for the answer there.
class IConsoleLoginModel
{
public:
    // Answers a two-factor challenge: the code and whether the user gave up.
    using TfaResponder = std::function<void(std::int32_t code, bool abort)>;
    // Asks the user for the code on the wizard thread. It calls the responder
    // once with the code, or returns without calling it when the user gave
    // up (end of input, an exit or a stop of the thread).
    using TfaChallengeCallback = std::function<void(const TfaResponder& respond)>;

    enum ResultCode : std::int32_t
    {
        LoggedIn = 0,
        WrongCredentials = 1,
        // Any other error; also the value before an answer arrives.
        Failed = 2,
        TimedOut = 3,
        // The two-factor prompt ended without a code; the login was ended.
        TfaCancelled = 4,
    };

    struct DoLoginResult
    {
        std::int32_t resultCode = Failed;
        // The error's message as the backend gave it (UTF-8, not yet made
        // safe for the terminal); empty otherwise.
        std::string errorText;
        std::shared_ptr<ILoginResultModel> loginResultModel;
    };

    virtual ~IConsoleLoginModel() = default;

    virtual bool HasLoginResult() = 0;
    // The device service's own login to the cloud.
    virtual bool IsServiceLoggedIn() = 0;
    virtual std::shared_ptr<ILoginResultModel> GetLoginResultModel() = 0;
    virtual std::uint32_t GetMarrockID() = 0;
    // Logs the backend root's account out (the console login takes over the
    // device's one connection) and forgets the kept result.
    virtual void Logout() = 0;
    // Logs in on a fresh account of the model's own. The time-out counts
    // only while the backend is at work: it stops while the two-factor prompt
    // is open and starts again when the code is sent. The password is only
    // looked at, so that the caller's copy can be the only one.
    virtual DoLoginResult DoLogin(const std::wstring& userName, std::wstring_view password,
                                  const TfaChallengeCallback& askTfaCode) = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
