/*
 * Follows setting values between a PropertyHandler, its persistent domain and the settings text
 * files. The file-based cases put text into client.conf or global.conf, register properties with
 * defaults and flags, and then load or set values through a CStorageTextfile. Afterwards they
 * compare the file text with what the handler holds in memory, since a change may reach one and
 * not the other. Saves are visible as soon as the setter returns, so the files are read back
 * without any flush. The two Dump cases work on domains alone and touch no file.
 */
#include <gtest/gtest.h>

#include <boost/uuid/nil_generator.hpp>

#include "SettingsTestSupport.h"
#include "settings/core/PropertyHandler.h"
#include "settings/core/SettingsDomainPersistent.h"
#include "settings/storage/CStorageTextfile.h"

using namespace qxhelper;
using namespace settingstest;

namespace
{

// Compared byte for byte, blank lines included. A file whose last entry was removed must equal
// exactly this text.
const std::string kUserHeader = "Quorix User Settings\n"
                                "# It is not recommended to edit this file manually\n"
                                "\n"
                                "\n";
const std::string kPersistentMachineHeader = "Quorix Global Settings\n"
                                   "# It is not recommended to edit this file manually\n"
                                   "\n"
                                   "\n";

// The two differ only in the low bits: 2 goes with handlers and storages of kind 2 (client.conf),
// 1 with kind 1 (global.conf). The shared 0x200000000 accompanies int32 defaults; the bool
// property further down carries 0x1000000000 instead.
const PropertyFlags kPersistentUserInt = 0x200000002ULL;
const PropertyFlags kMachineInt = 0x200000001ULL;

ByteArrayTuple Bytes(std::size_t length)
{
    // The trailing parentheses zero the bytes. A length of 0 is valid too and gives an empty
    // array.
    boost::shared_array<std::uint8_t> data(new std::uint8_t[length]());
    return ByteArrayTuple(length, data);
}

class PersistentDomain : public TextfileSettingsTest
{
};

} // namespace

TEST(SettingsDomain, DumpOfTheDefaultDomain)
{
    PropertyHandler handler(2, 0);
    EXPECT_EQ(handler.GetDefaultDomain()->Dump(false, {}),
              L"UUID:\t\t00000000-0000-0000-0000-000000000000\n"
              L"Name:\t\tDefault Domain\n"
              L"Priority:\t0\n"
              L"Type:\t\tDefaults\n");
    EXPECT_EQ(handler.GetPersistentDomain()->GetName(), "Persistent Domain");
    EXPECT_EQ(handler.GetPersistentDomain()->GetType(), 1);
}

TEST(SettingsDomain, DumpShowsEveryKindOfValue)
{
    // The a_ to j_ prefixes make insertion order and name order the same, so the expected text
    // holds for either.
    SettingsDomainBase domain(7, "Other", 3, boost::uuids::nil_uuid());
    domain.SetValue(L"a_int", std::int32_t(-4));
    domain.SetValue(L"b_text", L"hello");
    domain.SetValue(L"c_bool", true);
    // Printed with six significant digits, hence 3.14159 below.
    domain.SetValue(L"d_double", 3.14159265);
    domain.SetValue(L"e_bytes", Bytes(5));
    domain.SetValue(L"f_ints", std::vector<std::int32_t>{1, 2});
    domain.SetValue(L"g_bools", std::vector<bool>{false, true});
    // An empty blob inside a vector still gets its own line, Length=0.
    domain.SetValue(L"h_blobs", std::vector<ByteArrayTuple>{Bytes(2), Bytes(0)});
    domain.SetValue(L"i_none", PropertyValue());
    // The cast comes before the shift because a 32-bit int cannot be shifted by 40. The result is
    // 1099511627776.
    domain.SetValue(L"j_big", std::int64_t(1) << 40);
    // The filter answers true for names to show, so b_text is the one value absent from the
    // expected text.
    EXPECT_EQ(domain.Dump(true, [](const std::wstring& name) { return name != L"b_text"; }),
              L"UUID:\t\t00000000-0000-0000-0000-000000000000\n"
              L"Name:\t\tOther\n"
              L"Priority:\t3\n" // an unknown type has no type line at all
              L"\t\t\ta_int: -4\n"
              L"\t\t\tc_bool: 1\n"
              L"\t\t\td_double: 3.14159\n"
              L"\t\t\te_bytes: Length=5\n"
              L"\t\t\tf_ints: \n\t\t\t\t 1\n\t\t\t\t 2\n"
              L"\t\t\tg_bools: \n\t\t\t\t 0\n\t\t\t\t 1\n"
              L"\t\t\th_blobs: \n\t\t\t\t Length=2\n\t\t\t\t Length=0\n"
              L"\t\t\ti_none: \n"
              L"\t\t\tj_big: 1099511627776\n");
}

