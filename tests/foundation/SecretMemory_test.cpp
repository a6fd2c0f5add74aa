#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/system/SecretMemory.h"

using qxhelper::SecretMemory;

namespace
{
// The VmFlags of the mapping that holds the address, from /proc/self/smaps.
std::string VmFlagsAt(const void* at)
{
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line))
    {
        unsigned long long start = 0;
        unsigned long long end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-')
            inside = address >= start && address < end;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.substr(8) + " ";
    }
    return std::string();
}

bool LeftOutOfCores(const void* at) { return VmFlagsAt(at).find(" dd ") != std::string::npos; }
} // namespace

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
