/*
 * Answers rights questions by testing masks against the shared rights word, and passes changes of
 * that word on to the company's own listeners. The constructor connects a slot to the rights
 * object; when SetRights emits, that slot reaches the notifier, which raises the changed signal
 * directly or through the dispatcher. The signal carries no value, so listeners have to read the
 * rights anew.
 */
#include "account/company/Company.h"

#include <utility>

#include <boost/signals2/signal.hpp>

namespace qxguibackend
{
namespace Detail
{

struct Company::Notifier
{
    explicit Notifier(boost::shared_ptr<qxclientbase::IDispatcher> d) : dispatcher(std::move(d)) {}

    // Runs on the thread that called SetRights.
    static void OnCompanyRightsChanged(const std::weak_ptr<Notifier>& weak)
    {
        // The strong reference keeps the signal and the dispatcher alive until this call returns,
        // even if the company is destroyed meanwhile.
        const std::shared_ptr<Notifier> self = weak.lock();
        if (!self)
            return;
        if (!self->dispatcher)
        {
            self->changed();
            return;
        }
        // A closure already posted finds a destroyed company gone.
        self->dispatcher->Post([weak]() {
            if (const std::shared_ptr<Notifier> alive = weak.lock())
                alive->changed();
        });
    }

    const boost::shared_ptr<qxclientbase::IDispatcher> dispatcher;
    boost::signals2::signal<void()> changed;
};

Company::Company(std::int32_t companyId, std::wstring companyName, std::shared_ptr<CompanyRights> rights,
                 boost::shared_ptr<qxclientbase::IDispatcher> dispatcher)
    : m_companyId(companyId)
    , m_companyName(std::move(companyName))
    , m_rights(std::move(rights))
    , m_notifier(std::make_shared<Notifier>(std::move(dispatcher)))
{
    if (m_rights)
    {
        std::weak_ptr<Notifier> weak = m_notifier;
        m_rightsConnection = m_rights->ConnectChanged([weak]() { Notifier::OnCompanyRightsChanged(weak); });
    }
}

// Members are destroyed in reverse order, so the scoped connection disconnects from the rights
// before the references to the notifier and the rights are released.
Company::~Company() = default;

std::int32_t Company::GetCompanyId() const { return m_companyId; }

std::wstring Company::GetCompanyName() const { return m_companyName; }

std::shared_ptr<CompanyRights> Company::GetCompanyRights() const { return m_rights; }

bool Company::Test(std::uint32_t bits, bool otherwise) const
{
    // Id 0 decides even when a word is present: with a word of 0, HasRightBit0 is still true and
    // HasRightBit1 false.
    if (m_companyId == 0 || !m_rights)
        return otherwise;
    // One matching bit is enough: mask 0x10000100 against a word of 0x100 leaves 0x100, hence
    // true.
    return m_rights->HasRight(bits);
}

bool Company::HasRightBit0() const { return Test(0x1, true); }
bool Company::HasRightBit8() const { return Test(0x100, true); }
// One load of the word, so that a concurrent change cannot mix two words.
bool Company::HasRightBit8Or28() const { return Test(0x100 | 0x10000000, true); }
bool Company::HasRightBit9() const { return Test(0x200, true); }
bool Company::HasRightBit12() const { return Test(0x1000, true); }
bool Company::HasRightBit13() const { return Test(0x2000, true); }
bool Company::HasRightBit22() const { return Test(0x400000, true); }
bool Company::HasRightBit23() const { return Test(0x800000, true); }
bool Company::HasRightBit26() const { return Test(0x4000000, true); }
bool Company::HasRightBit27() const { return Test(0x8000000, true); }
bool Company::HasRightBit1() const { return Test(0x2, false); }

boost::signals2::connection Company::ConnectChanged(std::function<void()> handler)
{
    return m_notifier->changed.connect(std::move(handler));
}

} // namespace Detail
} // namespace qxguibackend
