#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListManagedDevice.h"

namespace qxpartnerlist
{

// One managed device of the partner list and the computer that carries it.
// The computer is held weakly: a record kept by the front end must not keep
// a computer alive that the list has dropped.
class ManagedDeviceInformation
{
public:
    ManagedDeviceInformation(const boost::weak_ptr<IPListComputer>& computer,
                             boost::shared_ptr<IPListManagedDevice> device)
        : m_computer(computer), m_device(std::move(device))
    {
    }

    // Empty once the list has let the computer go.
    boost::shared_ptr<IPListComputer> GetComputer() const { return m_computer.lock(); }
    boost::shared_ptr<IPListManagedDevice> GetManagedDevice() const { return m_device; }

private:
    boost::weak_ptr<IPListComputer> m_computer;
    boost::shared_ptr<IPListManagedDevice> m_device;
};

} // namespace qxpartnerlist
