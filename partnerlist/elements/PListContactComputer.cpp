/*
 * Applies pushed online states and reloads to a backend record of a contact's computer, then
 * carries them over to a GUI record. A push or reload writes m_backend first and posts a step to
 * the GUI invoker; that step writes m_gui and raises m_changed. The interface getters read m_gui,
 * so they show the old state until the step has run. Steps work with values captured when they
 * were posted and do not read m_backend.
 */
#include "partnerlist/elements/PListContactComputer.h"
#include "partnerlist/core/PartnerListWire.h"

#include <utility>

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

// The parameter's value when it has exactly four bytes, else 0.
std::uint32_t FourBytesOrZero(const qxhelper::BCommand& command, std::uint8_t id)
{
    // A parameter whose first is 4 yields its value, one whose first is 2 yields 0.
    const auto value = command.GetParamValue<std::uint32_t>(id);
    return value.first == sizeof(std::uint32_t) ? value.second : 0;
}

} // namespace

PListContactComputer::PListContactComputer(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                           const PListContactComputerData& data)
    : m_dependency(dependency), m_backend(data), m_gui(data)
{
}

// Without a dependency or GUI invoker the step is dropped: m_backend keeps its change, m_gui stays
// old and no signal is raised.
void PListContactComputer::PostToGui(std::function<void()> step) const
{
    const auto gui = m_dependency ? m_dependency->GetGuiInvoker() : nullptr;
    if (gui)
        gui->Post(std::move(step));
}

// ---- IPListContactComputer (GUI copy) --------------------------------------

boost::signals2::connection PListContactComputer::RegisterContactComputerChangedSlot(
    const ContactComputerChangedSlot& slot)
{
    return m_changed.connect(slot);
}

PListContactComputerID PListContactComputer::GetID() const { return m_gui.GetID(); }
PListMarrockID PListContactComputer::GetMarrockID() const { return m_gui.GetMarrockID(); }
std::uint32_t PListContactComputer::GetOnlineState() const { return m_gui.GetOnlineState(); }
PListOnlineStateDetails PListContactComputer::GetOnlineStateDetails() const { return m_gui.GetOnlineStateDetails(); }
PListContactID PListContactComputer::GetContactID() const { return m_gui.GetContactID(); }

// ---- IPListContactComputerBackend (backend dispatcher) ---------------------

boost::shared_ptr<IPListContactComputer> PListContactComputer::GetContactComputer() { return shared_from_this(); }
const PListContactComputerData& PListContactComputer::GetGuiData() const { return m_gui; }
const PListContactComputerData& PListContactComputer::GetBackendData() const { return m_backend; }

void PListContactComputer::ApplyOnlineStateDetails(const qxhelper::BCommand& command)
{
    // The push carries the whole pair: a value it leaves out is 0, not the
    // one before.
    m_backend.SetOnlineStateDetails(PListOnlineStateDetails(FourBytesOrZero(command, PartnerListWire::ParamValue40),
                                                            FourBytesOrZero(command, PartnerListWire::ParamValue113)));
    ForwardToGUI();
}

void PListContactComputer::ApplyOnlineState(const qxhelper::BCommand& command)
{
    m_backend.SetOnlineState(FourBytesOrZero(command, PartnerListWire::ParamOnlineState));
    ForwardToGUI();
}

void PListContactComputer::Refresh(const PListContactComputerData& data)
{
    // An unchanged reload ends here, so listeners are not told of a change that did not happen.
    if (m_backend == data)
        return;
    m_backend = data;
    // Held by the step, so the computer lives until the step has run.
    const boost::shared_ptr<PListContactComputer> self = shared_from_this();
    PostToGui(
        [self, data]()
        {
            self->m_gui = data;
            self->m_changed(self);
        });
}

bool PListContactComputer::DiffersFrom(const PListContactComputerData& data) const { return m_backend != data; }

bool PListContactComputer::RefreshIfChanged(const PListContactComputerData& data)
{
    if (!DiffersFrom(data))
        return false;
    Refresh(data);
    return true;
}

// Values are captured now because a later push may change m_backend before the step runs. Two
// pushes with states 1 and 2 post two steps, each with its own state.
void PListContactComputer::ForwardToGUI()
{
    const boost::shared_ptr<PListContactComputer> self = shared_from_this();
    const std::uint32_t state = m_backend.GetOnlineState();
    const PListOnlineStateDetails details = m_backend.GetOnlineStateDetails();
    PostToGui(
        [self, state, details]()
        {
            self->m_gui.SetOnlineState(state);
            self->m_gui.SetOnlineStateDetails(details);
            self->m_changed(self);
        });
}

} // namespace Detail
} // namespace qxpartnerlist
