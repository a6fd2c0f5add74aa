/*
 * Keeps named settings as text entries in one file per domain kind and answers lookups from a
 * cache. For a supported kind, the object a caller builds is a front that adds its key prefix and
 * forwards loads and saves to one shared instance, found through the registry. A change alters the
 * cache and then tries at once to rewrite the whole file. m_fileLock is taken before m_cacheLock.
 * Until m_loaded is set, lookups find nothing and changes are refused, so a file that could not be
 * read is not overwritten.
 */
#include "settings/storage/CStorageTextfile.h"

#include <cstdio>
#include <map>
#include <unistd.h>
#include <sys/stat.h>

#include <boost/format.hpp>

#include "foundation/files/FilePath.h"
#include "foundation/logging/Log.h"
#include "foundation/system/FileFunctions.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/system/StdioFile.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/Flavour.h"
#include "settings/storage/SafeFileWrite.h"

namespace qxhelper
{
namespace
{

// Far above any real settings file; a larger one is not read into memory.
constexpr std::size_t kMaxFileSize = 32 * 1024 * 1024;
// The files hold values under the fixed settings key and name-derived keys,
// which anyone who can read the file can decrypt: they are private to their
// owner.
constexpr mode_t kFileMode = 0600;

// The process-wide state behind all storages. The pointers are weak, so the fronts alone decide
// how long a shared instance lives. Slot 0 belongs to kind 1 and slot 1 to kind 2.
struct Registry
{
    Mutex lock;
    std::weak_ptr<CStorageTextfile> shared[2] QX_GUARDED_BY(lock);
    // Own lock: paths are derived while the registry lock is held.
    Mutex pathLock;
    std::map<std::int32_t, std::wstring> pathOverrides QX_GUARDED_BY(pathLock);
};

Registry& GetRegistry()
{
    // Built on first use, and only once even with several threads, so a storage created during
    // static initialization finds it ready.
    static Registry registry;
    return registry;
}

// Only these kinds get a front and a registry slot; Shared() relies on this when it computes the
// slot index.
bool IsSupportedKind(std::int32_t kind)
{
    return kind == 1 || kind == 2;
}

bool IsDirectory(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts; any failure counts as no folder.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An override wins for every kind, even an unsupported one. The inner block releases pathLock
// before the file system is asked.
std::wstring DeriveFilePath(std::int32_t kind)
{
    {
        Registry& registry = GetRegistry();
        MutexLock guard(registry.pathLock);
        auto found = registry.pathOverrides.find(kind);
        if (found != registry.pathOverrides.end())
            return found->second;
    }
    if (kind == 1)
    {
        const std::string path = GetGlobalConfigFilePath();
        // Only the folder has to exist, not the file, so a first save can create the file there.
        // Without the folder, or with a path that has no slash, the file in the install location
        // is used.
        if (path.find('/') != std::string::npos && IsDirectory(qxfiles::FilePath::FolderOf(path)))
            return qxstd::FromUtf8(path);
        return GetInstallGlobalConfigFilePathW();
    }
    if (kind == 2)
        return GetClientConfigFilePathW(qxversion::IsFlavour1_4_12_24_26_28_29());
    LogMessage(L"StorageTextfile: Unsupported storage domain provided, cannot derive filename", LogLevelCritical);
    return std::wstring();
}

// Names end at white space in the file, and a line break would start a new
// line: such a name could never be read back.
bool IsStorableName(const std::wstring& name)
{
    if (name.empty())
        return false;
    for (wchar_t c : name)
    {
        if (c <= L' ' || c == 0x7f)
            return false;
    }
    return true;
}

template <typename Element, typename Format>
std::string JoinElements(const std::vector<Element>& values, Format format)
{
    // The values 1, 2 and 3 become "1 2 3". The separator depends on text already being there, so
    // a leading element that formats to nothing would vanish; FormatBytesElement prevents that for
    // byte arrays.
    std::string text;
    for (const Element& value : values)
    {
        if (!text.empty())
            text += ' ';
        text += format(value);
    }
    return text;
}

std::string FormatBytesElement(const ByteArrayTuple& bytes)
{
    // An empty element is written as "" so that the separator between its
    // neighbours, or at the end of the line, keeps it.
    std::string text = Detail::FormatBytes(bytes);
    return text.empty() ? "\"\"" : text;
}

} // namespace

// Builds a front for kinds 1 and 2. Any other kind gives a standalone storage that works on its
// own cache. The path is fixed here, so later overrides do not reach this object.
CStorageTextfile::CStorageTextfile(std::int32_t domainKind, bool readOnly, const std::wstring& keyPrefix)
    : m_domainKind(domainKind)
    , m_keyPrefix(keyPrefix)
    , m_filePath(DeriveFilePath(domainKind))
    , m_readOnly(readOnly)
    , m_isFront(IsSupportedKind(domainKind))
{
    // Such a storage has nothing to read, and without this its changes would be refused as not
    // loaded.
    if (!IsSupportedKind(domainKind))
        m_loaded = true;
    // The shared instance starts read-only, and one writable front is enough to make it writable.
    // Read-only fronts still cannot change anything, because the save methods test the front's own
    // flag before forwarding.
    if (m_isFront && !readOnly)
        Shared().m_readOnly = false;
}

// Builds the shared instance, which has no key prefix of its own: names reach it with the front's
// prefix already applied.
CStorageTextfile::CStorageTextfile(SharedTag, std::int32_t domainKind)
    : m_domainKind(domainKind)
    , m_filePath(DeriveFilePath(domainKind))
    , m_readOnly(true)
    , m_isFront(false)
{
}

// Last attempt to write changes that an earlier save could not. A front has nothing to write here,
// since changes mark only the shared instance as dirty.
CStorageTextfile::~CStorageTextfile()
{
    Save(false);
}

// Takes effect for storages built afterwards; a shared instance that already exists keeps its
// path. An empty path removes the override.
void CStorageTextfile::SetFilePathForKind(std::int32_t domainKind, const std::wstring& path)
{
    Registry& registry = GetRegistry();
    MutexLock guard(registry.pathLock);
    if (path.empty())
        registry.pathOverrides.erase(domainKind);
    else
        registry.pathOverrides[domainKind] = path;
}

// Must only be called on a front, as the slot index is the kind minus 1 and the registry has two
// slots. The lookup runs once per front; after that m_shared keeps the instance alive.
CStorageTextfile& CStorageTextfile::Shared()
{
    std::call_once(m_sharedOnce, [this] {
        Registry& registry = GetRegistry();
        MutexLock guard(registry.lock);
        std::weak_ptr<CStorageTextfile>& slot = registry.shared[m_domainKind - 1];
        // Fails to lock when no front of this kind is left; a new instance is then built and reads
        // the file afresh.
        std::shared_ptr<CStorageTextfile> shared = slot.lock();
        if (!shared)
        {
            shared.reset(new CStorageTextfile(SharedTag{}, m_domainKind));
            slot = shared;
        }
        m_shared = shared;
        // Returns at once if the instance is loaded already. If an earlier front met an unreadable
        // file, this tries again.
        shared->Load();
    });
    return *m_shared;
}

void CStorageTextfile::Load()
{
    if (IsFront())
    {
        Shared().Load();
        return;
    }
    MutexLock fileGuard(m_fileLock);
    LoadLocked();
}

void CStorageTextfile::LoadLocked()
{
    if (m_loaded)
        return;
    // A missing file counts as an empty, loaded store; otherwise the first change could not be
    // accepted and the file would not come into being.
    if (m_filePath.empty() || !FileExists(m_filePath))
    {
        m_loaded = true;
        return;
    }
    StdioFile file(m_filePath, StdioFile::ModeRead);
    if (!file.IsOpen())
    {
        // m_loaded stays false here, so changes are refused until a later load succeeds.
        ReportOpenFailureOnce();
        return;
    }
    if (ParseTextfile(file.GetFile()) == ParseResult::Parsed)
        m_loaded = true;
}

// Returns true only for the call that wrote the log line. Loads can be repeated, and without the
// flag each failed one would log again.
bool CStorageTextfile::ReportOpenFailureOnce()
{
    if (m_openFailureReported)
        return false;
    LogFormat(boost::wformat(L"StorageTextfile: Unable to open configuration file '%1%' (RO)") % m_filePath,
              LogLevelError);
    m_openFailureReported = true;
    return true;
}

// Reads the whole file before it touches the cache, so a read error or an oversized file leaves
// the cache as it was. The caller holds m_fileLock and sets m_loaded on Parsed.
CStorageTextfile::ParseResult CStorageTextfile::ParseTextfile(std::FILE* file)
{
    std::rewind(file);
    std::string content;
    char buffer[65536];
    // The limit is 512 full buffers. A file of exactly that size takes one more read, which gets 0
    // bytes and ends the loop; one byte more pushes the content over the limit and is refused
    // below. Memory use thus stays within one buffer of the limit.
    while (content.size() <= kMaxFileSize)
    {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        content.append(buffer, got);
        if (got < sizeof buffer)
            break;
    }
    // A short read ends the loop both at the end of the file and on an error; only this test tells
    // them apart.
    if (std::ferror(file))
    {
        LogMessage(L"ParseTextfile: Cannot read settings file.", LogLevelError);
        return ParseResult::Refused;
    }
    if (content.size() > kMaxFileSize)
    {
        LogFormat(boost::wformat(L"ParseTextfile: '%1%' is larger than %2% bytes") % m_filePath % kMaxFileSize,
                  LogLevelError);
        return ParseResult::Refused;
    }

    MutexLock cacheGuard(m_cacheLock);
    const Detail::ContentResult result = Detail::ParseContent(content, m_domainKind, m_cache);
    if (!result.headerMatches)
    {
        LogFormat(boost::wformat(L"ParseTextfile: Unknown header in '%1%': '%2%'") % m_filePath %
                      qxstd::FromUtf8(result.header),
                  LogLevelError);
        // Only an empty file may be replaced by a new one; anything else may
        // hold settings that another reader understands.
        return content.empty() ? ParseResult::Parsed : ParseResult::Refused;
    }
    // Malformed lines are logged one by one but do not fail the load.
    for (const auto& [lineNumber, lineResult] : result.refusedLines)
        LogFormat(boost::wformat(L"ParseTextfile: '%1%' error in line %2%") % Detail::LineErrorWord(lineResult) %
                      lineNumber,
                  LogLevelError);
    return ParseResult::Parsed;
}

// Does nothing on a front, because other fronts may still use the shared cache. Elsewhere the save
// has to come before the clearing, which would otherwise lose pending changes. Afterwards changes
// are refused until the next load.
void CStorageTextfile::Unload()
{
    if (IsFront())
        return;
    MutexLock fileGuard(m_fileLock);
    SaveLocked(true);
    MutexLock cacheGuard(m_cacheLock);
    m_cache.clear();
    m_loaded = false;
}

bool CStorageTextfile::TestWritable()
{
    std::int32_t error = 0;
    // The open mode follows m_readOnly, and the error code is kept for the log line in SaveLocked.
    // Both callers hold m_fileLock.
    const bool ok = TestOpenFile(m_filePath, m_readOnly ? StdioFile::ModeRead : StdioFile::ModeAppendUpdate, true,
                                 &error);
    if (!ok)
        m_lastOpenError = error;
    return ok;
}

bool CStorageTextfile::IsWritable()
{
    if (IsFront())
        return Shared().IsWritable();
    MutexLock fileGuard(m_fileLock);
    return TestWritable();
}

void CStorageTextfile::Save(bool logFailures)
{
    MutexLock fileGuard(m_fileLock);
    SaveLocked(logFailures);
}

// Needs m_fileLock held by the caller. Each early return leaves m_dirty set, so the next change,
// Unload or the destructor tries again.
void CStorageTextfile::SaveLocked(bool logFailures)
{
    if (m_readOnly || !m_dirty || !m_loaded)
        return;
    if (!TestWritable())
    {
        if (logFailures)
            LogFormat(boost::wformat(L"StorageTextfile: file '%1%' is not accessible for writing - %2%") %
                          m_filePath % m_lastOpenError,
                      LogLevelInfo);
        return;
    }
    const std::string path = qxstd::ToUtf8(m_filePath);
    Detail::RemoveStaleTemporaries(path);

    std::string content;
    {
        // The cache lock covers only the building of the text, so lookups can go on during the
        // slow disk write. The file lock held throughout keeps new changes out until m_dirty is
        // cleared.
        MutexLock cacheGuard(m_cacheLock);
        content = Detail::BuildFileContent(m_domainKind, m_cache);
    }
    const Detail::SafeWriteResult result = Detail::WriteFileSafely(path, content, kFileMode);
    if (!result.opened)
    {
        if (logFailures)
            LogFormat(boost::wformat(L"StorageTextfile: could not open %1% for writing - %2%") %
                          (m_filePath + L"." + std::to_wstring(static_cast<unsigned long>(::getpid()))) %
                          result.error,
                      LogLevelInfo);
        return;
    }
    if (!result.replaced)
    {
        if (logFailures)
            LogFormat(boost::wformat(L"StorageTextfile: could not replace %1% (write: %2%") % m_filePath %
                          (result.written ? L"true" : L"false"),
                      LogLevelInfo);
        return;
    }
    // Reached only once the new file is in place; clearing it earlier would lose the change if the
    // write failed.
    m_dirty = false;
}

// Adds the entry or replaces both text and type of an existing one. A name that cannot be stored
// is logged and dropped before the cache changes.
void CStorageTextfile::StoreEntry(const std::wstring& name, std::string valueText, std::uint64_t type)
{
    if (!IsStorableName(name))
    {
        LogFormat(boost::wformat(L"StorageTextfile: cannot store property '%1%': the name contains white space "
                                 L"or control characters") %
                      name,
                  LogLevelError);
        return;
    }
    ChangeAndSave([&](Detail::TextfileCache& cache) {
        Detail::TextfileEntry& entry = cache[name];
        entry.valueText = std::move(valueText);
        entry.type = type;
        return true;
    });
}

// Runs the change under both locks and then saves. False means that nothing was loaded or that the
// change reported no effect, and then the file is not touched. True says that the cache changed,
// not that the write succeeded.
bool CStorageTextfile::ChangeAndSave(const std::function<bool(Detail::TextfileCache&)>& change)
{
    MutexLock fileGuard(m_fileLock);
    {
        MutexLock cacheGuard(m_cacheLock);
        if (!m_loaded || !change(m_cache))
            return false;
    }
    m_dirty = true;
    SaveLocked(true);
    return true;
}

// Returns a copy, so the caller can parse it without holding the lock.
std::optional<Detail::TextfileEntry> CStorageTextfile::FindEntry(const std::wstring& name)
{
    MutexLock cacheGuard(m_cacheLock);
    if (!m_loaded)
        return std::nullopt;
    auto found = m_cache.find(name);
    if (found == m_cache.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::vector<std::string>> CStorageTextfile::LoadTokens(const std::wstring& name)
{
    const std::optional<Detail::TextfileEntry> entry = FindEntry(name);
    if (!entry)
        return std::nullopt;
    std::string error;
    std::vector<std::string> tokens = Detail::SplitVector(entry->valueText, &error);
    // A split error is logged, but the tokens the split returned are still used.
    if (!error.empty())
        LogFormat(boost::wformat(L"StorageTextfile: cannot load all values of property '%1%' - %2%") % name %
                      qxstd::FromUtf8(error),
                  LogLevelError);
    return tokens;
}

namespace
{
// One bad token fails the whole vector: "1 x 3" read as integers gives nullopt, not 1 and 3, so no
// element silently shifts its position.
template <typename T, typename Parse>
std::optional<std::vector<T>> ConvertTokens(const std::optional<std::vector<std::string>>& tokens, Parse parse,
                                            const wchar_t* operation, const std::wstring& name)
{
    if (!tokens)
        return std::nullopt;
    std::vector<T> result;
    result.reserve(tokens->size());
    for (const std::string& token : *tokens)
    {
        auto value = parse(token);
        // Tests whether parsing succeeded, not the value itself, so 0 and false are accepted.
        if (!value)
        {
            LogFormat(boost::wformat(L"StorageTextfile: %1% %2% failed") % operation % name, LogLevelError);
            return std::nullopt;
        }
        result.push_back(*value);
    }
    return result;
}

// Handles entries that exist but do not parse. The loaders return before this for a missing name,
// which is therefore not logged.
template <typename T>
std::optional<T> LogIfFailed(std::optional<T> value, const wchar_t* operation, const std::wstring& name)
{
    if (!value)
        LogFormat(boost::wformat(L"StorageTextfile: %1% %2% failed") % operation % name, LogLevelError);
    return value;
}
} // namespace

// Each operation below forwards from a front to the shared instance with the
// key prefix applied; a read-only instance never stores.
#define QX_FORWARD_SAVE(call)                                                                                        \
    if (m_readOnly)                                                                                                  \
        return;                                                                                                      \
    if (IsFront())                                                                                                   \
    {                                                                                                                \
        Shared().call;                                                                                               \
        return;                                                                                                      \
    }
// Has no read-only test, since loading is always allowed. The shared instance is not a front, so
// the forwarded call goes on to the method body and the prefix is applied only once.
#define QX_FORWARD_LOAD(call)                                                                                        \
    if (IsFront())                                                                                                   \
        return Shared().call;

// The pattern of all saves: on a front the call repeats itself on the shared instance, where the
// value is formatted and stored with its type mark.
void CStorageTextfile::SaveScalar(const std::wstring& name, std::int32_t value)
{
    QX_FORWARD_SAVE(SaveScalar(Key(name), value))
    StoreEntry(name, Detail::FormatInt32(value), Detail::kEntryInt32);
}

void CStorageTextfile::SaveScalar(const std::wstring& name, std::int64_t value)
{
    QX_FORWARD_SAVE(SaveScalar(Key(name), value))
    StoreEntry(name, Detail::FormatInt64(value), Detail::kEntryInt64);
}

void CStorageTextfile::SaveScalar(const std::wstring& name, double value)
{
    QX_FORWARD_SAVE(SaveScalar(Key(name), value))
    StoreEntry(name, Detail::FormatDouble(value), Detail::kEntryDouble);
}

void CStorageTextfile::SaveString(const std::wstring& name, const std::wstring& value)
{
    QX_FORWARD_SAVE(SaveString(Key(name), value))
    StoreEntry(name, Detail::FormatString(value), Detail::kEntryString);
}

void CStorageTextfile::SaveByteArray(const std::wstring& name, const ByteArrayTuple& value)
{
    QX_FORWARD_SAVE(SaveByteArray(Key(name), value))
    const std::string text = Detail::FormatBytes(value);
    if (text.empty())
    {
        // An empty value text is a malformed line: an empty array is kept by
        // leaving the name out, which reads back as "not stored".
        RemoveProperty(name);
        // The instance is writable and no front at this point, so RemoveProperty works on the name
        // as it stands and adds no prefix.
        return;
    }
    StoreEntry(name, text, Detail::kEntryBytes);
}

void CStorageTextfile::SaveStringVector(const std::wstring& name, const std::vector<std::wstring>& value)
{
    QX_FORWARD_SAVE(SaveStringVector(Key(name), value))
    if (!value.empty())
        StoreEntry(name, JoinElements(value, Detail::FormatString), Detail::kEntryString);
}

void CStorageTextfile::SaveIntVector(const std::wstring& name, const std::vector<std::int32_t>& value)
{
    QX_FORWARD_SAVE(SaveIntVector(Key(name), value))
    if (!value.empty())
        StoreEntry(name, JoinElements(value, Detail::FormatInt32), Detail::kEntryInt32);
}

void CStorageTextfile::SaveInt64Vector(const std::wstring& name, const std::vector<std::int64_t>& value)
{
    QX_FORWARD_SAVE(SaveInt64Vector(Key(name), value))
    if (!value.empty())
        StoreEntry(name, JoinElements(value, Detail::FormatInt64), Detail::kEntryInt64);
}

void CStorageTextfile::SaveBoolVector(const std::wstring& name, const std::vector<bool>& value)
{
    QX_FORWARD_SAVE(SaveBoolVector(Key(name), value))
    if (!value.empty())
        StoreEntry(name, JoinElements(value, Detail::FormatBool), Detail::kEntryBool);
}

void CStorageTextfile::SaveByteArrayVector(const std::wstring& name, const std::vector<ByteArrayTuple>& value)
{
    QX_FORWARD_SAVE(SaveByteArrayVector(Key(name), value))
    if (!value.empty())
        StoreEntry(name, JoinElements(value, FormatBytesElement), Detail::kEntryBytes);
}

// The recorded type is not compared: whether the text parses decides. The other loaders work the
// same way.
std::optional<std::int32_t> CStorageTextfile::LoadScalarInt32(const std::wstring& name)
{
    QX_FORWARD_LOAD(LoadScalarInt32(Key(name)))
    const auto entry = FindEntry(name);
    if (!entry)
        return std::nullopt;
    return LogIfFailed(Detail::ParseInt32(entry->valueText), L"LoadScalar", name);
}

std::optional<std::int64_t> CStorageTextfile::LoadScalarInt64(const std::wstring& name)
{
    QX_FORWARD_LOAD(LoadScalarInt64(Key(name)))
    const auto entry = FindEntry(name);
    if (!entry)
        return std::nullopt;
    return LogIfFailed(Detail::ParseInt64(entry->valueText), L"LoadScalar", name);
}

std::optional<double> CStorageTextfile::LoadScalarDouble(const std::wstring& name)
{
    QX_FORWARD_LOAD(LoadScalarDouble(Key(name)))
    const auto entry = FindEntry(name);
    if (!entry)
        return std::nullopt;
    return LogIfFailed(Detail::ParseDouble(entry->valueText), L"LoadScalar", name);
}

std::optional<std::wstring> CStorageTextfile::LoadString(const std::wstring& name)
{
    QX_FORWARD_LOAD(LoadString(Key(name)))
    const auto entry = FindEntry(name);
    if (!entry)
        return std::nullopt;
    // The value text comes here unsplit, unlike the elements of a string vector, so ParseString
    // gets it just as the writer formatted it.
    return Detail::ParseString(entry->valueText);
}

std::optional<ByteArrayTuple> CStorageTextfile::LoadByteArray(const std::wstring& name)
{
    QX_FORWARD_LOAD(LoadByteArray(Key(name)))
    const auto entry = FindEntry(name);
    if (!entry)
        return std::nullopt;
    return LogIfFailed(Detail::ParseBytes(entry->valueText), L"LoadByteArray", name);
}

std::optional<std::vector<std::wstring>> CStorageTextfile::LoadStringVector(const std::wstring& name)
{
    QX_FORWARD_LOAD(LoadStringVector(Key(name)))
    return ConvertTokens<std::wstring>(
        LoadTokens(name),
        // The split has undone the writer's escapes already: a second pass
        // would turn a saved "\\n" into a line break and "\\\\" into one
        // backslash, so that no string with a backslash came back as saved.
        [](const std::string& token) { return std::optional<std::wstring>(qxstd::FromUtf8(token)); },
        L"LoadStringVector", name);
}

std::optional<std::vector<std::int32_t>> CStorageTextfile::LoadIntVector(const std::wstring& name)
{
    QX_FORWARD_LOAD(LoadIntVector(Key(name)))
    return ConvertTokens<std::int32_t>(LoadTokens(name), Detail::ParseInt32, L"LoadIntVector", name);
}

std::optional<std::vector<std::int64_t>> CStorageTextfile::LoadInt64Vector(const std::wstring& name)
{
    QX_FORWARD_LOAD(LoadInt64Vector(Key(name)))
    return ConvertTokens<std::int64_t>(LoadTokens(name), Detail::ParseInt64, L"LoadInt64Vector", name);
}

std::optional<std::vector<bool>> CStorageTextfile::LoadBoolVector(const std::wstring& name)
{
    QX_FORWARD_LOAD(LoadBoolVector(Key(name)))
    return ConvertTokens<bool>(LoadTokens(name), Detail::ParseBool, L"LoadBoolVector", name);
}

std::optional<std::vector<ByteArrayTuple>> CStorageTextfile::LoadByteArrayVector(const std::wstring& name)
{
    QX_FORWARD_LOAD(LoadByteArrayVector(Key(name)))
    return ConvertTokens<ByteArrayTuple>(LoadTokens(name), Detail::ParseBytes, L"LoadByteArrayVector", name);
}

// Does not forward to the shared instance: it parses the file again on each call into this
// object's own cache. The names therefore come back as the file has them, key prefix included.
// With an empty path only the cache is listed.
std::vector<std::wstring> CStorageTextfile::GetPropertyNames()
{
    MutexLock fileGuard(m_fileLock);
    if (!m_filePath.empty())
    {
        StdioFile file(m_filePath, StdioFile::ModeRead);
        if (file.IsOpen())
        {
            if (ParseTextfile(file.GetFile()) == ParseResult::Parsed)
                m_loaded = true;
        }
        else if (ReportOpenFailureOnce())
        {
            return {};
        }
    }
    MutexLock cacheGuard(m_cacheLock);
    std::vector<std::wstring> names;
    names.reserve(m_cache.size());
    for (const auto& entry : m_cache)
        names.push_back(entry.first);
    return names;
}

// False for a read-only storage, one that is not loaded, or a name that is not stored. Removing an
// unknown name does not rewrite the file.
bool CStorageTextfile::RemoveProperty(const std::wstring& name)
{
    if (m_readOnly)
        return false;
    if (IsFront())
        return Shared().RemoveProperty(Key(name));
    return ChangeAndSave([&](Detail::TextfileCache& cache) { return cache.erase(name) != 0; });
}

void CStorageTextfile::TouchProperty(const std::wstring&)
{
}

// Tells only that an entry exists; its text may still fail to parse. It is also false while
// nothing has been loaded.
bool CStorageTextfile::HasProperty(const std::wstring& name)
{
    QX_FORWARD_LOAD(HasProperty(Key(name)))
    return FindEntry(name).has_value();
}

std::int32_t CStorageTextfile::GetDomainKind()
{
    return m_domainKind;
}

#undef QX_FORWARD_SAVE
#undef QX_FORWARD_LOAD

} // namespace qxhelper
