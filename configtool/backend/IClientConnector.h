#pragma once

#include <cstdint>
#include <memory>

namespace qxguibackend
{
namespace ClientConnector
{
struct ClientConnectParams;
} // namespace ClientConnector
} // namespace qxguibackend

namespace qxmodellocator
{

// Starts a connection of one kind (by connection mode) with completed
// parameters. The tool ships none; a program that connects plugs its own in.
class IClientConnector
{
public:
    virtual void Connect(const std::shared_ptr<qxguibackend::ClientConnector::ClientConnectParams>& params,
                         std::int32_t first, const std::shared_ptr<void>& second, std::int32_t third) = 0;
    virtual ~IClientConnector() = default;
};

} // namespace qxmodellocator
