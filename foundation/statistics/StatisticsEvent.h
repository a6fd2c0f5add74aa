#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qxhelper
{

using StatisticsProperties = std::map<std::string, std::string>;

// The identity of a statistics report: namespace, library, group and event
// codes ("N", "L", "G", "E"), registered process-wide so that an identity
// that was retired can never come back.
class StatisticsEvent
{
public:
    // Throws StatisticsEventBurnedException when the identity is retired.
    StatisticsEvent(const std::string& n, const std::string& l, const std::string& g, const std::string& e);
    virtual ~StatisticsEvent();

    const StatisticsProperties& GetProperties() const { return m_properties; }
    std::uint64_t GetRegistrationNumber() const { return m_number; }

    // The four codes joined by the unit separator 0x1F.
    static std::string MakeKey(const std::string& n, const std::string& l, const std::string& g,
                               const std::string& e);

private:
    StatisticsProperties m_properties;
    std::uint64_t m_number = 0;
};

// Retires an identity for the rest of the process; throws
// StatisticsEventBurnedException when it is registered as live.
void BurnStatisticsEvent(const std::string& n, const std::string& l, const std::string& g, const std::string& e);

} // namespace qxhelper
