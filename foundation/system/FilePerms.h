#pragma once

#include <cstdint>
#include <string>

namespace qxhelper
{

struct FilePerms
{
    enum Type : std::int32_t
    {
        TypeNone = 0,
        TypeOwnerOnly = 1, // 0600
        TypeWorldReadable = 2, // 0644
    };

    // Creates an empty file with the bits of type, or empties an existing
    // one, which keeps its own bits. Never follows a symbolic link.
    static bool CreateFile(const std::wstring& path, std::int32_t type);
};

} // namespace qxhelper
