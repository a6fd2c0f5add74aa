#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qxversion
{
class BuildVersion;
}

namespace qxhelper
{

// Finds the language resource file ("QXResource_<language>.so", or
// "QXResource.so" for the default resources) in the program's folders and
// loads its texts. Loading runs the file's initialisers, so only a file that
// neither its group nor others can change, owned by root or by ourselves,
// in folders that follow the same rule all the way up, is loaded.
class ResourceLoader
{
public:
    static bool LoadLanguage(const qxversion::BuildVersion& version, const std::wstring& language);
    static bool LoadFile(const qxversion::BuildVersion& version, const std::string& path);
    // The folders searched, in order, each ending in "/": the resources
    // folder, the program folder, and the resources/ folder beside the
    // program folder (the build tree's layout).
    static std::vector<std::string> SearchFolders();

    // "en", "zhTW", "QX_INTL" or empty: the only names that may become part
    // of a file name. The language comes from the caller's environment and
    // the program runs as root, so nothing else reaches the loader.
    static bool IsPlainLanguageName(const std::wstring& language);
    // The file name for a language; empty for a name that is not plain.
    static std::string MakeFileName(const std::wstring& language);
    // Whether a resource file's build number belongs to the program's
    // version text ("14.1.75"): the number is that text, or its numbers
    // written one after the other without the dots (14175).
    static bool IsSameVersion(const std::wstring& buildNumber, const std::wstring& versionText);
};

// Loads the environment's language, else English, else the default
// resources; answers the language loaded ("QX_INTL" for the default), empty
// when nothing could be loaded.
std::wstring LoadLanguageSetting(const qxversion::BuildVersion& version);

namespace Detail
{
// Replaces the resource and program folders (each ending in "/") for tests;
// empty texts restore the program's own.
void SetResourceSearchFolders(const std::string& resourceFolder, const std::string& programFolder);
// Runs between the judgement of a resource file and its load, for tests that
// change the file in between; an empty function removes it.
void SetResourceJudgedHook(std::function<void(const std::string& path)> hook);
} // namespace Detail

} // namespace qxhelper
