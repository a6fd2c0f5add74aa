#include "ipc/securenetwork/SecureNetworkAccessor.h"

#include <mutex>
#include <utility>

namespace qxinterprocessbase
{

namespace
{
std::mutex g_accessorMutex;
SecureNetworkAccessorFunction g_accessor;
} // namespace

void InstallSecureNetworkAccessor(SecureNetworkAccessorFunction accessor)
{
    SecureNetworkAccessorFunction previous;
    {
        std::lock_guard<std::mutex> lock(g_accessorMutex);
        previous.swap(g_accessor);
        g_accessor = std::move(accessor);
    }
    // The old function is dropped outside the lock: what it holds may take
    // its time to go.
}

std::shared_ptr<SecureNetwork> SecureNetworkAccessor()
{
    SecureNetworkAccessorFunction accessor;
    {
        std::lock_guard<std::mutex> lock(g_accessorMutex);
        accessor = g_accessor;
    }
    return accessor();
}

} // namespace qxinterprocessbase
