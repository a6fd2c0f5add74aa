#pragma once

#include <memory>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "partnerlist/commands/AddBuddyCommand.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/IPartnerList.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

class PartnerListBackendSide;
struct PartnerListElementHelpers;

// The groups, computers and contacts the user creates: asked of the server,
// and added to the list with the server's answer, the caller hearing of the
// new element before the added signal. Always owned by a shared pointer.
class PartnerListCreation : public boost::enable_shared_from_this<PartnerListCreation>, private boost::noncopyable
{
public:
    PartnerListCreation(boost::shared_ptr<Dependency::PListDependency> dependency,
                        boost::shared_ptr<PartnerListBackendSide> backend,
                        boost::shared_ptr<const PartnerListElementHelpers> helpers);

    void CreateComputer(const PListCreateComputerParams& params, const IPartnerList::ComputerCallback& callback);
    void CreateContact(const PListCreateContactParams& params, const IPartnerList::ContactCallback& callback);
    void CreateGroup(const PListCreateGroupParams& params, const IPartnerList::GroupCallback& callback);

private:
    // The server's answer to a creation: arrived (a member) takes it while
    // this part lives; a failure reaches the caller, in failedText when the
    // list was disposed meanwhile.
    template <typename CallbackPtr, typename Arrived>
    std::shared_ptr<AddBuddyCommand::Callback> AnswerTo(const CallbackPtr& callback, const wchar_t* failedText,
                                                        Arrived arrived);
    void StartCreateComputer(const PListCreateComputerParams& params, const IPartnerList::ComputerCallback& callback);
    void CreatedComputerArrived(const qxpartnerlistparser::ParseListResult& answer,
                                const IPartnerList::ComputerCallback& callback);
    void StartCreateContact(const PListCreateContactParams& params, const IPartnerList::ContactCallback& callback);
    void CreatedContactArrived(const qxpartnerlistparser::ParseListResult& answer,
                               const IPartnerList::ContactCallback& callback);

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<PartnerListBackendSide> m_backend;
    const boost::shared_ptr<const PartnerListElementHelpers> m_helpers;
};

} // namespace Detail
} // namespace qxpartnerlist
