#include "ipc/controlcenter/IPCCallbackMap.h"

#include <utility>
#include <vector>

#include "foundation/commands/ErrorCategories.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"

namespace qxclientbase
{
namespace DeviceManagement
{

qxhelper::BCommand BuildSendResultMessage(std::uint32_t callbackNumber, const boost::system::error_code& error,
                                          const qxhelper::ByteArrayTuple& answer)
{
    qxhelper::BCommand message(ControlCenterCommandType);
    message.SetCommandClass(ControlCenterCommandClass);
    message.AddParamValue(1, SendResultFunction);
    message.AddParamValue(2, callbackNumber);
    message.AddParamValue(3, static_cast<std::uint32_t>(error.value()));
    if (error)
        message.AddParamByteString(4, error.category().name());
    if (std::get<0>(answer) != 0)
        message.AddParamByteArray(5, answer);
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

std::uint32_t IPCCallbackMap::Add(SendResultCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ends: the map holds far fewer than 2^32 - 1 entries.
    do
        ++m_lastNumber;
    while (m_lastNumber == 0 || m_callbacks.count(m_lastNumber) != 0);
    m_callbacks.emplace(m_lastNumber, std::move(callback));
    return m_lastNumber;
}

void IPCCallbackMap::Complete(std::uint32_t number, const boost::system::error_code& error,
                              const qxhelper::BCommand& answer)
{
    SendResultCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_callbacks.find(number);
        if (found == m_callbacks.end())
            return;
        callback = std::move(found->second);
        m_callbacks.erase(found);
    }
    if (callback)
        callback(error, answer);
}

void IPCCallbackMap::CancelAll()
{
    std::map<std::uint32_t, SendResultCallback> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        taken.swap(m_callbacks);
    }
    const boost::system::error_code cancelled = qxhelper::DeviceManagement::make_error_code(16);
    const qxhelper::BCommand empty;
    for (auto& entry : taken)
        if (entry.second)
            entry.second(cancelled, empty);
}

void IPCCallbackMap::HandleSendCallback(const qxhelper::BCommand& message)
{
    const std::uint32_t number = message.GetParamValue<std::uint32_t>(2).second;

    qxhelper::BCommand answer;
    const qxhelper::ByteArrayTuple answerBytes = message.GetParam(5);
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
    const std::uint32_t value = message.GetParamValue<std::uint32_t>(3).second;
    if (value != 0)
    {
        std::string name = message.GetParamByteString(4).second;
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

void IPCCallbackMap::SetLastNumberForTesting(std::uint32_t number)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastNumber = number;
}

std::size_t IPCCallbackMap::GetPendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callbacks.size();
}

} // namespace DeviceManagement
} // namespace qxinterprocessbase
