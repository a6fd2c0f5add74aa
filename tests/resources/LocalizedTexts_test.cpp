#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "foundation/logging/Log.h"
#include "foundation/resources/ResourceLoader.h"
#include "foundation/resources/StringTable.h"
#include "foundation/text/TextConversion.h"
#include "foundation/version/BuildVersion.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace fs = boost::filesystem;

namespace
{

const std::string kFixtures = QX_FIXTURE_DIR;
const std::string kResources = QX_RESOURCE_DIR;

std::string Fixture(const std::string& name)
{
    return kFixtures + "/fixture_" + name + ".so";
}

// A private program folder with a resources/ folder below it, and the log
// written into a folder of its own so tests can read what was logged.
class LocalizedTexts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = m_dir.Path();
        ::chmod(m_root.c_str(), 0755);
        fs::create_directories(m_root + "/program/resources");
        fs::create_directories(m_root + "/log");
        qxhelper::Detail::SetResourceSearchFolders(ResourceFolder(), ProgramFolder());
        qxhelper::SetLogDirectory(L"" + std::wstring(m_root.begin(), m_root.end()) + L"/log/");
        qxhelper::SetLogLevel(0);
        qxhelper::SetLoggingEnabled(true);
    }

    void TearDown() override
    {
        qxhelper::SetLoggingEnabled(false);
        qxhelper::Detail::SetResourceSearchFolders("", "");
    }

    std::string ResourceFolder() const { return m_root + "/program/resources/"; }
    std::string ProgramFolder() const { return m_root + "/program/"; }

    static void Install(const std::string& source, const std::string& target)
    {
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        ::chmod(target.c_str(), 0644);
    }

    std::string LogText() const
    {
        std::string all;
        for (const auto& entry : fs::directory_iterator(m_root + "/log"))
        {
            std::ifstream in(entry.path().string());
            std::ostringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    qxversion::BuildVersion m_version{14, 1, 75};
    testfiles::TempDir m_dir{"qx-resources"};
    std::string m_root;
};

// The placeholders each caller fills; every other text is shown as it is.
const std::map<int, int> kPlaceholders = {
    {269, 1},  {770, 1},  {1566, 2}, {1567, 1}, {1575, 1}, {1579, 6},
    {1584, 1}, {1586, 1}, {1588, 1}, {1621, 3}, {1622, 3},
};

const int kUsedIds[] = {170,  175,  269,  559,  638,  769,  770,  788,  1566, 1567, 1568, 1570, 1571, 1574, 1575,
                        1576, 1578, 1579, 1580, 1581, 1582, 1583, 1584, 1585, 1586, 1588, 1592, 1595, 1609, 1617,
                        1618, 1619, 1621, 1622, 1623, 1632, 1797, 1923, 2052, 2058, 2099, 2778, 2819, 2871, 3038,
                        3273, 3843, 3991, 3992, 3993, 3994, 3995, 4001, 4002, 4003, 4004, 4005, 4006, 4007, 4008, 4365, 4366, 4367, 4368, 4369, 4370,
                        4371, 4372, 4373, 4374};

} // namespace

TEST_F(LocalizedTexts, ShippedEnglishTextsHaveEveryPlaceholderTheirCallersFill)
{
    ASSERT_TRUE(qxhelper::LoadStringTable(kResources + "/QXResource_en.so"));
    for (int id : kUsedIds)
    {
        const std::string text = qxhelper::GetLocalizedTextUtf8(id);
        EXPECT_FALSE(text.empty()) << "no text for id " << id;
        const auto expected = kPlaceholders.count(id) ? kPlaceholders.at(id) : 0;
        for (int n = 1; n <= 9; ++n)
        {
            const bool present = text.find("%" + std::to_string(n) + "%") != std::string::npos;
            EXPECT_EQ(present, n <= expected) << "id " << id << " placeholder %" << n << "%";
        }
    }
    EXPECT_EQ(qxhelper::GetLocalizedText(2052), L"en");
}

