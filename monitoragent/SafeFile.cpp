/*
 * Passes each call on to the shared file layer and returns its result unchanged; nothing is kept
 * here, and the caller owns the descriptor.
 */
#include "monitoragent/SafeFile.h"

#include "foundation/files/FileIo.h"
#include "foundation/files/SafeOpen.h"

int SafeFile::Open(const std::string& path, int flags, mode_t mode)
{
    return qxfiles::SafeOpen::OwnedFile(path, flags, mode);
}

int SafeFile::OpenLog(const std::string& path, int flags, mode_t mode)
{
    return qxfiles::SafeOpen::Output(path, flags, mode);
}

bool SafeFile::WriteAll(int fd, const char* data, size_t size)
{
    return qxfiles::FileIo::WriteAll(fd, data, size);
}
