#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/commands/BCommand.h"
#include "partnerlist/core/IPListContactComputer.h"
#include "partnerlist/core/PListContactComputerData.h"

namespace qxpartnerlist
{
namespace Detail
{

// A contact computer as the partner list and the handler of pushed commands
// see it. Everything here runs on the backend dispatcher, except GetGuiData,
// which belongs to the GUI dispatcher.
class IPListContactComputerBackend
{
public:
    virtual ~IPListContactComputerBackend() = default;

    // Throws boost::bad_weak_ptr for an entry that no shared pointer owns.
    virtual boost::shared_ptr<IPListContactComputer> GetContactComputer() = 0;
    virtual const PListContactComputerData& GetGuiData() const = 0;
    virtual const PListContactComputerData& GetBackendData() const = 0;

    // Pushed by the server: type 9 (the two online-state values) and type 33
    // (the online state).
    virtual void ApplyOnlineStateDetails(const qxhelper::BCommand& command) = 0;
    virtual void ApplyOnlineState(const qxhelper::BCommand& command) = 0;

    // Takes the record of a reloaded list.
    virtual void Refresh(const PListContactComputerData& data) = 0;
    virtual bool DiffersFrom(const PListContactComputerData& data) const = 0;
    virtual bool RefreshIfChanged(const PListContactComputerData& data) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
