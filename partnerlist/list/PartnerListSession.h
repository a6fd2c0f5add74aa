#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// The account session as the list follows it: its data, and the two things
// of it the list hears of on the backend dispatcher, the time-outs of its
// commands and the changes of the company's rights. Always owned by a shared
// pointer.
class PartnerListSession : public boost::enable_shared_from_this<PartnerListSession>, private boost::noncopyable
{
public:
    using TimedOut = std::function<void(const std::vector<std::uint8_t>& commandTypes)>;
    using Changed = std::function<void()>;

    explicit PartnerListSession(boost::shared_ptr<Dependency::PListDependency> dependency);

    bool HasData() const;
    std::uint32_t GetSessionId() const;
    bool IsConnected() const;

    // Takes the session's data anew and follows the session from now on:
    // timedOut hears the command types that timed out, changed the changes
    // of the company's rights, each on the backend dispatcher and only while
    // this part lives. changed runs at once when the list had a session
    // already.
    void Follow(const TimedOut& timedOut, const Changed& changed);
    // The time-outs are no longer heard.
    void StopTimeouts() { m_timeouts.disconnect(); }

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    boost::signals2::scoped_connection m_rights;
    boost::signals2::scoped_connection m_timeouts;
};

} // namespace Detail
} // namespace qxpartnerlist
