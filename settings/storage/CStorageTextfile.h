#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/locks/Mutex.h"
#include "settings/storage/CStorageEncrypted.h"
#include "settings/storage/TextfileFormat.h"

namespace qxhelper
{

// A settings text file ("global.conf" for domain kind 1, "client.conf" for
// kind 2). One shared instance per kind and process owns the file and its
// cache; every other instance of that kind is a front that forwards to it,
// putting its key prefix in front of the names, and keeps it alive. Every
// store rewrites the whole file at once through a temporary file. Other kinds
// have no file and keep their values in their own cache only.
class CStorageTextfile : public CStorageEncrypted
{
public:
    CStorageTextfile(std::int32_t domainKind, bool readOnly, const std::wstring& keyPrefix);
    ~CStorageTextfile() override;
    CStorageTextfile(const CStorageTextfile&) = delete;
    CStorageTextfile& operator=(const CStorageTextfile&) = delete;

    void Load() override;
    void Unload() override;
    bool IsWritable() override;

    void SaveScalar(const std::wstring& name, std::int32_t value) override;
    std::optional<std::int32_t> LoadScalarInt32(const std::wstring& name) override;
    void SaveScalar(const std::wstring& name, std::int64_t value) override;
    std::optional<std::int64_t> LoadScalarInt64(const std::wstring& name) override;
    void SaveScalar(const std::wstring& name, double value) override;
    std::optional<double> LoadScalarDouble(const std::wstring& name) override;
    void SaveString(const std::wstring& name, const std::wstring& value) override;
    std::optional<std::wstring> LoadString(const std::wstring& name) override;
    void SaveByteArray(const std::wstring& name, const ByteArrayTuple& value) override;
    std::optional<ByteArrayTuple> LoadByteArray(const std::wstring& name) override;
    void SaveStringVector(const std::wstring& name, const std::vector<std::wstring>& value) override;
    void SaveIntVector(const std::wstring& name, const std::vector<std::int32_t>& value) override;
    void SaveInt64Vector(const std::wstring& name, const std::vector<std::int64_t>& value) override;
    void SaveBoolVector(const std::wstring& name, const std::vector<bool>& value) override;
    void SaveByteArrayVector(const std::wstring& name, const std::vector<ByteArrayTuple>& value) override;
    std::optional<std::vector<std::wstring>> LoadStringVector(const std::wstring& name) override;
    std::optional<std::vector<std::int32_t>> LoadIntVector(const std::wstring& name) override;
    std::optional<std::vector<std::int64_t>> LoadInt64Vector(const std::wstring& name) override;
    std::optional<std::vector<bool>> LoadBoolVector(const std::wstring& name) override;
    std::optional<std::vector<ByteArrayTuple>> LoadByteArrayVector(const std::wstring& name) override;
    std::vector<std::wstring> GetPropertyNames() override;
    bool RemoveProperty(const std::wstring& name) override;
    void TouchProperty(const std::wstring& name) override;
    bool HasProperty(const std::wstring& name) override;
    std::int32_t GetDomainKind() override;

    const std::wstring& GetFilePath() const { return m_filePath; }

    // Places the file of a kind somewhere else for instances created from now
    // on (tests, and tools that work on a copy of the files); an empty path
    // restores the installed location.
    static void SetFilePathForKind(std::int32_t domainKind, const std::wstring& path);

private:
    struct SharedTag
    {
    };
    enum class ParseResult
    {
        Parsed,
        Refused, // unreadable or not a settings file of this kind: keep it as it is
    };

    // The process-wide instance that owns the file of a kind (created by the
    // fronts only).
    CStorageTextfile(SharedTag, std::int32_t domainKind);

    bool IsFront() const { return m_isFront; }
    CStorageTextfile& Shared();
    std::wstring Key(const std::wstring& name) const { return m_keyPrefix + name; }

    void StoreEntry(const std::wstring& name, std::string valueText, std::uint64_t type);
    // Runs a change of the loaded cache under both locks and, when it says
    // that it changed something, writes the file; false when nothing changed.
    bool ChangeAndSave(const std::function<bool(Detail::TextfileCache&)>& change) QX_EXCLUDES(m_fileLock);
    std::optional<Detail::TextfileEntry> FindEntry(const std::wstring& name);
    std::optional<std::vector<std::string>> LoadTokens(const std::wstring& name);
    // Reads the whole file into the cache, taking the cache lock for the
    // parse alone.
    ParseResult ParseTextfile(std::FILE* file) QX_REQUIRES(m_fileLock);
    bool TestWritable() QX_REQUIRES(m_fileLock);
    void Save(bool logFailures) QX_EXCLUDES(m_fileLock);
    void SaveLocked(bool logFailures) QX_REQUIRES(m_fileLock);
    void LoadLocked() QX_REQUIRES(m_fileLock);
    // Logs that the file cannot be opened, the first time only; true when it
    // logged now.
    bool ReportOpenFailureOnce() QX_REQUIRES(m_fileLock);

    const std::int32_t m_domainKind;
    const std::wstring m_keyPrefix;
    const std::wstring m_filePath;
    // The file lock is held for every read and write of the file and for
    // every change of the cache; the cache lock, always taken after it, lets
    // readers of the cache pass while the file is being read or written.
    Mutex m_fileLock;
    Mutex m_cacheLock QX_ACQUIRED_AFTER(m_fileLock);
    Detail::TextfileCache m_cache QX_GUARDED_BY(m_cacheLock);
    std::atomic<bool> m_loaded{false};
    bool m_openFailureReported QX_GUARDED_BY(m_fileLock) = false;
    bool m_dirty QX_GUARDED_BY(m_fileLock) = false;
    std::atomic<bool> m_readOnly;
    const bool m_isFront;
    std::int32_t m_lastOpenError QX_GUARDED_BY(m_fileLock) = 0;
    std::once_flag m_sharedOnce;
    std::shared_ptr<CStorageTextfile> m_shared;
};

} // namespace qxhelper
