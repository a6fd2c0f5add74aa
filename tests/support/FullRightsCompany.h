#pragma once

// A company that grants every right but bit 1, as the account's own company
// does outside a company or without a rights word; its change signal fires
// when the test raises `changed`.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/signals2/signal.hpp>

#include "account/company/ICompany.h"

namespace qxtestcompany
{

class FullRightsCompany : public qxguibackend::Account::ICompany
{
public:
    explicit FullRightsCompany(std::int32_t id = 17) : m_id(id) {}

    boost::signals2::signal<void()> changed;

    std::int32_t GetCompanyId() const override { return m_id; }
    std::wstring GetCompanyName() const override { return L"company"; }
    std::shared_ptr<qxguibackend::Detail::CompanyRights> GetCompanyRights() const override { return nullptr; }
    bool HasRightBit0() const override { return true; }
    bool HasRightBit8() const override { return true; }
    bool HasRightBit8Or28() const override { return true; }
    bool HasRightBit9() const override { return true; }
    bool HasRightBit12() const override { return true; }
    bool HasRightBit13() const override { return true; }
    bool HasRightBit22() const override { return true; }
    bool HasRightBit23() const override { return true; }
    bool HasRightBit26() const override { return true; }
    bool HasRightBit27() const override { return true; }
    bool HasRightBit1() const override { return false; }
    boost::signals2::connection ConnectChanged(std::function<void()> handler) override
    {
        return changed.connect(std::move(handler));
    }

private:
    std::int32_t m_id;
};

} // namespace qxtestcompany
