/*
 * Fronts are driven against real files in a temporary folder, and the file text, its permissions
 * and the log are compared with what the storage should leave behind. Fronts of one supported kind
 * share a cache, which is parsed when the first of them is created and dropped with the last. Many
 * tests therefore put fronts into a block of their own: closing it forces the next front to read
 * the file again. Files prepared by a test must be written before the first front exists.
 */
#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "foundation/system/ProgramPaths.h"
#include "settings/storage/CStorageTextfile.h"

using namespace qxhelper;
using namespace settingstest;

namespace
{

// The first line tells the kinds apart and must match exactly, or the file is not parsed. The
// tests use this text both to prepare files and to compare saved ones, so a change to the written
// header must be repeated here.
const char* const kMachineHeader = "Quorix Global Settings\n"
                                   "# It is not recommended to edit this file manually\n"
                                   "\n"
                                   "\n";

// The fixture adds nothing of its own; it gives the tests their suite name, while m_dir and m_log
// come from the base.
class StorageTextfile : public TextfileSettingsTest
{
};

} // namespace

TEST_F(StorageTextfile, FrontsShareOneCacheAndApplyTheirPrefix)
{
    auto plain = std::make_shared<CStorageTextfile>(1, false, L"");
    auto prefixed = std::make_shared<CStorageTextfile>(1, false, L"Gw_");
    auto reader = std::make_shared<CStorageTextfile>(1, true, L"");

    // The prefix is put before the name, so this entry is stored as "Gw_Port".
    prefixed->SaveScalar(L"Port", std::int32_t(18883));
    plain->SaveString(L"Name", L"box");
    // The file is compared while all three fronts are alive: a save reaches the disk at once and
    // does not wait for a destructor.
    EXPECT_EQ(Machine(), std::string(kMachineHeader) + "[int32] Gw_Port = 18883\n[strng] Name = \"box\"\n");
    // Every front sees the same cache, through its own prefix.
    EXPECT_EQ(reader->LoadScalarInt32(L"Gw_Port"), 18883);
    EXPECT_EQ(prefixed->LoadScalarInt32(L"Port"), 18883);
    // This front looks for "Gw_Name", so an entry without its prefix is out of its reach.
    EXPECT_EQ(prefixed->LoadString(L"Name"), std::nullopt);
    EXPECT_TRUE(plain->HasProperty(L"Gw_Port"));

    // A read-only front never writes and never removes.
    reader->SaveScalar(L"Gw_Port", std::int32_t(1));
    EXPECT_FALSE(reader->RemoveProperty(L"Gw_Port"));
    // The value is asked for through another front, which would see a change made to the shared
    // cache.
    EXPECT_EQ(plain->LoadScalarInt32(L"Gw_Port"), 18883);

    EXPECT_TRUE(prefixed->RemoveProperty(L"Port"));
    // The return value tells whether something was removed, so the second call gives false.
    EXPECT_FALSE(prefixed->RemoveProperty(L"Port"));
    EXPECT_EQ(Machine(), std::string(kMachineHeader) + "[strng] Name = \"box\"\n");
}

TEST_F(StorageTextfile, SharedInstanceLivesAsLongAsItsFronts)
{
    {
        CStorageTextfile first(1, false, L"");
        first.SaveScalar(L"A", std::int32_t(1));
        // Changed behind the cache's back: not seen while the cache lives.
        WriteFile(m_dir.File("global.conf"), std::string(kMachineHeader) + "[int32] A = 2\n");
        CStorageTextfile second(1, true, L"");
        // Both fronts are alive here, so the second one joins the cache of the first and answers
        // 1, although the file already says 2.
        EXPECT_EQ(second.LoadScalarInt32(L"A"), 1);
    }
    // The next front reads the file anew.
    CStorageTextfile third(1, true, L"");
    EXPECT_EQ(third.LoadScalarInt32(L"A"), 2);
}

TEST_F(StorageTextfile, UnloadOfAFrontKeepsTheSharedCache)
{
    CStorageTextfile front(1, false, L"");
    front.SaveScalar(L"A", std::int64_t(-5));
    front.Unload();
    // A negative 64-bit number also checks that the sign survives.
    EXPECT_EQ(front.LoadScalarInt64(L"A"), -5);
}