TEST_F(PersistentDomain, UserDomainWritesOnlyRealChanges)
{
    auto handler = std::make_shared<PropertyHandler>(2, 0);
    handler->AddProperty(L"Port", std::int32_t(1), kPersistentUserInt);
    auto storage = std::make_shared<CStorageTextfile>(2, false, L"");
    handler->LoadFromStorage(storage, 0);

    handler->SetPropertyValue(L"Port", std::int32_t(3), false, ChangedByUser);
    // No client.conf exists before this save, so the first real change also creates the file with
    // its header.
    EXPECT_EQ(User(), kUserHeader + "[int32] Port = 3\n");

    // Equal value: nothing written (a hand edit shows that), but the source is recorded.
    WriteFile(m_dir.File("client.conf"), kUserHeader + "[int32] Port = 99\n");
    handler->SetPropertyValue(L"Port", std::int32_t(3), false, ChangedByLogic);
    EXPECT_EQ(User(), kUserHeader + "[int32] Port = 99\n");
    EXPECT_EQ(handler->GetPersistentDomain()->GetChangedBy(L"Port"), ChangedByLogic);
    // With false as first argument, Dump prints who changed a value where true would print the
    // value itself.
    EXPECT_NE(handler->GetPersistentDomain()->Dump(false, {}).find(L"\t\t\tPort: ChangedByLogic\n"),
              std::wstring::npos);

    // Back to the default: the name leaves the file.
    handler->SetPropertyValue(L"Port", std::int32_t(1), false, ChangedByUser);
    // The hand-edited 99 goes together with the entry. A name missing from the file stands for its
    // default, here 1.
    EXPECT_EQ(User(), kUserHeader);
    EXPECT_EQ(handler->GetInt(L"Port"), 1);
}

TEST_F(PersistentDomain, DescriptorBitsDecideWhatIsLoadedAndSaved)
{
    // Stored numbers are non-zero while the defaults are 0 or false, so a 0 read back later means
    // the entry was not loaded.
    WriteFile(m_dir.File("client.conf"), kUserHeader +
                                             "[int32] MemoryOnly = 5\n"
                                             "[int32] NeverRead = 5\n"
                                             "[int32] MachineOnly = 5\n"
                                             "[int32] Masked = 5\n"
                                             "[int32] Flag = 2\n"
                                             "[int32] Plain = 5\n");
    auto handler = std::make_shared<PropertyHandler>(2, 0);
    handler->AddProperty(L"MemoryOnly", std::int32_t(0), kPersistentUserInt | F_NeverSaved);
    handler->AddProperty(L"NeverRead", std::int32_t(0), kPersistentUserInt | F_NeverLoaded);
    // A machine property in a user handler: the entry in client.conf is ignored on load, and a
    // later change stays out of that file.
    handler->AddProperty(L"MachineOnly", std::int32_t(0), kMachineInt);
    handler->AddProperty(L"Masked", std::int32_t(0), kPersistentUserInt | F_SkippedByToolLoad);
    handler->AddProperty(L"Flag", false, 0x1000000002ULL);
    handler->AddProperty(L"Plain", std::int32_t(0), kPersistentUserInt);
    auto storage = std::make_shared<CStorageTextfile>(2, false, L"");
    // The second argument is a mask: a property whose flags share a bit with it is skipped. Masked
    // carries that bit and keeps its default 0.
    EXPECT_TRUE(handler->LoadFromStorage(storage, F_SkippedByToolLoad));

    EXPECT_EQ(handler->GetInt(L"MemoryOnly"), 5);
    EXPECT_EQ(handler->GetInt(L"NeverRead"), 0);
    EXPECT_EQ(handler->GetInt(L"MachineOnly"), 0);
    EXPECT_EQ(handler->GetInt(L"Masked"), 0);
    EXPECT_TRUE(handler->GetBool(L"Flag")); // any non-zero number is true
    EXPECT_EQ(handler->GetInt(L"Plain"), 5);

    // Three different reasons keep the next changes out of the file: the property's own flag, the
    // wrong settings kind, and the third argument set to true. Memory takes the 6 in all three
    // cases.
    const std::string before = User();
    handler->SetPropertyValue(L"MemoryOnly", std::int32_t(6), false, ChangedByUser);
    handler->SetPropertyValue(L"MachineOnly", std::int32_t(6), false, ChangedByUser);
    handler->SetPropertyValue(L"Plain", std::int32_t(6), true, ChangedByUser); // no-save
    EXPECT_EQ(User(), before);
    EXPECT_EQ(handler->GetInt(L"MemoryOnly"), 6);
    EXPECT_EQ(handler->GetInt(L"MachineOnly"), 6);
    EXPECT_EQ(handler->GetInt(L"Plain"), 6);

    handler->SetPropertyValue(L"Flag", false, false, ChangedByUser); // the default: removed
    EXPECT_EQ(User().find("Flag"), std::string::npos);
    handler->SetPropertyValue(L"Flag", true, false, ChangedByUser); // a bool is written as an int32
    EXPECT_NE(User().find("[int32] Flag = 1\n"), std::string::npos);
}

