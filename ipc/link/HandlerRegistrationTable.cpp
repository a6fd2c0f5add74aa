#include "ipc/link/HandlerRegistrationTable.h"

#include <memory>
#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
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
    std::string name = boost::core::demangle(typeid(object).name());
    const std::size_t colon = name.rfind("::");
    if (colon != std::string::npos)
        name.erase(0, colon + 2);
    return qxstd::FromUtf8(name);
}

} // namespace

void HandlerRegistrationTable::Record(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                      const PrioritizedHandler& handler)
{
    const std::wstring name = HandlerName(handler.handler);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::uint8_t type : commandTypes)
        m_rows.emplace(commandClass, type, handler.priority, name);
}

std::vector<std::wstring> HandlerRegistrationTable::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> lines;
    lines.reserve(m_rows.size());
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

} // namespace qxinterprocessbase
