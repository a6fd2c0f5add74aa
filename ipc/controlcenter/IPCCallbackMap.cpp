/*
 * Pairs send results from the device service with the callbacks waiting for them. Add stores a
 * callback under a fresh number, which the request carries to the service. HandleSendCallback
 * reads number, error and answer back out of a function 5 message and passes them to Complete,
 * which takes the entry out and calls it; CancelAll does the same for all entries that still wait.
 * BuildSendResultMessage writes the layout that HandleSendCallback reads, so the two must change
 * together.
 */
#include "ipc/controlcenter/IPCCallbackMap.h"

#include <utility>
#include <vector>

#include "foundation/commands/ErrorCategories.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "ipc/controlcenter/ControlCenterWire.h"

namespace qxclientbase
{
namespace DeviceManagement
{

qxhelper::BCommand BuildSendResultMessage(std::uint32_t callbackNumber, const boost::system::error_code& error,
                                          const qxhelper::ByteArrayTuple& answer)
{
    namespace Wire = qxinterprocessbase::ControlCenterWire;
    qxhelper::BCommand message(Wire::TypeControlCenter);
    message.SetCommandClass(Wire::ControlClass);
    message.AddParamValue(Wire::ParamFunction, Wire::FnSendResult);
    message.AddParamValue(Wire::ParamResultCallbackNumber, callbackNumber);
    // A negative error value travels as its unsigned image: -1 is sent as 4294967295, and the cast
    // to int32 in HandleSendCallback turns it back into -1.
    message.AddParamValue(Wire::ParamResultErrorValue, static_cast<std::uint32_t>(error.value()));
    if (error)
        message.AddParamByteString(Wire::ParamResultErrorCategory, error.category().name());
    // The first tuple element is the length. Leaving out an empty answer matches the reader, which
    // deserializes only a non-zero length and otherwise passes on a default-constructed command.
    if (std::get<0>(answer) != 0)
        message.AddParamByteArray(Wire::ParamResultAnswer, answer);
    return message;
}

} // namespace DeviceManagement
} // namespace qxclientbase

namespace qxinterprocessbase
{
namespace DeviceManagement
{

namespace
{

// The failure a caller gets when its send result arrived but cannot be read:
// waiting on would never end, since the service sends each result once.
boost::system::error_code UnreadableResult()
{
    return qxhelper::DeviceManagement::make_error_code(8); // "Invalid response"
}

} // namespace

IPCCallbackMap::IPCCallbackMap() : m_callbacks(decltype(m_callbacks)::Options{}) {}

std::uint32_t IPCCallbackMap::Add(SendResultCallback callback)
{
    // Choosing the number and storing the callback happen in one locked step of the table, so two
    // threads adding at once cannot end up with the same number.
    const auto added = m_callbacks.RegisterNew(
        [this](const auto& isPending)
        {
            // Ends: the map holds far fewer than 2^32 - 1 entries.
            std::uint32_t number = m_lastNumber.load();
            // With m_lastNumber at 4294967295 the increment gives 0, which is refused, then 1; if
            // 1 still waits, the result is 2.
            do
                ++number;
            while (number == 0 || isPending(number));
            m_lastNumber = number;
            return number;
        },
        std::move(callback));
    return added.first;
}

void IPCCallbackMap::Complete(std::uint32_t number, const boost::system::error_code& error,
                              const qxhelper::BCommand& answer)
{
    m_callbacks.Resolve(number,
                        [&error, &answer](SendResultCallback& callback)
                        {
                            // Calling an empty boost::function throws bad_function_call, so an
                            // entry without a target is dropped quietly here and in CancelAll.
                            if (callback)
                                callback(error, answer);
                        });
}

void IPCCallbackMap::CancelAll()
{
    // The empty filter selects every entry. The loop walks the entries already taken out, so a
    // request that a callback adds meanwhile goes into the table and is not cancelled by this
    // pass.
    m_callbacks.FailWhere({},
                          [](std::vector<std::pair<std::uint32_t, SendResultCallback>>& taken)
                          {
                              const boost::system::error_code cancelled =
                                  qxhelper::DeviceManagement::make_error_code(16);
                              const qxhelper::BCommand empty;
                              for (auto& entry : taken)
                                  if (entry.second)
                                      entry.second(cancelled, empty);
                          });
}

// The answer is decoded before the error. Each branch that returns early has called Complete once
// with the unreadable-result failure, so a new early return must do so as well or the caller keeps
// waiting.
void IPCCallbackMap::HandleSendCallback(const qxhelper::BCommand& message)
{
    const std::uint32_t number =
        message.GetParamValue<std::uint32_t>(ControlCenterWire::ParamResultCallbackNumber).second;

    qxhelper::BCommand answer;
    const qxhelper::ByteArrayTuple answerBytes = message.GetParam(ControlCenterWire::ParamResultAnswer);
    if (std::get<0>(answerBytes) != 0)
    {
        try
        {
            answer.Deserialize(answerBytes);
        }
        catch (const qxstd::CException&)
        {
            qxhelper::LogMessage(L"IPCCallbackMap::HandleSendCallback(): Could not deserialize innerBcmd",
                                 qxhelper::LogLevelError);
            Complete(number, UnreadableResult(), qxhelper::BCommand());
            return;
        }
    }

    boost::system::error_code error;
    const std::uint32_t value = message.GetParamValue<std::uint32_t>(ControlCenterWire::ParamResultErrorValue).second;
    // A value of 0 leaves the error default-constructed, meaning success, and the category name is
    // not looked at.
    if (value != 0)
    {
        std::string name = message.GetParamByteString(ControlCenterWire::ParamResultErrorCategory).second;
        // Tolerate a sender that includes the terminator.
        while (!name.empty() && name.back() == '\0')
            name.pop_back();
        try
        {
            error = qxclientbase::MakeErrorCodeByName(static_cast<std::int32_t>(value), name);
        }
        catch (const qxclientbase::CategoryParseError& e)
        {
            qxhelper::LogException(L"IPCCallbackMap::HandleSendCallback(): Caught CategoryParseError-Exception.", e);
            Complete(number, UnreadableResult(), qxhelper::BCommand());
            return;
        }
    }
    Complete(number, error, answer);
}

void IPCCallbackMap::SetLastNumberForTesting(std::uint32_t number) { m_lastNumber = number; }

std::size_t IPCCallbackMap::GetPendingCount() const { return m_callbacks.Size(); }

} // namespace DeviceManagement
} // namespace qxinterprocessbase
