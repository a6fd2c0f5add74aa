#include <gtest/gtest.h>

#include <dirent.h>

#include <cctype>
#include <set>
#include <string>

#include "KeysmithRunner.h"

// keysmith(8) against the program it describes: the files it names are the
// ones keysmith makes, the options it shows are the ones keysmith takes.

namespace
{

using certtest::Contains;
using certtest::Quote;
using certtest::Shell;

std::string PageText() { return certtest::ReadFile(std::string(QX_SOURCE_DIR) + "/certtool/keysmith.8"); }

// The page's source from one section heading to the next.
std::string PageSection(const std::string& page, const std::string& name)
{
    const std::size_t begin = page.find("\n.SH " + name + "\n");
    if (begin == std::string::npos)
        return {};
    const std::size_t end = page.find("\n.SH ", begin + 1);
    return page.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The page as a reader sees it: roff escapes of dashes undone, every run of
// white space one blank.
std::string Flattened(std::string text)
{
    for (std::size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at))
        text.erase(at, 1);
    std::string flat;
    for (const char c : text)
    {
        if (std::isspace(static_cast<unsigned char>(c)))
        {
            if (!flat.empty() && flat.back() != ' ')
                flat += ' ';
        }
        else
            flat += c;
    }
    return flat;
}

TEST(KeysmithManualPage, ParsesWithoutWarnings)
{
    if (Shell("command -v groff").status != 0)
        GTEST_SKIP() << "groff is not installed";
    const auto checked = Shell("groff -ww -man -z " + Quote(std::string(QX_SOURCE_DIR) + "/certtool/keysmith.8"));
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.err, "");
}

TEST(KeysmithManualPage, FilesAreTheOnesTheStoreHolds)
{
    const std::string files = Flattened(PageSection(PageText(), "FILES"));
    ASSERT_FALSE(files.empty());
    // Every file of a store that keysmith made, its lock included.
    std::set<std::string> names;
    DIR* folder = ::opendir(certtest::SharedStore::Path().c_str());
    ASSERT_NE(folder, nullptr);
    while (const dirent* entry = ::readdir(folder))
        names.insert(entry->d_name);
    ::closedir(folder);
    names.erase(".");
    names.erase("..");
    names.erase(".done"); // the test cache's own mark
    EXPECT_GE(names.size(), 7u);
    for (const auto& name : names)
        EXPECT_TRUE(Contains(files, name)) << name;
    EXPECT_TRUE(Contains(files, "/var/lib/halyard/certs/"));
}

TEST(KeysmithManualPage, SaysHowLongCertificatesLastAndWhereToLookNext)
{
    const std::string page = PageText();
    const std::string text = Flattened(page);
    EXPECT_TRUE(Contains(text, "valid from now for one year (365 days)")) << text;
    EXPECT_TRUE(Contains(text, "valid from now for ten years")) << text;
    ASSERT_FALSE(PageSection(page, "EXAMPLES").empty());
    const std::string seeAlso = PageSection(page, "SEE ALSO");
    for (const char* reference : {".BR halyard (8)", ".BR telltale (8)", ".BR mosquitto (8)", ".BR openssl (1)"})
        EXPECT_TRUE(Contains(seeAlso, reference)) << reference;
}

// An option the page shows (in its examples too) that keysmith does not take
// would send the reader to an option error.
TEST(KeysmithManualPage, ShowsOnlyOptionsKeysmithTakes)
{
    const std::string page = PageText();
    const certtest::TempDir store;
    const auto help = certtest::Keysmith(store.Path(), "--help");
    std::size_t options = 0;
    for (std::size_t at = page.find("\\-\\-"); at != std::string::npos; at = page.find("\\-\\-", at + 4))
    {
        std::size_t end = at + 4;
        while (end < page.size() && std::isalpha(static_cast<unsigned char>(page[end])))
            ++end;
        const std::string option = "--" + page.substr(at + 4, end - at - 4);
        EXPECT_TRUE(Contains(help.out, option + " ") || Contains(help.out, option + "]")) << option;
        ++options;
    }
    EXPECT_GE(options, 14u);
}

} // namespace
