#include "configtool/wizard/ClientIotResourceModel.h"

#include "foundation/resources/StringTable.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

std::string ClientIotResourceModel::GetUserNameQuestion() const { return qxhelper::GetLocalizedTextUtf8(3992); }
std::string ClientIotResourceModel::GetPasswordQuestion() const { return qxhelper::GetLocalizedTextUtf8(3993); }
std::string ClientIotResourceModel::GetLoginRejectedText() const { return qxhelper::GetLocalizedTextUtf8(3994); }
std::string ClientIotResourceModel::GetLicenseReference() const { return qxhelper::GetLocalizedTextUtf8(3995); }

} // namespace ConfigurationWizard
} // namespace qxviewlayer
