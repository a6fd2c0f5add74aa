/*
 * Finds, checks and loads the shared object that holds the strings of one language.
 * LoadLanguageSetting picks the languages to try and calls LoadLanguage for each; that turns the
 * name into a file name and offers it to LoadFile in each search folder until one loads. LoadFile
 * opens and judges the file, loads the string table from that same descriptor and compares
 * versions. The folder overrides and the hook are shared by all calls behind one lock, which is
 * held only to copy or set them.
 */
#include "foundation/resources/ResourceLoader.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>

#include <boost/format.hpp>

#include "foundation/files/FilePath.h"
#include "foundation/files/TrustedOpen.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/Locale.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/BuildVersion.h"

namespace qxhelper
{
namespace
{

const wchar_t* const kDefaultLanguage = L"QX_INTL";

// An empty folder means the real one is used, and an empty function means no hook is called.
struct FolderOverrides
{
    qxhelper::Mutex lock;
    std::string resourceFolder QX_GUARDED_BY(lock);
    std::string programFolder QX_GUARDED_BY(lock);
    std::function<void(const std::string&)> judged QX_GUARDED_BY(lock);
};

FolderOverrides& GetSearchFolders()
{
    // Allocated once and never freed, so it can still be used while other static objects are
    // destroyed at exit.
    static FolderOverrides* folders = new FolderOverrides();
    return *folders;
}

void Log(const boost::wformat& format, std::int32_t level)
{
    if (GetLogLevel() <= level)
        LogFormat(format, level);
}

} // namespace

// The whole name has to match, so "de" and "ptBR" pass while "pt_BR" or anything with a slash or
// dot does not. That keeps a name from leading the file path out of its folder. The default name
// does not fit the pattern and is compared separately.
bool ResourceLoader::IsPlainLanguageName(const std::wstring& language)
{
    static const std::wregex plain(L"[a-z]{2,3}([A-Z]{2})?");
    return language.empty() || language == kDefaultLanguage || std::regex_match(language, plain);
}

// "de" gives "QXResource_de.so". An empty result means the name was refused, and LoadLanguage then
// searches no folder.
std::string ResourceLoader::MakeFileName(const std::wstring& language)
{
    if (!IsPlainLanguageName(language))
        return std::string();
    if (language.empty() || language == kDefaultLanguage)
        return "QXResource.so";
    return "QXResource_" + qxstd::ToUtf8(language) + ".so";
}

bool ResourceLoader::IsSameVersion(const std::wstring& buildNumber, const std::wstring& versionText)
{
    // The build number is an integer, so it cannot hold the dots: the
    // resources of 14.1.75 carry 14175.
    std::wstring digits = versionText;
    digits.erase(std::remove(digits.begin(), digits.end(), L'.'), digits.end());
    // An empty build number never matches, even when the version text is empty too.
    return !buildNumber.empty() && (buildNumber == versionText || buildNumber == digits);
}

bool ResourceLoader::LoadLanguage(const qxversion::BuildVersion& version, const std::wstring& language)
{
    const std::string fileName = MakeFileName(language);
    if (fileName.empty())
    {
        Log(boost::wformat(L"ResourceLoader: refusing language name '%1%'") % language, LogLevelError);
        return false;
    }
    Log(boost::wformat(L"ResourceLoader: loading language '%1%'") % language, LogLevelVerbose);

    // The first folder whose file loads wins, so the order of SearchFolders is the order of
    // preference.
    for (const std::string& folder : SearchFolders())
        if (LoadFile(version, folder + fileName))
            return true;
    Log(boost::wformat(L"ResourceLoader: failed to load language '%1%'") % language, LogLevelError);
    return false;
}

std::vector<std::string> ResourceLoader::SearchFolders()
{
    std::string resourceFolder;
    std::string programFolder;
    {
        // The overrides are copied out, so the lock is already released when the real folders are
        // looked up below.
        FolderOverrides& folders = GetSearchFolders();
        qxhelper::MutexLock guard(folders.lock);
        resourceFolder = folders.resourceFolder;
        programFolder = folders.programFolder;
    }
    if (resourceFolder.empty())
        resourceFolder = GetResourceFolder();
    if (programFolder.empty())
        programFolder = GetProgramFolder();
    // In the build tree each program has a folder of its own and the
    // resources are built once beside them, in <build>/resources/.
    const std::string programParent = qxfiles::FilePath::FolderOf(programFolder.substr(0, programFolder.size() - 1));
    std::vector<std::string> result = {resourceFolder, programFolder};
    // A parent of "/" is replaced by an empty string, which gives "/resources/" instead of
    // "//resources/".
    if (!programParent.empty() && programParent != ".")
        result.push_back((programParent == "/" ? std::string() : programParent) + "/resources/");
    // Only equal neighbours are dropped, which leaves the search order as it is; a resource folder
    // equal to the program folder is searched once.
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

bool ResourceLoader::LoadFile(const qxversion::BuildVersion& version, const std::string& path)
{
    const std::wstring widePath = qxstd::FromUtf8(path);
    Log(boost::wformat(L"ResourceLoader: loading file '%1%'") % widePath, LogLevelVerbose);
    // Loading runs the object's initialisers as root: the file is judged on
    // the descriptor it is loaded from, so nothing put in its place after
    // the judgement is loaded.
    const qxfiles::TrustedOpen::Result opened = qxfiles::TrustedOpen::File(path);
    if (!opened)
    {
        // A file that is not there is the next folder's turn, silently.
        if (opened.verdict.problem != qxfiles::TrustedPath::Problem::Missing)
            Log(boost::wformat(L"ResourceLoader: file '%1%' not loaded: %2%") % widePath %
                    qxstd::FromUtf8(opened.verdict.Describe()),
                LogLevelError);
        return false;
    }
    // The hook is copied under the lock and called after its release, so it may itself call the
    // setters below without blocking on that lock. It runs when the file has been opened and
    // judged but not yet loaded.
    std::function<void(const std::string&)> judged;
    {
        FolderOverrides& overrides = GetSearchFolders();
        qxhelper::MutexLock guard(overrides.lock);
        judged = overrides.judged;
    }
    if (judged)
        judged(path);
    // The descriptor is closed before the result is looked at, so neither outcome leaks it.
    const bool loaded = LoadStringTableFromDescriptor(opened.fd);
    ::close(opened.fd);
    if (!loaded)
        return false;

    static const std::wstring programVersion = version.ToString();
    const std::wstring fileVersion = GetStringTableBuildNumber();
    // A different version is only logged: the table stays loaded and the caller still gets true.
    if (!IsSameVersion(fileVersion, programVersion))
        Log(boost::wformat(L"ResourceLoader: loaded file '%1%' version (%2%) is not matching with application "
                           L"version (%3%)") %
                widePath % fileVersion % programVersion,
            LogLevelError);
    Log(boost::wformat(L"ResourceLoader: loaded file '%1%' (version: '%2%')") % widePath % fileVersion,
        LogLevelVerbose);
    return true;
}

// Returns the name of the language that was loaded, or an empty string when none was. With a
// locale of "de" and no loadable file for it, "en" is tried next and then the default resources.
std::wstring LoadLanguageSetting(const qxversion::BuildVersion& version)
{
    const std::wstring language = GetLanguageFromLocale();
    // An empty name is skipped here because LoadLanguage would accept it as the default resources,
    // ahead of English.
    if (!language.empty() && ResourceLoader::LoadLanguage(version, language))
        return language;
    // When the locale is already "en", that load has just failed and is not repeated.
    if (language != L"en" && ResourceLoader::LoadLanguage(version, L"en"))
    {
        Log(boost::wformat(L"Failed to load language setting from environment. English language is loaded instead."),
            LogLevelWarning);
        return L"en";
    }
    if (ResourceLoader::LoadLanguage(version, kDefaultLanguage))
    {
        Log(boost::wformat(L"Failed to load language setting from environment and English language resources. "
                           L"Default resources are loaded."),
            LogLevelWarning);
        return kDefaultLanguage;
    }
    Log(boost::wformat(L"Failed to load resources."), LogLevelCritical);
    return std::wstring();
}

namespace Detail
{
// Empty strings bring the real folders back. Given folders must end with a slash: file names are
// appended directly, and SearchFolders cuts the last character of the program folder to find its
// parent.
void SetResourceSearchFolders(const std::string& resourceFolder, const std::string& programFolder)
{
    FolderOverrides& folders = GetSearchFolders();
    qxhelper::MutexLock guard(folders.lock);
    folders.resourceFolder = resourceFolder;
    folders.programFolder = programFolder;
}

// An empty function removes the hook. A load that has already copied the old one still calls it.
void SetResourceJudgedHook(std::function<void(const std::string& path)> hook)
{
    FolderOverrides& folders = GetSearchFolders();
    qxhelper::MutexLock guard(folders.lock);
    folders.judged = std::move(hook);
}
} // namespace Detail

} // namespace qxhelper
