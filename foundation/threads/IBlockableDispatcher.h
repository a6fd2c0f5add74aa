#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace qxclientbase
{

// A dispatcher whose queued handlers can be held back while a thread reads
// state that those handlers change.
class IBlockableDispatcher : private boost::noncopyable
{
public:
    // While an object of it lives, the dispatcher that made it runs none of
    // its queued handlers.
    class ReadBlock : private boost::noncopyable
    {
    public:
        virtual ~ReadBlock() = default;
    };

    virtual ~IBlockableDispatcher() = default;

    // Nested acquisitions on one thread share one block.
    virtual boost::shared_ptr<ReadBlock> AcquireReadBlock() = 0;
};

} // namespace qxclientbase