TEST_F(StorageTextfile, ReadOnlyInstanceNeverChangesTheFile)
{
    const std::string content = std::string(kMachineHeader) + "[int32] Keep = 1\n";
    WriteFile(m_dir.File("global.conf"), content);
    ::chmod(m_dir.File("global.conf").c_str(), 0644);
    {
        CStorageTextfile reader(1, true, L"");
        // Saving through a read-only front reports no error to the caller; the value is simply not
        // taken over.
        reader.SaveScalar(L"New", std::int32_t(2));
        // If this got through, it would also turn the entry from a number into a string, and the
        // next check would fail.
        reader.SaveString(L"Keep", L"x");
        EXPECT_EQ(reader.LoadScalarInt32(L"Keep"), 1);
        EXPECT_EQ(reader.LoadScalarInt32(L"New"), std::nullopt);
        EXPECT_TRUE(reader.IsWritable()); // tested with mode "r" while nobody writes
    }
    // Compared after the block, so that a write by the destructor would be noticed too.
    EXPECT_EQ(Machine(), content);
    // A save would have left the mode at 0600, so the unchanged 0644 is a second sign that the
    // file was not rewritten.
    EXPECT_EQ(PermissionBits(m_dir.File("global.conf")), 0644u);
}

TEST_F(StorageTextfile, SavedFilesArePrivateToTheirOwner)
{
    // The machine file exists beforehand with wider permissions, while the user file is created by
    // the save. Both ways must end at 0600.
    WriteFile(m_dir.File("global.conf"), std::string(kMachineHeader));
    ::chmod(m_dir.File("global.conf").c_str(), 0644);
    ::umask(0);
    {
        // The umask is 0 at this point, so it cannot be what removes the permissions of group and
        // others. The storage has to ask for 0600 itself.
        CStorageTextfile machine(1, false, L"");
        machine.SaveCryptedString(L"ProxyPasswordAES", L"secret", 0x8800000009ULL);
        CStorageTextfile user(2, false, L"");
        user.SaveScalar(L"B", std::int32_t(1));
    }
    ::umask(022);
    EXPECT_EQ(PermissionBits(m_dir.File("global.conf")), 0600u);
    EXPECT_EQ(PermissionBits(m_dir.File("client.conf")), 0600u);
    // Exactly these two names may remain, so a temporary file left behind by a save would fail the
    // test.
    EXPECT_EQ(FolderEntries(m_dir.Path()), (std::vector<std::string>{"client.conf", "global.conf"}));
    // The first line of a user file is 21 characters long, its line feed included.
    EXPECT_EQ(ReadFile(m_dir.File("client.conf")).substr(0, 21), "Quorix User Settings\n");
}

TEST_F(StorageTextfile, UnknownHeaderKeepsTheFileAsItIs)
{
    // A byte-order mark, the other kind's header, garbage: none of these files
    // may be replaced by a file that holds only the new value.
    const std::string files[] = {
        "\xEF\xBB\xBFQuorix Global Settings\n[int32] Keep = 1\n",
        "Quorix User Settings\n[int32] Keep = 1\n",
        "\x01\x02garbage",
    };
    for (const std::string& content : files)
    {
        WriteFile(m_dir.File("global.conf"), content);
        m_log.Mark();
        {
            CStorageTextfile front(1, false, L"");
            // The new value must not reach the file, because the cache holds none of the unparsed
            // content and writing it out would lose that content.
            front.SaveScalar(L"New", std::int32_t(5));
            EXPECT_FALSE(front.RemoveProperty(L"Keep"));
            // Even a readable entry below an unknown header is not taken over.
            EXPECT_EQ(front.LoadScalarInt32(L"Keep"), std::nullopt);
        }
        // The front is gone by now, so neither its saves nor its destructor may have touched the
        // file.
        EXPECT_EQ(Machine(), content);
        EXPECT_TRUE(m_log.Contains("ParseTextfile: Unknown header in '" + m_dir.File("global.conf") + "'"));
    }
}

TEST_F(StorageTextfile, EmptyOrMissingFileIsCreatedOnTheFirstStore)
{
    // An empty file is logged as having an unknown header as well, but it has no content to lose.
    // Unlike the files in the test before, it is therefore replaced by the first store.
    WriteFile(m_dir.File("global.conf"), "");
    {
        CStorageTextfile front(1, false, L"");
        EXPECT_TRUE(m_log.Contains("ParseTextfile: Unknown header in '" + m_dir.File("global.conf") + "': ''"));
        front.SaveScalar(L"A", std::int32_t(1));
    }
    EXPECT_EQ(Machine(), std::string(kMachineHeader) + "[int32] A = 1\n");

    // Nothing has created client.conf yet, so this covers the missing file and the header of the
    // other kind.
    CStorageTextfile user(2, false, L"");
    user.SaveScalar(L"B", std::int32_t(2));
    EXPECT_EQ(ReadFile(m_dir.File("client.conf")),
              "Quorix User Settings\n# It is not recommended to edit this file manually\n\n\n[int32] B = 2\n");
}

