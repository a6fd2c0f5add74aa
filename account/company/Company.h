#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "account/company/CompanyRights.h"
#include "account/company/ICompany.h"
#include "foundation/threads/IDispatcher.h"

namespace qxguibackend
{
namespace Detail
{

// The company of an account (id 0: none), answering the front end's rights
// questions from the shared rights word. A change of the rights word reaches
// the company's own changed signal on the company's dispatcher, or at once on
// the changing thread when the company has none.
class Company : public Account::ICompany, public std::enable_shared_from_this<Company>
{
public:
    Company(std::int32_t companyId, std::wstring companyName, std::shared_ptr<CompanyRights> rights,
            boost::shared_ptr<qxclientbase::IDispatcher> dispatcher);
    ~Company() override;
    Company(const Company&) = delete;
    Company& operator=(const Company&) = delete;

    std::int32_t GetCompanyId() const override;
    std::wstring GetCompanyName() const override;
    std::shared_ptr<CompanyRights> GetCompanyRights() const override;
    bool HasRightBit0() const override;
    bool HasRightBit8() const override;
    bool HasRightBit8Or28() const override;
    bool HasRightBit9() const override;
    bool HasRightBit12() const override;
    bool HasRightBit13() const override;
    bool HasRightBit22() const override;
    bool HasRightBit23() const override;
    bool HasRightBit26() const override;
    bool HasRightBit27() const override;
    bool HasRightBit1() const override;
    boost::signals2::connection ConnectChanged(std::function<void()> handler) override;

private:
    struct Notifier;

    // The rights test: outside a company or without a rights word the
    // default answers.
    bool Test(std::uint32_t bits, bool otherwise) const;

    const std::int32_t m_companyId;
    const std::wstring m_companyName;
    const std::shared_ptr<CompanyRights> m_rights;
    // The changed signal and the dispatcher, shared with the rights' slot,
    // which holds them only weakly: a change arriving while the company is
    // being destroyed on another thread finds them gone instead of touching
    // a dead company.
    const std::shared_ptr<Notifier> m_notifier;
    boost::signals2::scoped_connection m_rightsConnection;
};

} // namespace Detail
} // namespace qxguibackend
