#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/PListUnofferedFeatures.h"

namespace qxpartnerlist
{

// A service case changed. The list offers no service cases, so nothing
// raises this; the online state helper still understands it.
class PListServiceCaseModifiedSignalArgs
{
public:
    explicit PListServiceCaseModifiedSignalArgs(boost::shared_ptr<IPListServiceCase> serviceCase)
        : m_serviceCase(std::move(serviceCase))
    {
    }
    boost::shared_ptr<IPListServiceCase> GetServiceCase() const { return m_serviceCase; }

private:
    boost::shared_ptr<IPListServiceCase> m_serviceCase;
};

} // namespace qxpartnerlist
