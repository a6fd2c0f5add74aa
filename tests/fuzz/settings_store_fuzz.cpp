// A settings text file as the store reads it from disk (CStorageTextfile):
// byte 0 picks the kind (even: the machine's "global.conf", odd: the
// client's "client.conf"), the rest is the file. Every entry is read by
// every typed loader and by the encrypted readers (CStorageEncrypted) under
// both keys, the fixed settings key and the key derived from the name.
//
// Checked beyond the sanitizers: whatever a loader made of an entry is
// stored again in a store without a file (the kind that keeps values in
// memory) and reads back the same (an empty one as not stored; a name the
// store would not write is only read), the
// encrypted values through encryption under their key.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "QuietLogs.h"
#include "foundation/text/TextConversion.h"
#include "settings/storage/CStorageTextfile.h"

using qxhelper::ByteArrayTuple;
using qxhelper::CStorageTextfile;
using qxhelper::PropertyFlags;

namespace
{
// Stores of this kind have no file.
constexpr std::int32_t kMemoryKind = 3;
const PropertyFlags kKeys[] = {qxhelper::F_Encrypted, qxhelper::F_Encrypted | qxhelper::F_EncryptedPerName};

[[noreturn]] void Fail(const char* what, const std::wstring& name)
{
    std::fprintf(stderr, "settings_store_fuzz: %s: %s\n", what, qxstd::ToUtf8(name).c_str());
    std::abort();
}

bool Same(const ByteArrayTuple& a, const ByteArrayTuple& b)
{
    const std::uint64_t size = std::get<1>(a) ? std::get<0>(a) : 0;
    const std::uint64_t other = std::get<1>(b) ? std::get<0>(b) : 0;
    return size == other && (size == 0 || std::memcmp(std::get<1>(a).get(), std::get<1>(b).get(), size) == 0);
}

bool Same(const std::vector<ByteArrayTuple>& a, const std::vector<ByteArrayTuple>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i]))
            return false;
    return true;
}

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

template <typename T>
bool Same(const T& a, const T& b)
{
    return a == b;
}

bool IsEmpty(const ByteArrayTuple& bytes) { return !std::get<1>(bytes) || std::get<0>(bytes) == 0; }

template <typename T>
bool IsEmpty(const std::vector<T>& values)
{
    return values.empty();
}

template <typename T>
bool IsEmpty(const T&)
{
    return false;
}

// Text that UTF-8 holds as it is: a string the older layout gave with units
// that are no characters is written in another form and cannot come back.
bool IsUnicode(const std::wstring& text) { return qxstd::FromUtf8(qxstd::ToUtf8(text)) == text; }

bool IsUnicode(const std::vector<std::wstring>& texts)
{
    for (const auto& text : texts)
        if (!IsUnicode(text))
            return false;
    return true;
}

// What a string is once written: the file has no carriage return of its own,
// so a CR LF pair is saved as one line feed and a lone CR is left out.
std::wstring Written(const std::wstring& text)
{
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != L'\r')
            out += text[i];
        else if (i + 1 < text.size() && text[i + 1] == L'\n')
            out += L'\n', ++i;
    return out;
}

std::vector<std::wstring> Written(const std::vector<std::wstring>& texts)
{
    std::vector<std::wstring> out;
    for (const auto& text : texts)
        out.push_back(Written(text));
    return out;
}

template <typename T>
const T& Written(const T& value)
{
    return value;
}

// The store of the input's file, while it is read.
CStorageTextfile* g_from = nullptr;

