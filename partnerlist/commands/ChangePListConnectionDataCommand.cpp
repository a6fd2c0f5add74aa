/*
 * Sends the difference between two sets of connection settings for one computer, contact or group.
 * Send picks the command type and id parameter from the kind, AddChangedValues appends what
 * differs, and SendAndReport passes the request on. The comparison uses the current data given to
 * the constructor, so that data must match what the server holds, or a needed value may be left
 * out.
 */
#include "partnerlist/commands/ChangePListConnectionDataCommand.h"
#include "partnerlist/commands/BuddyChangeWire.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using namespace BuddyChangeWire;
constexpr std::int32_t kUnknownKind = 3;

void AddIfChanged(qxhelper::BCommand& command, std::uint8_t id, std::uint32_t newValue, std::uint32_t currentValue)
{
    // Zero is a value like any other: going from 4 to 0 sends 0, while 4 to 4 adds no parameter.
    if (newValue != currentValue)
        command.AddParamValue(id, newValue);
}
} // namespace

ChangePListConnectionDataCommand::ChangePListConnectionDataCommand(
    std::int32_t kind, std::uint32_t id, const PListConnectionData& newData, const PListConnectionData& currentData,
    const boost::shared_ptr<Dependency::PListDependency>& dependency, const boost::shared_ptr<Completion>& completion)
    : SessionChangeCommand("ChangePListConnectionDataCommand", dependency, completion), m_kind(kind), m_id(id),
      m_newData(newData), m_currentData(currentData)
{
}

void ChangePListConnectionDataCommand::Send()
{
    qxhelper::BCommand command;
    // These kinds are numbered differently from those of AddBuddyCommand, where a computer is 0
    // and a contact 6; either of those would end in the error branch here.
    if (m_kind == KindGroup)
    {
        command.SetCommandType(kChangeGroup);
        command.AddParamValue(kParamGroupId, m_id);
    }
    else if (m_kind == KindComputer || m_kind == KindContact)
    {
        command.SetCommandType(kChangeBuddy);
        command.AddParamValue(kParamBuddyId, m_id);
    }
    else
    {
        // The error goes straight to the operation because no request exists to report it; the
        // return keeps a command without a type from being sent.
        m_operation->OnError(qxguibackend::ErrorCode(kUnknownKind, qxguibackend::ErrorCode::CategoryBackend));
        return;
    }
    AddChangedValues(command);

    SendAndReport(command);
}

void ChangePListConnectionDataCommand::AddChangedValues(qxhelper::BCommand& command) const
{
    const PListConnectionData& next = m_newData;
    const PListConnectionData& now = m_currentData;
    AddIfChanged(command, PartnerListWire::ParamValue57, next.GetValue57(), now.GetValue57());
    // One differing half sends both: from (5, 9) to (5, 10), 68 carries 5 and 69 carries 10.
    if (next.GetValues68And69() != now.GetValues68And69())
    {
        command.AddParamValue(PartnerListWire::ParamValue68, next.GetValues68And69().GetFirst());
        command.AddParamValue(PartnerListWire::ParamValue69, next.GetValues68And69().GetSecond());
    }
    AddIfChanged(command, PartnerListWire::ParamValue58, next.GetValue58(), now.GetValue58());
    AddIfChanged(command, PartnerListWire::ParamValue59, next.GetValue59(), now.GetValue59());
    AddIfChanged(command, PartnerListWire::ParamValue60, next.GetValue60(), now.GetValue60());
    AddIfChanged(command, PartnerListWire::ParamValue61, next.GetValue61(), now.GetValue61());
    AddIfChanged(command, PartnerListWire::ParamValue62, next.GetValue62(), now.GetValue62());
    AddIfChanged(command, PartnerListWire::ParamValue70, next.GetValue70(), now.GetValue70());
    AddIfChanged(command, PartnerListWire::ParamValue63, next.GetValue63(), now.GetValue63());
    AddIfChanged(command, PartnerListWire::ParamValue64, next.GetValue64(), now.GetValue64());
}

} // namespace Detail
} // namespace qxpartnerlist