// The notice at the licence question says where the agreement is: the terms
// came with the device service, and the package's copyright file, which the
// notice names, says the same. The package's documentation is installed into
// a staging folder, as the package holds it.
TEST_F(LocalizedTexts, LicenceNoticeNamesAFileThePackageInstalls)
{
    ASSERT_TRUE(qxhelper::LoadStringTable(kResources + "/QXResource_en.so"));
    const std::string reference = qxhelper::GetLocalizedTextUtf8(3995);
    EXPECT_NE(reference.find("device service"), std::string::npos) << reference;
    const auto start = reference.find("/usr/");
    ASSERT_NE(start, std::string::npos) << reference;
    const std::string licence = reference.substr(start, reference.find_first_of(" ,;)", start) - start);
    const std::string stage = m_root + "/stage";
    const auto install = qxpeers::RunProgram({"/usr/bin/env", "DESTDIR=" + stage, QX_CMAKE_COMMAND, "--install",
                                              QX_BINARY_DIR, "--component", "docs", "--prefix", "/usr"});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    struct stat info = {};
    ASSERT_EQ(::stat((stage + licence).c_str(), &info), 0) << licence;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << licence;
    EXPECT_EQ(info.st_mode & 0777, 0644u) << licence;
    std::ifstream file(stage + licence);
    std::string copyright;
    for (std::string word; file >> word;)
        copyright += word + " ";
    EXPECT_NE(copyright.find("came with the device service"), std::string::npos) << copyright;
    // Every program of the package has its manual page beside it.
    for (const char* program : {"halyard", "telltale", "keysmith"})
    {
        const std::string page = stage + "/usr/share/man/man8/" + program + ".8.gz";
        EXPECT_EQ(::stat(page.c_str(), &info), 0) << page;
    }
}

TEST_F(LocalizedTexts, TableEdgeCases)
{
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(5), ""); // nothing loaded: empty, silently

    ASSERT_TRUE(qxhelper::LoadStringTable(Fixture("duplicates")));
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(5), "B"); // the later duplicate wins
    EXPECT_EQ(qxhelper::GetStringTableBuildNumber(), L"7");
    EXPECT_THROW(qxhelper::LookupString(99), std::out_of_range);
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(99), "");
    EXPECT_NE(LogText().find("TL: ID 99 not found"), std::string::npos);

    // No table: refused, the old table stays.
    EXPECT_FALSE(qxhelper::LoadStringTable(Fixture("no_table")));
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(6), "six");
    EXPECT_FALSE(qxhelper::LoadStringTable(kFixtures + "/missing.so"));

    ASSERT_TRUE(qxhelper::LoadStringTable(Fixture("no_build_number")));
    EXPECT_EQ(qxhelper::GetStringTableBuildNumber(), L"");

    // A table that starts with its end marker loads and is empty.
    ASSERT_TRUE(qxhelper::LoadStringTable(Fixture("empty")));
    EXPECT_TRUE(qxhelper::IsStringTableEmpty());
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(1), "");
}

TEST_F(LocalizedTexts, LanguageFallsBackToEnglishThenDefault)
{
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_TYPE");

    EXPECT_EQ(qxhelper::LoadLanguageSetting(m_version), L"");
    EXPECT_NE(LogText().find("Failed to load resources."), std::string::npos);

    Install(kResources + "/QXResource.so", ProgramFolder() + "QXResource.so");
    EXPECT_EQ(qxhelper::LoadLanguageSetting(m_version), L"QX_INTL");
    EXPECT_NE(LogText().find("Default resources are loaded."), std::string::npos);

    Install(kResources + "/QXResource_en.so", ProgramFolder() + "QXResource_en.so");
    EXPECT_EQ(qxhelper::LoadLanguageSetting(m_version), L"en");
    EXPECT_NE(LogText().find("English language is loaded instead."), std::string::npos);
    // The shipped file carries the program's own version (as 14175): no mismatch to report.
    EXPECT_EQ(LogText().find("is not matching"), std::string::npos) << LogText();

    Install(Fixture("german"), ResourceFolder() + "QXResource_de.so");
    EXPECT_EQ(qxhelper::LoadLanguageSetting(m_version), L"de");
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(2052), "de");
}

// The build number of a resource file is an integer: the resources of
// 14.1.75 carry 14175, which is no mismatch, while another number still is.
TEST_F(LocalizedTexts, BuildNumberIsComparedWithTheVersionsNumbers)
{
    Install(kResources + "/QXResource_en.so", ResourceFolder() + "QXResource_en.so");
    ASSERT_TRUE(qxhelper::ResourceLoader::LoadLanguage(qxversion::GetCurrentBuildVersion(), L"en"));
    EXPECT_EQ(LogText().find("is not matching"), std::string::npos) << LogText();

    Install(Fixture("german"), ResourceFolder() + "QXResource_de.so");
    ASSERT_TRUE(qxhelper::ResourceLoader::LoadLanguage(m_version, L"de"));
    EXPECT_NE(LogText().find("QXResource_de.so' version (7) is not matching with application version (14.1.75)"),
              std::string::npos)
        << LogText();

    struct Case
    {
        const wchar_t* buildNumber;
        const wchar_t* version;
        bool same;
    };
    const Case cases[] = {
        {L"14175", L"14.1.75", true},
        {L"14.1.75", L"14.1.75", true},
        {L"1417", L"14.1.75", false},
        {L"141750", L"14.1.75", false},
        {L"7", L"14.1.75", false},
        {L"", L"14.1.75", false},
        {L"", L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxhelper::ResourceLoader::IsSameVersion(c.buildNumber, c.version), c.same)
            << "'" << qxstd::ToUtf8(c.buildNumber) << "' and '" << qxstd::ToUtf8(c.version) << "'";
}

TEST_F(LocalizedTexts, ResourcesFolderComesBeforeProgramFolder)
{
    Install(Fixture("german"), ProgramFolder() + "QXResource_en.so");
    Install(kResources + "/QXResource_en.so", ResourceFolder() + "QXResource_en.so");
    ASSERT_TRUE(qxhelper::ResourceLoader::LoadLanguage(m_version, L"en"));
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(2052), "en");
}