// What load gives must come back through save and load of the copy.
// Text is the file's own text (not an encrypted value's bytes), where a
// string is saved as Written gives it.
template <typename Load, typename Save>
void RoundTrip(const std::wstring& name, const char* what, Load load, Save save, bool text = false)
{
    CStorageTextfile& from = *g_from;
    CStorageTextfile copy(kMemoryKind, false, L"");
    const auto value = load(from);
    if (!value)
        return;
    save(copy, *value);
    const auto again = load(copy);
    // An empty value is stored as none: it reads back as not stored.
    if (!again && IsEmpty(*value))
        return;
    auto expected = *value;
    if (text)
        expected = Written(expected);
    if (!again || !Same(expected, *again))
        Fail(what, name);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qxfuzz::QuietLogs();
    static const std::string path = std::string("/tmp/settings_store_fuzz.") + std::to_string(::getpid());
    if (size == 0)
        return 0;
    const std::int32_t kind = data[0] % 2 == 0 ? 1 : 2;
    {
        std::FILE* file = std::fopen(path.c_str(), "wbe");
        if (file == nullptr || std::fwrite(data + 1, 1, size - 1, file) != size - 1 || std::fclose(file) != 0)
            std::abort();
    }
    CStorageTextfile::SetFilePathForKind(kind, qxstd::FromUtf8(path));
    {
        // Read only: the file is never written back.
        CStorageTextfile store(kind, true, L"");
        store.Load();
        g_from = &store;
        for (const std::wstring& name : store.GetPropertyNames())
        {
            // The store writes no name with white space or control
            // characters, whatever a file may hold.
            if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return c <= L' ' || c == 0x7f; }))
                continue;
            using S = CStorageTextfile;
            RoundTrip(
                name, "an int32 did not come back", [&](S& s) { return s.LoadScalarInt32(name); },
                [&](S& s, std::int32_t v) { s.SaveScalar(name, v); });
            RoundTrip(
                name, "an int64 did not come back", [&](S& s) { return s.LoadScalarInt64(name); },
                [&](S& s, std::int64_t v) { s.SaveScalar(name, v); });
            RoundTrip(
                name, "a double did not come back", [&](S& s) { return s.LoadScalarDouble(name); },
                [&](S& s, double v) { s.SaveScalar(name, v); });
            RoundTrip(
                name, "a string did not come back", [&](S& s) { return s.LoadString(name); },
                [&](S& s, const std::wstring& v) { s.SaveString(name, v); }, true);
            RoundTrip(
                name, "bytes did not come back", [&](S& s) { return s.LoadByteArray(name); },
                [&](S& s, const ByteArrayTuple& v) { s.SaveByteArray(name, v); });
            RoundTrip(
                name, "strings did not come back", [&](S& s) { return s.LoadStringVector(name); },
                [&](S& s, const std::vector<std::wstring>& v) { s.SaveStringVector(name, v); }, true);
            RoundTrip(
                name, "int32s did not come back", [&](S& s) { return s.LoadIntVector(name); },
                [&](S& s, const std::vector<std::int32_t>& v) { s.SaveIntVector(name, v); });
            RoundTrip(
                name, "int64s did not come back", [&](S& s) { return s.LoadInt64Vector(name); },
                [&](S& s, const std::vector<std::int64_t>& v) { s.SaveInt64Vector(name, v); });
            RoundTrip(
                name, "bools did not come back", [&](S& s) { return s.LoadBoolVector(name); },
                [&](S& s, const std::vector<bool>& v) { s.SaveBoolVector(name, v); });
            RoundTrip(
                name, "byte arrays did not come back", [&](S& s) { return s.LoadByteArrayVector(name); },
                [&](S& s, const std::vector<ByteArrayTuple>& v) { s.SaveByteArrayVector(name, v); });
            for (const PropertyFlags key : kKeys)
            {
                RoundTrip(
                    name, "encrypted bytes did not come back", [&](S& s) { return s.LoadCryptedByteArray(name, key); },
                    [&](S& s, const ByteArrayTuple& v) { s.SaveCryptedByteArray(name, v, key); });
                RoundTrip(
                    name, "an encrypted string did not come back",
                    [&](S& s)
                    {
                        auto v = s.LoadCryptedString(name, key);
                        return v && IsUnicode(*v) ? v : std::nullopt;
                    },
                    [&](S& s, const std::wstring& v) { s.SaveCryptedString(name, v, key); });
                RoundTrip(
                    name, "encrypted int32s did not come back", [&](S& s) { return s.LoadCryptedIntVector(name, key); },
                    [&](S& s, const std::vector<std::int32_t>& v) { s.SaveCryptedIntVector(name, v, key); });
                RoundTrip(
                    name, "encrypted strings did not come back",
                    [&](S& s)
                    {
                        auto v = s.LoadCryptedStringVector(name, key);
                        return v && IsUnicode(*v) ? v : std::nullopt;
                    },
                    [&](S& s, const std::vector<std::wstring>& v) { s.SaveCryptedStringVector(name, v, key); });
            }
        }
        g_from = nullptr;
    }
    CStorageTextfile::SetFilePathForKind(kind, std::wstring());
    return 0;
}