TEST_F(PersistentDomain, EmptyStorageLoadsNothing)
{
    auto handler = std::make_shared<PropertyHandler>(2, 0);
    handler->AddProperty(L"Plain", std::int32_t(7), kPersistentUserInt);
    // A storage is attached first so that the null load has something to replace. That load
    // returns false, leaves the domain without storage or values, and reads fall back to the
    // default 7.
    handler->SetStorage(std::make_shared<CStorageTextfile>(2, false, L""));
    EXPECT_FALSE(handler->LoadFromStorage(nullptr, 0));
    EXPECT_EQ(handler->GetPersistentDomain()->GetStorage(), nullptr);
    EXPECT_TRUE(handler->GetPersistentDomain()->IsEmpty());
    EXPECT_EQ(handler->GetInt(L"Plain"), 7);
}

TEST_F(PersistentDomain, MachineValueClearsTheUserCopy)
{
    WriteFile(m_dir.File("global.conf"), kPersistentMachineHeader + "[int32] Shared = 5\n");
    WriteFile(m_dir.File("client.conf"), kUserHeader + "[int32] Shared = 3\n");
    // This handler never loads; the 5 that the first change is compared with is the one in
    // global.conf.
    auto handler = std::make_shared<PropertyHandler>(1, 0);
    handler->AddProperty(L"Shared", std::int32_t(0), kMachineInt);
    auto userFile = std::make_shared<CStorageTextfile>(2, false, L"");
    // Written into the user file under the machine settings type: a value that
    // the machine file already holds is removed instead of copied.
    handler->SetPropertyValueInStorage(L"Shared", std::int32_t(5), userFile, 1, false, ChangedByUser);
    // 5 equals the machine value, so the user's 3 is dropped and only the header remains. The 4
    // set next differs from 5 and is written.
    EXPECT_EQ(User(), kUserHeader);
    handler->SetPropertyValueInStorage(L"Shared", std::int32_t(4), userFile, 1, false, ChangedByUser);
    EXPECT_EQ(User(), kUserHeader + "[int32] Shared = 4\n");
}

TEST_F(PersistentDomain, ValueOfTheWrongTypeIsNeitherWrittenNorKept)
{
    SettingsDomainPersistent domain(2, 0);
    auto storage = std::make_shared<CStorageTextfile>(2, false, L"");
    // Saved straight through the storage, so that an unwanted write or removal by the domain would
    // show in the file.
    storage->SaveScalar(L"Port", std::int32_t(3));
    const std::string before = User();
    // The new value is the text "3" for a property flagged as int32. It reads like the stored
    // number, but the type decides, so it is refused and logged.
    domain.SetPropInternal(L"Port", kPersistentUserInt, PropertyValue(L"3"), PropertyValue(std::int32_t(3)),
                           PropertyValue(std::int32_t(0)), false, 1, 2, storage, ChangedByLogic);
    EXPECT_EQ(User(), before);
    EXPECT_EQ(domain.GetValue(L"Port").which(), PV_Undefined);
    EXPECT_TRUE(m_log.Contains("SettingsDomainPersistent::SetPropInternal() value of 'Port' does not match"));
}
