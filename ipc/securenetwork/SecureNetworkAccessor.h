#pragma once

#include <functional>
#include <memory>

namespace qxinterprocessbase
{

class SecureNetwork;

// The process-wide way to the secure network for code that has none of its
// own (provider requests). The creator of the IPC object installs
// SecureNetwork::GetInstance; installing again replaces the function.
using SecureNetworkAccessorFunction = std::function<std::shared_ptr<SecureNetwork>()>;

void InstallSecureNetworkAccessor(SecureNetworkAccessorFunction accessor);

// Calls the installed function; throws std::bad_function_call when none is
// installed.
std::shared_ptr<SecureNetwork> SecureNetworkAccessor();

} // namespace qxinterprocessbase
