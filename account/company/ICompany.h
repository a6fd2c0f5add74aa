#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

namespace qxguibackend
{
namespace Detail
{
class CompanyRights;
}

namespace Account
{

// The company an account belongs to (id 0: none) and what its rights word
// allows. Outside a company, or without a rights word, every right but bit 1
// is granted.
class ICompany
{
public:
    virtual std::int32_t GetCompanyId() const = 0;
    virtual std::wstring GetCompanyName() const = 0;
    virtual std::shared_ptr<Detail::CompanyRights> GetCompanyRights() const = 0;
    virtual bool HasRightBit0() const = 0;
    virtual bool HasRightBit8() const = 0;
    virtual bool HasRightBit8Or28() const = 0;
    virtual bool HasRightBit9() const = 0;
    virtual bool HasRightBit12() const = 0;
    virtual bool HasRightBit13() const = 0;
    virtual bool HasRightBit22() const = 0;
    virtual bool HasRightBit23() const = 0;
    virtual bool HasRightBit26() const = 0;
    virtual bool HasRightBit27() const = 0;
    virtual bool HasRightBit1() const = 0;
    virtual boost::signals2::connection ConnectChanged(std::function<void()> handler) = 0;
    virtual ~ICompany() = default;
};

} // namespace Account
} // namespace qxguibackend
