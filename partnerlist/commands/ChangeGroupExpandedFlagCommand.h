#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/enable_shared_from_this.hpp>

#include "partnerlist/core/IPListCommandSender.h"

namespace qxpartnerlist
{
namespace Detail
{

// Tells the server which groups are now shown expanded and which collapsed:
// type 69 {66 = expanded ids, 67 = collapsed ids}, each id as an integer
// vector element (length 4, then the value); an empty list sends no
// parameter, two empty lists send nothing. Sent when the session is
// interrupted, so nobody waits for an outcome and none is reported.
class ChangeGroupExpandedFlagCommand : public boost::enable_shared_from_this<ChangeGroupExpandedFlagCommand>
{
public:
    ChangeGroupExpandedFlagCommand(const std::shared_ptr<IPListCommandSender>& sender,
                                   const std::vector<std::uint32_t>& expanded,
                                   const std::vector<std::uint32_t>& collapsed);
    virtual ~ChangeGroupExpandedFlagCommand();

    // Sends at once, in the caller.
    void Start();

private:
    const std::shared_ptr<IPListCommandSender> m_sender;
    const std::vector<std::uint32_t> m_expanded;
    const std::vector<std::uint32_t> m_collapsed;
};

} // namespace Detail
} // namespace qxpartnerlist