TEST_F(LocalizedTexts, BuildTreeResourcesBesideTheProgramFolderComeLast)
{
    // The build folder holds each program in a folder of its own and the
    // resources once, in resources/ beside them.
    const std::vector<std::string> expected = {ResourceFolder(), ProgramFolder(), m_root + "/resources/"};
    EXPECT_EQ(qxhelper::ResourceLoader::SearchFolders(), expected);

    fs::create_directories(m_root + "/resources");
    Install(kResources + "/QXResource_en.so", m_root + "/resources/QXResource_en.so");
    ASSERT_TRUE(qxhelper::ResourceLoader::LoadLanguage(m_version, L"en"));
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(2052), "en");

    Install(Fixture("german"), ProgramFolder() + "QXResource_en.so");
    ASSERT_TRUE(qxhelper::ResourceLoader::LoadLanguage(m_version, L"en"));
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(2052), "de");

    // Folders at the top of the tree have no folder beside them to search.
    qxhelper::Detail::SetResourceSearchFolders("/resources/", "/");
    EXPECT_EQ(qxhelper::ResourceLoader::SearchFolders(), (std::vector<std::string>{"/resources/", "/"}));
    qxhelper::Detail::SetResourceSearchFolders("/qx_bin/resources/", "/qx_bin/");
    EXPECT_EQ(qxhelper::ResourceLoader::SearchFolders(),
              (std::vector<std::string>{"/qx_bin/resources/", "/qx_bin/", "/resources/"}));
}