TEST_F(StorageTextfile, NamesThatCannotBeReadBackAreRefused)
{
    CStorageTextfile front(1, false, L"");
    front.SaveScalar(L"Good", std::int32_t(1));
    // Taken after a valid save, so the comparisons below also show that the good entry is kept.
    const std::string before = Machine();
    // Blanks and line ends separate the parts of an entry in the file, and an empty name leaves
    // nothing to look up.
    for (const wchar_t* bad : {L"two words", L"tab\tname", L"line\nfeed", L"cr\rname", L""})
    {
        m_log.Mark();
        front.SaveScalar(bad, std::int32_t(2));
        front.SaveString(bad, L"x");
        EXPECT_TRUE(m_log.Contains("StorageTextfile: cannot store property")) << qxstd::ToUtf8(bad);
        // A refused value does not stay in the cache either, unlike one whose file cannot be
        // written.
        EXPECT_FALSE(front.HasProperty(bad));
    }
    EXPECT_EQ(Machine(), before);
    // A prefix with a blank makes every name unstorable as well.
    CStorageTextfile spaced(1, false, L"A ");
    // The check applies to the joined name, here "A B", and not just to the part the caller gives.
    spaced.SaveScalar(L"B", std::int32_t(3));
    EXPECT_EQ(Machine(), before);
}

TEST_F(StorageTextfile, UnreadableValuesAreAbsentWithALogLine)
{
    // Each bad line breaks one rule. For example, 2147483648 is one more than a 32-bit integer can
    // hold, Ints has two blanks between its numbers, and 2 is no boolean.
    WriteFile(m_dir.File("global.conf"), std::string(kMachineHeader) +
                                             "[bin  ] BadHex = 0aZZ\n"
                                             "[bin  ] OddHex = 0af\n"
                                             "[int32] NotANumber = twelve\n"
                                             "[int32] TooBig = 2147483648\n"
                                             "[int32] Ints = 1  2\n"
                                             "[bool ] Bools = 1 2\n"
                                             "[strng] Strings = \"a\" b\\q \"c\"\n"
                                             "[bin  ] Blobs = 00 zz\n"
                                             "[int32] Fine = 3\n");
    CStorageTextfile front(1, false, L"");
    const struct
    {
        // The loads run while the array is being filled, so the log already holds the messages of
        // all of them when the loop starts.
        bool absent;
        const char* line;
    } checks[] = {
        {!front.LoadByteArray(L"BadHex").has_value(), "StorageTextfile: LoadByteArray BadHex failed"},
        {!front.LoadScalarInt32(L"NotANumber").has_value(), "StorageTextfile: LoadScalar NotANumber failed"},
        {!front.LoadScalarInt32(L"TooBig").has_value(), "StorageTextfile: LoadScalar TooBig failed"},
        {!front.LoadIntVector(L"Ints").has_value(), "StorageTextfile: LoadIntVector Ints failed"},
        {!front.LoadBoolVector(L"Bools").has_value(), "StorageTextfile: LoadBoolVector Bools failed"},
        {!front.LoadByteArrayVector(L"Blobs").has_value(), "StorageTextfile: LoadByteArrayVector Blobs failed"},
    };
    for (const auto& check : checks)
    {
        EXPECT_TRUE(check.absent) << check.line;
        EXPECT_TRUE(m_log.Contains(check.line)) << check.line;
    }
    // The pair 0a gives one byte and the single f at the end is dropped, so an odd number of
    // digits is no failure, unlike a character that is not hex.
    EXPECT_EQ(std::get<0>(*front.LoadByteArray(L"OddHex")), 1u);
    // A bad escape keeps what was read before it.
    EXPECT_EQ(front.LoadStringVector(L"Strings"), (std::vector<std::wstring>{L"a"}));
    EXPECT_TRUE(
        m_log.Contains("StorageTextfile: cannot load all values of property 'Strings' - unknown escape sequence"));
    // One unreadable entry does not affect the others in the same file.
    EXPECT_EQ(front.LoadScalarInt32(L"Fine"), 3);
}

