#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

// Records of the partner-list features this tool does not offer (service
// cases, notifications, invitations, suggestions). The list's interface
// names them; nothing builds one, so they carry nothing.
class IPListServiceCase
{
public:
    virtual ~IPListServiceCase() = default;
    virtual PListServiceCaseID GetID() const = 0;
    virtual bool IsOnline() const = 0;
};

class IPListContactInvitation
{
public:
    virtual ~IPListContactInvitation() = default;
};

struct PListServiceCaseAddedSignalArgs
{
};
struct PListServiceCaseRemovedSignalArgs
{
};
struct PListServiceCaseMovedSignalArgs
{
};
struct PListContactInvitationAddedArgs
{
};
struct PListContactInvitationRemovedArgs
{
};
struct PListSharedGroupNotificationAddedArgs
{
};
struct PListSharedGroupNotificationRemovedArgs
{
};
struct PListContactNotificationAddedArgs
{
};
struct PListContactNotificationRemovedArgs
{
};
struct PListContactSuggestionsRefreshArgs
{
};
struct PListSharedGroupNotification
{
};
struct PListContactNotification
{
};
struct PListContactSuggestion
{
};
struct PListCreateContactMailInvitationParams
{
};
struct PListRemoveServiceCaseParams
{
};
struct PListMoveServiceCaseParams
{
};

} // namespace qxpartnerlist
