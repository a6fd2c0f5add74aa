/*
 * Supplies the wizard's login prompts and licence reference as UTF-8 text. Each method looks its
 * text id up in the string table on every call; nothing is kept here, and the caller gets a string
 * of its own.
 */
#include "configtool/wizard/ClientIotResourceModel.h"
#include "configtool/wizard/WizardTexts.h"

#include "foundation/resources/StringTable.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

std::string ClientIotResourceModel::GetUserNameQuestion() const
{
    return qxhelper::GetLocalizedTextUtf8(kTextUserNameQuestion);
}
std::string ClientIotResourceModel::GetPasswordQuestion() const
{
    return qxhelper::GetLocalizedTextUtf8(kTextPasswordQuestion);
}
std::string ClientIotResourceModel::GetLoginRejectedText() const
{
    return qxhelper::GetLocalizedTextUtf8(kTextLoginRejected);
}
std::string ClientIotResourceModel::GetLicenseReference() const
{
    return qxhelper::GetLocalizedTextUtf8(kTextLicenceReference);
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer
