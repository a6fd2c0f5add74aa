#pragma once

#include <string>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// Texts that several step views share, in UTF-8: the login prompts of the
// console login step and the licence reference of the EULA step.
class IResourceModel
{
public:
    virtual ~IResourceModel() = default;

    virtual std::string GetUserNameQuestion() const = 0;
    virtual std::string GetPasswordQuestion() const = 0;
    virtual std::string GetLoginRejectedText() const = 0;
    virtual std::string GetLicenseReference() const = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
