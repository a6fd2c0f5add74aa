#include "partnerlist/elements/PListGroupFromCommand.h"

#include "partnerlist/elements/PListGroup.h"

namespace qxpartnerlist
{
namespace Detail
{

PListGroupFromCommand ReadGroupFromCommand(const qxhelper::BCommand& command)
{
    PListGroupFromCommand result;
    result.data.SetID(PListGroupID(command.GetParamValue<std::uint32_t>(17).second));
    result.data.SetName(command.GetParamString(10).second);
    result.data.SetOwnGroup(command.GetParamValue<std::uint8_t>(80).second != 0);
    result.keyBlob = command.GetParam(89);
    return result;
}

boost::shared_ptr<IPListGroupBackend> CreateGroupFromAddGroupAnswer(
    const qxhelper::BCommand& answer, const boost::shared_ptr<PListGroupDependency>& dependency,
    const qxhelper::ByteArrayTuple& keyBlob)
{
    if (answer.GetCommandType() != 22)
        return nullptr;
    return PListGroup::Create(dependency, ReadGroupFromCommand(answer).data, keyBlob);
}

boost::shared_ptr<IPListGroupBackend> CreateGroupFromCommand(const qxhelper::BCommand& command,
                                                             const boost::shared_ptr<PListGroupDependency>& dependency)
{
    if (command.GetCommandType() != 10 && command.GetCommandType() != 112)
        return nullptr;
    const PListGroupFromCommand group = ReadGroupFromCommand(command);
    return PListGroup::Create(dependency, group.data, group.keyBlob);
}

} // namespace Detail
} // namespace qxpartnerlist
