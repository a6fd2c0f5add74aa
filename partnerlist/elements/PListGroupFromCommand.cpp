/*
 * Builds a group from one server command. Both creators check the command type, take the record
 * from the same reader and hand it to PListGroup::Create; they differ in where the key blob comes
 * from.
 */
#include "partnerlist/elements/PListGroupFromCommand.h"

#include "partnerlist/core/PartnerListWire.h"
#include "partnerlist/elements/PListGroup.h"

namespace qxpartnerlist
{
namespace Detail
{

PListGroupFromCommand ReadGroupFromCommand(const qxhelper::BCommand& command)
{
    PListGroupFromCommand result;
    // Just the second half of each returned pair is used, so a command without a usable id still
    // yields a record, with id 0.
    result.data.SetID(PListGroupID(command.GetParamValue<std::uint32_t>(PartnerListWire::ParamGroupId).second));
    result.data.SetName(command.GetParamString(PartnerListWire::ParamGroupName).second);
    result.data.SetOwnGroup(command.GetParamValue<std::uint8_t>(PartnerListWire::ParamOwnGroup).second != 0);
    result.keyBlob = command.GetParam(PartnerListWire::ParamGroupKeyBlob);
    return result;
}

boost::shared_ptr<IPListGroupBackend> CreateGroupFromAddGroupAnswer(
    const qxhelper::BCommand& answer, const boost::shared_ptr<PListGroupDependency>& dependency,
    const qxhelper::ByteArrayTuple& keyBlob)
{
    if (answer.GetCommandType() != PartnerListWire::TypeAddGroupAnswer)
        return nullptr;
    // The key blob read from the answer is dropped here; the caller's keyBlob is the one handed
    // on.
    return PListGroup::Create(dependency, ReadGroupFromCommand(answer).data, keyBlob);
}

boost::shared_ptr<IPListGroupBackend> CreateGroupFromCommand(const qxhelper::BCommand& command,
                                                             const boost::shared_ptr<PListGroupDependency>& dependency)
{
    // An add-group answer ends here too, with an empty pointer.
    if (command.GetCommandType() != PartnerListWire::TypeAddGroup &&
        command.GetCommandType() != PartnerListWire::TypeGroupAddedPush)
        return nullptr;
    const PListGroupFromCommand group = ReadGroupFromCommand(command);
    return PListGroup::Create(dependency, group.data, group.keyBlob);
}

} // namespace Detail
} // namespace qxpartnerlist
