#include "foundation/resources/StringTable.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace
{

// Layout of one exported entry: i32 id, padding, pointer to UTF-8 text.
struct ExportedEntry
{
    std::int32_t id;
    const char* text;
};
static_assert(sizeof(ExportedEntry) == 16, "resource files store 16-byte entries");

struct Table
{
    std::mutex lock;
    std::map<std::int32_t, std::string> texts;
    std::wstring buildNumber;
};

Table& GetTable()
{
    static Table* table = new Table(); // lookups may come from threads still running at exit
    return *table;
}

} // namespace

bool LoadStringTable(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr)
        return false;

    const auto* entries = static_cast<const ExportedEntry*>(::dlsym(handle, "qxStringTable"));
    if (entries == nullptr)
    {
        ::dlclose(handle);
        return false;
    }
    std::map<std::int32_t, std::string> texts;
    for (const ExportedEntry* entry = entries; entry->text != nullptr; ++entry)
        texts[entry->id] = entry->text; // a later duplicate wins

    std::wstring buildNumber;
    if (const auto* number = static_cast<const std::uint32_t*>(::dlsym(handle, "qxBuildNumber")))
        buildNumber = std::to_wstring(*number);

    {
        Table& table = GetTable();
        std::lock_guard<std::mutex> guard(table.lock);
        table.texts.swap(texts);
        table.buildNumber = buildNumber;
    }
    // The texts were copied: the file is not needed any more. The old table
    // (now in texts) goes after the lock is released.
    ::dlclose(handle);
    return true;
}

std::wstring GetStringTableBuildNumber()
{
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.buildNumber;
}

bool IsStringTableEmpty()
{
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.texts.empty();
}

std::string LookupString(std::int32_t id)
{
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.texts.at(id);
}

std::string GetLocalizedTextUtf8(std::int32_t id)
{
    {
        Table& table = GetTable();
        std::lock_guard<std::mutex> guard(table.lock);
        if (table.texts.empty())
            return std::string();
        auto found = table.texts.find(id);
        if (found != table.texts.end())
            return found->second;
    }
    if (GetLogLevel() <= LogLevelError)
        LogFormat(boost::wformat(L"TL: ID %1% not found") % id, LogLevelError);
    return std::string();
}

std::wstring GetLocalizedText(std::int32_t id)
{
    return qxstd::FromUtf8(GetLocalizedTextUtf8(id));
}

} // namespace qxhelper
