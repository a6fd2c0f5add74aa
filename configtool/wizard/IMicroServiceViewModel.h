#pragma once

#include <cstdint>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// One microservice switch as the command line asks for it.
class IMicroServiceViewModel
{
public:
    static constexpr std::int32_t Done = 0;
    static constexpr std::int32_t Failed = 1; // also: not confirmed in time
    static constexpr std::int32_t AlreadySo = 2;

    virtual ~IMicroServiceViewModel() = default;

    virtual std::int32_t ProcessAction() = 0;
    virtual bool IsEnableAction() = 0;
    virtual bool IsDisableAction() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
