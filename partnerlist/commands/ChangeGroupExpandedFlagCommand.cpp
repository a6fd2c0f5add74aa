/*
 * Packs two lists of group ids into one session command and sends it in the caller, without
 * listening for the result. The constructor copies both lists, so Start does not depend on the
 * caller's vectors.
 */
#include "partnerlist/commands/ChangeGroupExpandedFlagCommand.h"

#include "foundation/commands/BCommand.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

// The ids are unsigned; the vector form carries the same four bytes.
std::vector<std::int32_t> AsIntegers(const std::vector<std::uint32_t>& ids)
{
    std::vector<std::int32_t> values;
    values.reserve(ids.size());
    // The cast keeps all 32 bits: id 4294967295 becomes -1, which has the same four bytes.
    for (const std::uint32_t id : ids)
        values.push_back(static_cast<std::int32_t>(id));
    return values;
}
} // namespace

ChangeGroupExpandedFlagCommand::ChangeGroupExpandedFlagCommand(const std::shared_ptr<IPListCommandSender>& sender,
                                                               const std::vector<std::uint32_t>& expanded,
                                                               const std::vector<std::uint32_t>& collapsed)
    : m_sender(sender), m_expanded(expanded), m_collapsed(collapsed)
{
}

ChangeGroupExpandedFlagCommand::~ChangeGroupExpandedFlagCommand() = default;

void ChangeGroupExpandedFlagCommand::Start()
{
    // One non-empty list is enough to go on; the other is then added empty.
    if ((m_expanded.empty() && m_collapsed.empty()) || !m_sender)
        return;
    qxhelper::BCommand command(PartnerListWire::TypeGroupExpandedFlags);
    command.AddParamVectorOfInteger(PartnerListWire::ParamExpanded, AsIntegers(m_expanded));
    command.AddParamVectorOfInteger(PartnerListWire::ParamCollapsed, AsIntegers(m_collapsed));
    // The continuations capture nothing, so this object need not outlive Start while the request
    // is out.
    m_sender->SendSessionBuddyCommand(
        command, [](const qxhelper::BCommandPtr&, const std::wstring&) {},
        [](const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode&) {}, [](std::uint8_t) {});
}

} // namespace Detail
} // namespace qxpartnerlist
