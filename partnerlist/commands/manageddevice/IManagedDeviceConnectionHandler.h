#pragma once

#include <boost/shared_ptr.hpp>

namespace qxpartnerlist
{
namespace Detail
{

// A place on the device where its user keeps the object of a connection to
// the device. The device only stores it.
class IManagedDeviceConnectionHandler
{
public:
    using Connection = boost::shared_ptr<void>;

    virtual ~IManagedDeviceConnectionHandler() = default;

    virtual Connection& GetConnection() = 0;
    virtual void SetConnection(const Connection& connection) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