TEST_F(LocalizedTexts, OnlyPlainLanguageNamesBecomeFileNames)
{
    struct Case
    {
        const wchar_t* language;
        const char* file;
    };
    const Case cases[] = {
        {L"en", "QXResource_en.so"}, {L"zhTW", "QXResource_zhTW.so"}, {L"QX_INTL", "QXResource.so"},
        {L"", "QXResource.so"},      {L"../../tmp/x", ""},            {L"en/../de", ""},
        {L"EN", ""},                 {L"e", ""},                      {L"de_DE", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxhelper::ResourceLoader::MakeFileName(c.language), c.file) << c.file;

    EXPECT_FALSE(qxhelper::ResourceLoader::LoadLanguage(m_version, L"../program/resources/x"));
    EXPECT_NE(LogText().find("refusing language name"), std::string::npos);
}

TEST_F(LocalizedTexts, FilesOthersCanChangeAreNotLoaded)
{
    const std::string path = ResourceFolder() + "QXResource_en.so";
    Install(kResources + "/QXResource_en.so", path);
    ::chmod(path.c_str(), 0666);
    EXPECT_FALSE(qxhelper::ResourceLoader::LoadLanguage(m_version, L"en"));

    ::chmod(path.c_str(), 0644);
    ::chmod(ResourceFolder().c_str(), 0777);
    EXPECT_FALSE(qxhelper::ResourceLoader::LoadLanguage(m_version, L"en"));

    ::chmod(ResourceFolder().c_str(), 0755);
    EXPECT_TRUE(qxhelper::ResourceLoader::LoadLanguage(m_version, L"en"));
}

// Loading runs the file's code as root, so the folders above the file's own
// count too: whoever may rename one of them may put a tree of their own in
// its place. What loads is the file that was judged, also when a link leads
// there.
TEST_F(LocalizedTexts, EveryFolderAboveTheFileIsJudgedToo)
{
    struct Case
    {
        const char* what;
        mode_t rootMode;      // of the folder above the program folder
        bool linkToElsewhere; // the resource file is a link to a file in m_root/elsewhere
        mode_t elsewhereMode;
        bool loads;
        std::string logged; // the cause, after "not loaded: "
    };
    const std::string top = m_root + "/case";
    const Case cases[] = {
        {"plain", 0755, false, 0755, true, ""},
        {"a folder above, writable by others", 0777, false, 0755, false,
         "its folder " + top + " is writable by its group or by others"},
        {"a sticky folder above", 01777, false, 0755, true, ""},
        {"a link to a file in a trusted folder", 0755, true, 0755, true, ""},
        {"a link to a file in a folder its group may write", 0755, true, 0775, false,
         "its folder " + m_root + "/elsewhere is writable by its group or by others"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(top);
        fs::remove_all(m_root + "/elsewhere");
        fs::create_directories(top + "/program/resources");
        fs::create_directories(m_root + "/elsewhere");
        ::chmod((m_root + "/elsewhere").c_str(), c.elsewhereMode);
        const std::string file = top + "/program/resources/QXResource_en.so";
        if (c.linkToElsewhere)
        {
            Install(kResources + "/QXResource_en.so", m_root + "/elsewhere/QXResource_en.so");
            ASSERT_EQ(0, ::symlink((m_root + "/elsewhere/QXResource_en.so").c_str(), file.c_str()));
        }
        else
            Install(kResources + "/QXResource_en.so", file);
        ::chmod(top.c_str(), c.rootMode);
        qxhelper::Detail::SetResourceSearchFolders(top + "/program/resources/", top + "/program/");
        ASSERT_TRUE(qxhelper::LoadStringTable(Fixture("german")));

        EXPECT_EQ(qxhelper::ResourceLoader::LoadLanguage(m_version, L"en"), c.loads);
        EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(2052), c.loads ? "en" : "de");
        if (!c.logged.empty())
        {
            EXPECT_NE(LogText().find("QXResource_en.so' not loaded: " + c.logged), std::string::npos) << LogText();
        }
    }
}

// The file is loaded from the descriptor that was judged: whatever takes its
// name between the judgement and the load is not what runs.
TEST_F(LocalizedTexts, AFileChangedAfterItsJudgementIsNotLoaded)
{
    const std::string path = ResourceFolder() + "QXResource_en.so";
    const std::string planted = m_root + "/planted.so";
    struct Case
    {
        const char* what;
        std::function<void()> change;
        bool nameLoadsLater; // what the name means afterwards passes the rule
    };
    const Case cases[] = {
        {"replaced by another trusted file",
         [&]
         {
             Install(Fixture("german"), path + ".new");
             ::rename((path + ".new").c_str(), path.c_str());
         },
         true},
        {"replaced by a link to a file others may change",
         [&]
         {
             Install(Fixture("german"), planted);
             ::chmod(planted.c_str(), 0666);
             ::unlink(path.c_str());
             ::symlink(planted.c_str(), path.c_str());
         },
         false},
        {"removed", [&] { ::unlink(path.c_str()); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        ::unlink(planted.c_str());
        Install(kResources + "/QXResource_en.so", path);
        int changes = 0;
        qxhelper::Detail::SetResourceJudgedHook(
            [&](const std::string& judged)
            {
                EXPECT_EQ(judged, path);
                ++changes;
                c.change();
            });
        const bool loaded = qxhelper::ResourceLoader::LoadLanguage(m_version, L"en");
        qxhelper::Detail::SetResourceJudgedHook({});
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(loaded);
        EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(2052), "en") << "the judged file is the one loaded";

        // The change took: the name now leads elsewhere.
        EXPECT_EQ(qxhelper::ResourceLoader::LoadLanguage(m_version, L"en"), c.nameLoadsLater);
        if (c.nameLoadsLater)
        {
            EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(2052), "de");
        }
    }
}

// The loader knows a library by the name it was loaded under, and one that
// cannot be unloaded stays under it: another file open later under the same
// descriptor number must not be answered with the old library's texts.
TEST_F(LocalizedTexts, AFileOpenUnderANameStillLoadedIsRefused)
{
    const int fd = ::open(Fixture("resident").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(qxhelper::LoadStringTableFromDescriptor(fd));
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(2052), "resident");

    const int german = ::open(Fixture("german").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(german, 0);
    ASSERT_EQ(::dup3(german, fd, O_CLOEXEC), fd); // the same number, another file
    ::close(german);
    EXPECT_FALSE(qxhelper::LoadStringTableFromDescriptor(fd));
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(2052), "resident") << "the table stays as it was";
    EXPECT_NE(LogText().find("is still loaded"), std::string::npos) << LogText();
    // The resident library stays loaded under the name of this descriptor
    // for the rest of the process: the number stays taken (by /dev/null), or
    // the next test whose file opens under it would be refused.
    const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(placeholder, 0);
    ASSERT_EQ(::dup3(placeholder, fd, O_CLOEXEC), fd);
    ::close(placeholder);
}
