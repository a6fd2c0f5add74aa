/*
 * Keeps the rights word in an atomic and signals each write to the subscribers without passing the
 * value.
 */
#include "account/company/CompanyRights.h"

namespace qxguibackend
{
namespace Detail
{

CompanyRights::CompanyRights(std::uint32_t rights) : m_rights(rights) {}

std::uint32_t CompanyRights::GetRights() const { return m_rights.load(); }

bool CompanyRights::HasRight(std::uint32_t bit) const { return (m_rights.load() & bit) != 0; }

void CompanyRights::SetRights(std::uint32_t rights)
{
    // Stored before the signal, so a slot that reads the word finds this value or a later one.
    m_rights.store(rights, std::memory_order_seq_cst);
    m_changed();
}

boost::signals2::connection CompanyRights::ConnectChanged(const std::function<void()>& handler)
{
    return m_changed.connect(handler);
}

} // namespace Detail
} // namespace qxguibackend
