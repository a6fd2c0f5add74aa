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

// A store with CA, broker and client certificate, made once and copied for
// each test that changes it.
class SharedStore
{
public:
    static const std::string& Path()
    {
        static SharedStore instance;
        return instance.m_dir.Path();
    }

private:
    SharedStore()
    {
        const auto result = Keysmith(m_dir.Path(), "--createAllCertificates");
        if (result.status != 0)
            throw std::runtime_error("keysmith --createAllCertificates failed: " + result.err);
    }
    TempDir m_dir;
};

inline void CopyStore(const std::string& to)
{
    Shell("cp -a " + Quote(SharedStore::Path()) + "/. " + Quote(to) + "/");
}

} // namespace certtest
