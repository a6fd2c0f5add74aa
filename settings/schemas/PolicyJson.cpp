/*
 * Turns policy text into a JSON tree and reads single members with a type check. A caller parses
 * first and then asks for members; since a failed parse leaves a root that is not an object, the
 * readers then simply report nothing found.
 */
#include "settings/schemas/PolicyJson.h"

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/system/JsonHelper.h"
#include "foundation/text/TextConversion.h"

namespace qxclientbase
{

bool ParsePolicyJson(const std::wstring& text, Json::Value& root, const wchar_t* reader)
{
    root = Json::Value();
    std::string error;
    if (qxhelper::JsonHelper::ReadFromString(qxstd::ToUtf8(text), root, &error))
        return true;
    // Drops whatever the parser had filled in before it failed, so that no half-read policy is
    // applied.
    root = Json::Value();
    if (qxhelper::GetLogLevel() <= 300)
        qxhelper::LogFormat(boost::wformat(L"%1%: policy text is not valid JSON: %2%") % reader %
                                qxstd::FromUtf8(error),
                            300);
    return false;
}

bool ReadJsonInt(const Json::Value& document, const char* member, std::int32_t& out)
{
    // The object test must come first, because JsonCpp does not allow isMember on an array or a
    // text.
    if (!document.isObject() || !document.isMember(member))
        return false;
    const Json::Value& value = document[member];
    if (!value.isInt())
        return false;
    out = value.asInt();
    return true;
}

bool ReadJsonBinaryRight(const Json::Value& document, const char* member, std::int32_t& out)
{
    std::int32_t read = 0;
    // Works on a local copy, so a 5 is rejected before it can reach out.
    if (!ReadJsonInt(document, member, read) || (read != 0 && read != 1))
        return false;
    out = read;
    return true;
}

std::wstring ReadJsonString(const Json::Value& document, const char* member, const std::wstring& fallback,
                            bool* present)
{
    const bool isString = document.isObject() && document.isMember(member) && document[member].isString();
    if (present != nullptr)
        *present = isString;
    return isString ? qxstd::FromUtf8(document[member].asString()) : fallback;
}

} // namespace qxclientbase
