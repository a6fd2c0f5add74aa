#pragma once

#include <cstdint>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// The licence acceptance, kept by the device service as one setting.
class IEulaModel
{
public:
    // Results of AcceptEula.
    static constexpr std::int32_t AlreadyAccepted = 0;
    static constexpr std::int32_t Accepted = 1;     // the service confirmed it
    static constexpr std::int32_t NotConfirmed = 2; // written, but not confirmed in time
    // GetEulaState.
    static constexpr std::int32_t StateAccepted = 1;
    static constexpr std::int32_t StateNotAccepted = 2;

    virtual ~IEulaModel() = default;

    virtual std::int32_t AcceptEula() = 0;
    virtual std::int32_t GetEulaState() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
