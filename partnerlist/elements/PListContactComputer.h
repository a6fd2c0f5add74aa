#pragma once

#include <functional>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "foundation/commands/BCommand.h"
#include "partnerlist/core/IPListContactComputer.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/PListContactComputerData.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// A computer of a contact: read only, it sends nothing to the server. Its
// backend copy changes on the backend dispatcher with reloads and pushed
// online states; the GUI copy changes only by steps posted to the GUI
// dispatcher, where the change signal is raised. Made with make_shared.
class PListContactComputer : public IPListContactComputer,
                             public IPListContactComputerBackend,
                             public boost::enable_shared_from_this<PListContactComputer>
{
public:
    PListContactComputer(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                         const PListContactComputerData& data);

    // IPListContactComputer (GUI dispatcher)
    boost::signals2::connection RegisterContactComputerChangedSlot(const ContactComputerChangedSlot& slot) override;
    PListContactComputerID GetID() const override;
    PListMarrockID GetMarrockID() const override;
    std::uint32_t GetOnlineState() const override;
    PListOnlineStateDetails GetOnlineStateDetails() const override;
    PListContactID GetContactID() const override;

    // IPListContactComputerBackend (backend dispatcher)
    boost::shared_ptr<IPListContactComputer> GetContactComputer() override;
    const PListContactComputerData& GetGuiData() const override;
    const PListContactComputerData& GetBackendData() const override;
    void ApplyOnlineStateDetails(const qxhelper::BCommand& command) override;
    void ApplyOnlineState(const qxhelper::BCommand& command) override;
    void Refresh(const PListContactComputerData& data) override;
    bool DiffersFrom(const PListContactComputerData& data) const override;
    bool RefreshIfChanged(const PListContactComputerData& data) override;

private:
    void PostToGui(std::function<void()> step) const;
    // Hands the online state and its two values to the GUI copy; the other
    // fields there change only with a reload.
    void ForwardToGUI();

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    PListContactComputerData m_backend;
    PListContactComputerData m_gui;
    boost::signals2::signal<void(const boost::shared_ptr<IPListContactComputer>&)> m_changed;
};

} // namespace Detail
} // namespace qxpartnerlist
