#pragma once

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// A step of the console wizard. Callers that know the step id know the
// view's type.
class IView
{
public:
    virtual ~IView() = default;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
