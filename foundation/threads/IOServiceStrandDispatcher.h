#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/threads/IDispatcher.h"
#include "foundation/threads/IStrand.h"

namespace qxclientbase
{

// Runs its handlers one at a time, in order, on a strand of the process-wide
// io service.
class IOServiceStrandDispatcher : public IDispatcher
{
public:
    IOServiceStrandDispatcher();

    void Post(Handler handler) override;
    void Dispatch(Handler handler) override;
    bool IsCurrent() override;

private:
    boost::shared_ptr<qxhelper::IStrand> m_strand;
};

} // namespace qxclientbase
