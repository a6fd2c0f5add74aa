#pragma once

#include "configtool/wizard/IResourceModel.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// The shared texts from the language file.
class ClientIotResourceModel : public IResourceModel
{
public:
    std::string GetUserNameQuestion() const override;
    std::string GetPasswordQuestion() const override;
    std::string GetLoginRejectedText() const override;
    std::string GetLicenseReference() const override;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