TEST_F(StorageTextfile, EmptyValuesSurviveAReload)
{
    {
        CStorageTextfile front(1, false, L"");
        front.SaveString(L"EmptyText", L"");
        front.SaveStringVector(L"Tail", {L"a b", L""});
        front.SaveByteArray(L"Blob", ByteArrayTuple(1, boost::shared_array<std::uint8_t>(new std::uint8_t[1]{7})));
        // An empty byte array takes the stored one away: the reader below finds no Blob at all. An
        // empty integer vector behaves differently and leaves the old numbers in place.
        front.SaveByteArray(L"Blob", ByteArrayTuple(0, nullptr));
        front.SaveIntVector(L"Numbers", {1, 2});
        front.SaveIntVector(L"Numbers", {}); // an empty vector leaves the old value
    }
    CStorageTextfile reader(1, true, L"");
    // The empty string is a value of its own and must not come back as std::nullopt.
    EXPECT_EQ(reader.LoadString(L"EmptyText"), std::wstring());
    EXPECT_EQ(reader.LoadStringVector(L"Tail"), (std::vector<std::wstring>{L"a b", L""}));
    EXPECT_EQ(reader.LoadByteArray(L"Blob"), std::nullopt);
    EXPECT_EQ(reader.LoadIntVector(L"Numbers"), (std::vector<std::int32_t>{1, 2}));
    // The empty values must also be written in a form that the parser accepts without complaint.
    EXPECT_EQ(m_log.Count("error in line"), 0u);
}

TEST_F(StorageTextfile, MissingFolderIsNeverCreated)
{
    CStorageTextfile::SetFilePathForKind(1, m_dir.WFile("absent/global.conf"));
    CStorageTextfile front(1, false, L"");
    front.SaveScalar(L"A", std::int32_t(1));
    // The number at the end matches ENOENT, the error for a path whose folder does not exist.
    EXPECT_TRUE(m_log.Contains("StorageTextfile: file '" + m_dir.File("absent/global.conf") +
                               "' is not accessible for writing - 2"));
    EXPECT_FALSE(Exists(m_dir.File("absent")));
    EXPECT_FALSE(front.IsWritable());
    // The value stays in the cache for this process.
    EXPECT_EQ(front.LoadScalarInt32(L"A"), 1);
}

TEST_F(StorageTextfile, UnsupportedKindKeepsAPrivateCache)
{
    m_log.Mark();
    // There is no file name for this kind, so the front starts without a file and its values last
    // no longer than its cache.
    CStorageTextfile other(3, false, L"");
    EXPECT_TRUE(m_log.Contains("StorageTextfile: Unsupported storage domain provided, cannot derive filename"));
    other.SaveScalar(L"A", std::int32_t(4));
    EXPECT_TRUE(m_log.Contains("StorageTextfile: file '' is not accessible for writing"));
    EXPECT_EQ(other.LoadScalarInt32(L"A"), 4);
    EXPECT_EQ(other.GetDomainKind(), 3);
    // The failed store must not leave a file under some other name either.
    EXPECT_EQ(FolderEntries(m_dir.Path()), std::vector<std::string>{});
}

TEST_F(StorageTextfile, PropertyNamesComeFromTheFileItself)
{
    WriteFile(m_dir.File("global.conf"), std::string(kMachineHeader) + "[int32] B = 1\n[int32] A = 2\n");
    CStorageTextfile front(1, true, L"Pre_");
    // The names come back sorted and in full. The front's prefix neither filters nor shortens
    // them: both are listed although neither starts with "Pre_".
    EXPECT_EQ(front.GetPropertyNames(), (std::vector<std::wstring>{L"A", L"B"}));
}

TEST_F(StorageTextfile, MachinePathFollowsTheSystemFolders)
{
    // The path set for the tests has to go first, since it would take the place of the one derived
    // from the system folders.
    CStorageTextfile::SetFilePathForKind(1, L"");
    qxtestidentity::ProgramIdentityScope identity;
    Detail::SetSystemRootPrefix(m_dir.Path());
    // The folder must exist before the front is created, because its presence decides which path
    // is used.
    boost::filesystem::create_directories(m_dir.Path() + "/var/lib/" + GetApplicationNameUtf8());
    {
        CStorageTextfile front(1, false, L"");
        // Nothing has been saved, so global.conf itself does not exist: the folder alone is enough
        // for this path.
        EXPECT_EQ(qxstd::ToUtf8(front.GetFilePath()),
                  m_dir.Path() + "/var/lib/" + GetApplicationNameUtf8() + "/global.conf");
    }
    boost::filesystem::remove_all(m_dir.Path() + "/var");
    {
        // Without the system folder the installation's copy is used.
        CStorageTextfile front(1, true, L"");
        // The first front is gone by now, so this one works out its path anew and does not take
        // over the earlier choice.
        EXPECT_EQ(qxstd::ToUtf8(front.GetFilePath()), GetInstallGlobalConfigFilePath());
    }
}
