#include "foundation/resources/StringTable.h"

#include <dlfcn.h>

#include <map>
#include <stdexcept>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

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
    qxhelper::Mutex lock;
    std::map<std::int32_t, std::string> texts QX_GUARDED_BY(lock);
    std::wstring buildNumber QX_GUARDED_BY(lock);
};

Table& GetTable()
{
    static Table* table = new Table(); // lookups may come from threads still running at exit
    return *table;
}

// Copies the table of the opened object into the process-wide one and closes
// the object; false (the table unchanged) when it exports none.
bool TakeTable(void* handle)
{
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
        qxhelper::MutexLock guard(table.lock);
        table.texts.swap(texts);
        table.buildNumber = buildNumber;
    }
    // The texts were copied: the file is not needed any more. The old table
    // (now in texts) goes after the lock is released.
    ::dlclose(handle);
    return true;
}

} // namespace

bool LoadStringTable(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    return handle != nullptr && TakeTable(handle);
}

bool LoadStringTableFromDescriptor(int fd)
{
    // The loader opens by name; this name leads to the open file itself, even
    // once the file is renamed or replaced.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    // A library still loaded under this name (one that could not be unloaded)
    // would be handed back instead of the file open there now.
    if (void* loaded = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD))
    {
        ::dlclose(loaded);
        if (GetLogLevel() <= LogLevelError)
            LogFormat(boost::wformat(L"LoadStringTableFromDescriptor: a library loaded earlier as %1% is still loaded: the file "
                                     L"open there now is not loaded") %
                          qxstd::FromUtf8(name),
                      LogLevelError);
        return false;
    }
    void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    return handle != nullptr && TakeTable(handle);
}

std::wstring GetStringTableBuildNumber()
{
    Table& table = GetTable();
    qxhelper::MutexLock guard(table.lock);
    return table.buildNumber;
}

bool IsStringTableEmpty()
{
    Table& table = GetTable();
    qxhelper::MutexLock guard(table.lock);
    return table.texts.empty();
}

std::string LookupString(std::int32_t id)
{
    Table& table = GetTable();
    qxhelper::MutexLock guard(table.lock);
    return table.texts.at(id);
}

std::string GetLocalizedTextUtf8(std::int32_t id)
{
    {
        Table& table = GetTable();
        qxhelper::MutexLock guard(table.lock);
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
