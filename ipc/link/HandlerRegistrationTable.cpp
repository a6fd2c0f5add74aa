/*
 * Passes handler registrations to the dispatcher of their command class and remembers them as text
 * for the log. Register finds the dispatcher, hands the handler over and then calls Record, which
 * stores sorted, unique rows; Lines formats them and Log writes them. SetDispatcher has to come
 * before Register for a class, or the registration is dropped and leaves no row.
 */
#include "ipc/link/HandlerRegistrationTable.h"

#include <memory>
#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/link/CommandDispatcher.h"
#include "ipc/link/IpcCommandHandler.h"

namespace qxinterprocessbase
{

namespace
{

// The class name without its namespaces.
std::wstring HandlerName(const std::weak_ptr<IIpcCommandHandler>& weak)
{
    const std::shared_ptr<IIpcCommandHandler> handler = weak.lock();
    if (!handler)
        return L"(gone)";
    const IIpcCommandHandler& object = *handler;
    // Taking typeid of the object, not of the pointer, gives the derived class.
    std::string name = boost::core::demangle(typeid(object).name());
    const std::size_t colon = name.rfind("::");
    if (colon != std::string::npos)
        name.erase(0, colon + 2);
    return qxstd::FromUtf8(name);
}

} // namespace

void HandlerRegistrationTable::SetDispatcher(std::uint8_t commandClass,
                                             const std::shared_ptr<CommandDispatcher>& dispatcher)
{
    qxhelper::MutexLock lock(m_mutex);
    m_dispatchers[commandClass] = dispatcher;
}

std::shared_ptr<CommandDispatcher> HandlerRegistrationTable::GetDispatcher(std::uint8_t commandClass)
{
    qxhelper::MutexLock lock(m_mutex);
    const auto found = m_dispatchers.find(commandClass);
    return found == m_dispatchers.end() ? nullptr : found->second;
}

void HandlerRegistrationTable::Register(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                        const PrioritizedHandler& handler)
{
    // Outside the table's lock: the dispatcher has locks of its own.
    const std::shared_ptr<CommandDispatcher> dispatcher = GetDispatcher(commandClass);
    if (!dispatcher)
        return;
    dispatcher->RegisterHandlerForCommand(commandTypes, handler);
    Record(commandClass, commandTypes, handler);
}

void HandlerRegistrationTable::Record(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                      const PrioritizedHandler& handler)
{
    // The name is stored instead of the handler, so a row outlives the handler without keeping it
    // alive. Types 20 and 21 give two rows; two objects of one class with the same type and
    // priority share one.
    const std::wstring name = HandlerName(handler.handler);
    qxhelper::MutexLock lock(m_mutex);
    for (const std::uint8_t type : commandTypes)
        m_rows.emplace(commandClass, type, handler.priority, name);
}

std::vector<std::wstring> HandlerRegistrationTable::Lines() const
{
    qxhelper::MutexLock lock(m_mutex);
    std::vector<std::wstring> lines;
    lines.reserve(m_rows.size());
    // The std::uint8_t members are promoted to int here, so type 20 prints as digits and not as a
    // character.
    for (const Row& row : m_rows)
        lines.push_back(L"class " + std::to_wstring(std::get<0>(row)) + L" type " + std::to_wstring(std::get<1>(row)) +
                        L" \u2192 " + std::get<3>(row) + L", priority " + std::to_wstring(std::get<2>(row)));
    return lines;
}

void HandlerRegistrationTable::Log(const std::wstring& prefix, std::int32_t level) const
{
    if (qxhelper::GetLogLevel() > level)
        return;
    for (const std::wstring& line : Lines())
        qxhelper::LogMessage(prefix + line, level);
}

void HandlerRegistrationTable::LogOnce(const std::wstring& prefix, std::int32_t level)
{
    {
        qxhelper::MutexLock lock(m_mutex);
        if (m_logged)
            return;
        // Set under the lock, so that of two threads one logs. Log runs after the lock is released
        // because Lines takes it again. The flag stays set even when the level suppressed the
        // lines.
        m_logged = true;
    }
    Log(prefix, level);
}

} // namespace qxinterprocessbase
