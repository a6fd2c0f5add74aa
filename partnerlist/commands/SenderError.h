#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace qxpartnerlist
{
namespace SenderError
{

// Why a request to an online client could not leave: 1 = no account logged in.
class SendToOnlineQuorixCategoryImpl : public boost::system::error_category
{
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

const boost::system::error_category& SendToOnlineQuorixCategory();

} // namespace SenderError
} // namespace qxpartnerlist
