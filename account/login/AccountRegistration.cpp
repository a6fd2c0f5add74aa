/*
 * Holds the dispatcher for account registration and shuts its sender down at the end; the
 * validators return false for any input, and RegisterAccount leaves its completion uncalled.
 */
#include "account/login/AccountRegistration.h"

#include "account/session/Sender.h"

namespace qxguibackend
{
namespace Detail
{

AccountRegistration::AccountRegistration(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher))
{
}

AccountRegistration::~AccountRegistration()
{
    // The destructor body runs before the members are destroyed, so the sender shuts down while
    // m_dispatcher is still held.
    if (m_sender)
        m_sender->Shutdown();
}

bool AccountRegistration::SetAndValidateUserName(const std::wstring&) { return false; }
bool AccountRegistration::SetAndValidateEmail(const std::wstring&) { return false; }
bool AccountRegistration::SetAndValidatePassword(const std::wstring&) { return false; }
void AccountRegistration::RegisterAccount(bool, qxhelper::IBuddy::AccountCreatedFrom, const boost::shared_ptr<Completion>&) {}
void AccountRegistration::RegisterAccount(const std::wstring&, const std::wstring&, const std::wstring&, bool,
                                          qxhelper::IBuddy::AccountCreatedFrom, const boost::shared_ptr<Completion>&)
{
}

} // namespace Detail
} // namespace qxguibackend
