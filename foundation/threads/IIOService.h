#pragma once

#include <functional>

namespace qxhelper
{

// Something work can be posted to. The first Post takes the handler over
// (the caller's object is left empty), the second copies it.
class IIOService
{
public:
    virtual ~IIOService() = default;

    virtual void Post(std::function<void()>&& handler) = 0;
    virtual void Post(const std::function<void()>& handler) = 0;
};

} // namespace qxhelper
