#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/system/SecretMemory.h"
#include "tests/support/KernelCore.h"

using qxhelper::SecretMemory;

using testcore::LeftOutOfCores;
using testcore::VmFlagsAt;

// Whatever form a secret takes, its bytes are in a mapping that core files
// leave out. A short string would keep them inside its own object (on the
// stack here), which a core holds.
TEST(SecretMemory, SecretsLiveInMappingsThatCoresLeaveOut)
{
    void* raw = SecretMemory::Allocate(10000);
    const auto tuple = SecretMemory::CreateTuple(32);
    const auto copy = SecretMemory::CopyTuple(qxhelper::CreateByteArrayTupleCopy("0123456789abcdef", 16));
    const qxhelper::SecretString shortText = qxhelper::MakeSecretString(std::string_view("pw"));
    const qxhelper::SecretWString shortWide = qxhelper::MakeSecretString(std::wstring_view(L"pw"));
    qxhelper::SecretWString reassigned = qxhelper::MakeSecretString(std::wstring_view(L"a longer password first"));
    reassigned = L"pw";
    qxhelper::SecretString grown = qxhelper::MakeSecretString(std::string_view("pw"));
    grown.append(5000, 'x');

    struct Case
    {
        const char* form;
        const void* at;
    };
    const Case cases[] = {
        {"raw pages", raw},
        {"tuple", std::get<1>(tuple).get()},
        {"copied tuple", std::get<1>(copy).get()},
        {"short string", shortText.data()},
        {"short wide string", shortWide.data()},
        {"string assigned a shorter text", reassigned.data()},
        {"string grown past its pages", grown.data()},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(LeftOutOfCores(c.at)) << c.form << ": " << VmFlagsAt(c.at);
    // A plain heap block, for contrast: the search tells the two apart.
    const std::string plain(64, 'p');
    EXPECT_FALSE(LeftOutOfCores(plain.data())) << VmFlagsAt(plain.data());

    EXPECT_EQ(16u, std::get<0>(copy));
    EXPECT_EQ(0, std::memcmp("0123456789abcdef", std::get<1>(copy).get(), 16));
    EXPECT_EQ(L"pw", reassigned);
    EXPECT_EQ(0u, std::get<0>(SecretMemory::CreateTuple(0)));
    EXPECT_FALSE(std::get<1>(SecretMemory::CopyTuple(qxhelper::ByteArrayTuple())));
    SecretMemory::Release(raw, 10000);
}
