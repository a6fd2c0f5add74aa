/*
 * Keeps the console configuration in a form other code can query: a map from page key to URL and
 * two log-on texts with built-in fallbacks. Init connects the base adapter to OnValuesArrived,
 * which rebuilds the map, refreshes both texts, and only then sets the ready flag and sends a
 * waiting callback to the main thread. Pages, texts and callback each have their own mutex, and
 * the getters return copies taken under it. A page list that can't be used leaves the previous
 * pages in place, while an unusable text falls back to its default.
 */
#include "account/web/ConsoleURLAdapter.h"

#include <exception>
#include <vector>

#include <boost/variant/get.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/ByteArrayHelper.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/MainThreadCall.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace
{
// Ends in the "?" that opens a query, so parameters can follow it without a separator.
const wchar_t* const DefaultLogOnPath = L"Account/LogOnWithToken?";
const wchar_t* const DefaultLogOnQueryFormat = L"%1%user=%2%&token=%3%&tokenId=%4%&lng=%5%";

std::string Bytes(const qxhelper::ByteArrayTuple& bytes)
{
    // The length is explicit, so zero bytes inside the data are kept; for length 0 the pointer
    // isn't touched.
    const std::uint64_t length = std::get<0>(bytes);
    return length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(std::get<1>(bytes).get()), length);
}
} // namespace

ConsoleURLAdapter::ConsoleURLAdapter(std::shared_ptr<qxconfiguration::IConfigurationHub> hub,
                                     std::shared_ptr<qxhelper::IIOService> ioService)
    : ConfigurationAdapter(Feature, std::move(hub), std::move(ioService))
{
}

ConsoleURLAdapter::~ConsoleURLAdapter() = default;

void ConsoleURLAdapter::Init()
{
    // The handler holds only a weak pointer, so it doesn't keep the adapter alive, and values
    // arriving after its destruction do nothing.
    std::weak_ptr<ConsoleURLAdapter> weak = std::static_pointer_cast<ConsoleURLAdapter>(shared_from_this());
    SetValuesHandler(
        [weak]
        {
            if (auto self = weak.lock())
                self->OnValuesArrived();
        });
    // Registered last, so values that follow the registration find the handler in place.
    RegisterFeature();
}

std::map<std::uint32_t, std::uint32_t> ConsoleURLAdapter::GetValueTypes()
{
    // These types must match what the readers extract: RebuildPageMap expects a byte array tuple,
    // ReadText a string.
    return {{Value_PageList, qxconfiguration::ValueType_ByteArray},
            {Value_LogOnPath, qxconfiguration::ValueType_String},
            {Value_LogOnQueryFormat, qxconfiguration::ValueType_String}};
}

std::wstring ConsoleURLAdapter::GetPageUrl(const std::wstring& key)
{
    qxhelper::MutexLock lock(m_pageMutex);
    auto found = m_pages.find(key);
    return found == m_pages.end() ? std::wstring() : found->second;
}

std::wstring ConsoleURLAdapter::GetLogOnPath()
{
    qxhelper::MutexLock lock(m_textMutex);
    // An empty text counts as not yet read. A fallback cached here before the first values is
    // overwritten by OnValuesArrived.
    if (m_logOnPath.empty())
        m_logOnPath = ReadText(Value_LogOnPath, DefaultLogOnPath);
    return m_logOnPath;
}

std::wstring ConsoleURLAdapter::GetLogOnQueryFormat()
{
    qxhelper::MutexLock lock(m_textMutex);
    if (m_logOnQueryFormat.empty())
        m_logOnQueryFormat = ReadText(Value_LogOnQueryFormat, DefaultLogOnQueryFormat);
    return m_logOnQueryFormat;
}

bool ConsoleURLAdapter::IsReady() const { return m_ready.load(); }

void ConsoleURLAdapter::SetReadyCallback(ReadyCallback callback)
{
    {
        // Checked under the callback's mutex: values arriving meanwhile
        // either find this callback stored or have set the flag already.
        qxhelper::MutexLock lock(m_readyCallbackMutex);
        if (!m_ready.load())
        {
            m_readyCallback = std::move(callback);
            return;
        }
    }
    // Dispatched after the mutex is released. The ready flag is never cleared, so from here on no
    // callback is stored.
    if (callback)
        qxshared::MainThreadCall::Dispatch(callback);
}

std::wstring ConsoleURLAdapter::ReadText(std::uint32_t valueId, const wchar_t* fallback)
{
    const qxconfiguration::ConfigurationValue value = GetValue(valueId);
    // The pointer form of get yields null for another type instead of throwing. A valid but empty
    // string is returned as it is, without the fallback.
    const std::string* text = boost::get<std::string>(&value.value);
    if (!value.IsValid() || !text)
        return fallback;
    return qxstd::FromUtf8(*text);
}

void ConsoleURLAdapter::RebuildPageMap()
{
    const qxconfiguration::ConfigurationValue value = GetValue(Value_PageList);
    const qxhelper::ByteArrayTuple* list = boost::get<qxhelper::ByteArrayTuple>(&value.value);
    if (!value.IsValid() || !list)
        return;

    // The new map is built aside, so that a list that fails part-way leaves
    // the pages of the last good configuration in place.
    std::map<std::wstring, std::wstring> pages;
    try
    {
        const auto entries = qxhelper::ByteArrayHelper::ByteArrayTupleToCommandVector(*list);
        for (const qxhelper::BCommand& entry : std::get<1>(entries))
        {
            // Entries of another class or type are skipped without rejecting the rest of the list.
            if (entry.GetCommandClass() != AccountWire::WebConsole::PageEntryClass ||
                entry.GetCommandType() != AccountWire::WebConsole::PageEntryType)
                continue;
            const std::wstring key = qxstd::FromUtf8(Bytes(entry.GetParam(AccountWire::WebConsole::ParamPageKey)));
            if (key.empty())
                continue;
            // A key named twice keeps its later URL.
            pages[key] = qxstd::FromUtf8(Bytes(entry.GetParam(AccountWire::WebConsole::ParamPageUrl)));
        }
    }
    catch (const std::exception& e)
    {
        qxhelper::LogException(L"ConsoleURLAdapter: malformed console page list, the pages stay as they were;", e);
        return;
    }
    // Locked for the swap alone, so GetPageUrl doesn't wait for parsing; the old map is freed
    // after the lock is released.
    qxhelper::MutexLock lock(m_pageMutex);
    m_pages.swap(pages);
}

void ConsoleURLAdapter::OnValuesArrived()
{
    RebuildPageMap();
    {
        qxhelper::MutexLock lock(m_textMutex);
        m_logOnQueryFormat = ReadText(Value_LogOnQueryFormat, DefaultLogOnQueryFormat);
        m_logOnPath = ReadText(Value_LogOnPath, DefaultLogOnPath);
    }
    ReadyCallback callback;
    {
        qxhelper::MutexLock lock(m_readyCallbackMutex);
        m_ready.store(true);
        // Swapped out under the mutex that also covers setting the flag, so later arrivals find no
        // callback and it runs once.
        callback.swap(m_readyCallback);
    }
    if (callback)
        qxshared::MainThreadCall::Dispatch(callback);
}

} // namespace qxguibackend
