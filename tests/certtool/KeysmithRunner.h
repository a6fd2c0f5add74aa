#pragma once

// Runs the keysmith program against a temporary certificate store.

#include <string>

#include "CertTestSupport.h"

namespace certtest
{

inline std::string KeysmithPath()
{
    return std::string(QX_BINARY_DIR) + "/certtool/keysmith";
}

// Arguments are given as shell text (quote them with Quote).
inline CommandResult Keysmith(const std::string& store, const std::string& arguments)
{
    return Shell("KEYSMITH_STORE_DIR=" + Quote(store) + " " + Quote(KeysmithPath()) + " " +
                 arguments);
}

// A store with CA, broker and client certificate made by this build of
// keysmith, copied for each test that needs one. OtherDevicePath is a second
// such store, as another device has it: a CA of the same name and serial
// over another key.
class SharedStore
{
public:
    static const std::string& Path()
    {
        static const std::string path = Made("store");
        return path;
    }
    static const std::string& OtherDevicePath()
    {
        static const std::string path = Made("other-device-store");
        return path;
    }

private:
    static std::string Made(const std::string& name)
    {
        return CachedFolder(name, FileVersion(KeysmithPath()), [](const std::string& folder) {
            const auto result = Keysmith(folder, "--createAllCertificates");
            if (result.status != 0)
                throw std::runtime_error("keysmith --createAllCertificates failed: " + result.err);
        });
    }
};

inline void CopyStore(const std::string& to)
{
    Shell("cp -a " + Quote(SharedStore::Path()) + "/. " + Quote(to) + "/ && rm -f " +
          Quote(to + "/.done"));
}

} // namespace certtest
