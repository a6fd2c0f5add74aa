#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

namespace qxguibackend
{
namespace Detail
{

// The company's rights word, shared by the companies made from one login
// answer. The server may change it while the session runs (from the thread
// that handles the change command); readers on any thread see the word
// atomically.
class CompanyRights
{
public:
    explicit CompanyRights(std::uint32_t rights);
    CompanyRights(const CompanyRights&) = delete;
    CompanyRights& operator=(const CompanyRights&) = delete;

    std::uint32_t GetRights() const;
    // True when any of the given bits is set.
    bool HasRight(std::uint32_t bit) const;

    // Stores the word, then emits the changed signal on the calling thread.
    void SetRights(std::uint32_t rights);

    boost::signals2::connection ConnectChanged(const std::function<void()>& handler);

private:
    std::atomic<std::uint32_t> m_rights;
    boost::signals2::signal<void()> m_changed;
};

} // namespace Detail
} // namespace qxguibackend
