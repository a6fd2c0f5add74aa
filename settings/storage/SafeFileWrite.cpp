/*
 * Passes settings files to the shared atomic file layer and flattens its answer into plain flags
 * and an error number, so callers need none of that layer's types.
 */
#include "settings/storage/SafeFileWrite.h"

#include "foundation/files/AtomicFile.h"

namespace qxhelper
{
namespace Detail
{

SafeWriteResult WriteFileSafely(const std::string& path, const std::string& content, mode_t mode)
{
    qxfiles::AtomicFile::Options options;
    // The permission bits are the one option set here; others keep the layer's defaults.
    options.mode = mode;
    const qxfiles::AtomicFile::Result replaced = qxfiles::AtomicFile::Replace(path, content, options);
    SafeWriteResult result;
    result.opened = replaced.Opened();
    result.written = replaced.Written();
    result.replaced = static_cast<bool>(replaced);
    result.error = replaced.error;
    return result;
}

void RemoveStaleTemporaries(const std::string& path)
{
    qxfiles::AtomicFile::RemoveStaleTemporaries(path);
}

} // namespace Detail
} // namespace qxhelper
