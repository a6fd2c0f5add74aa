/*
 * Two stateless checks on process-type bit masks, one for the sender of a request and one for the
 * target of its answer; both pass silently, log an error on refusal, and leave the dropping itself
 * to the caller.
 */
#include "ipc/service/AnnouncedPeers.h"

#include <boost/format.hpp>

#include "foundation/logging/Log.h"

namespace qxshared
{

bool IsFromAnnouncedPeer(const qxhelper::BCommand& command, std::uint32_t announced, std::uint32_t ownType,
                         const wchar_t* where)
{
    const auto sender = command.GetParamValue<std::uint32_t>(qxhelper::BCmdParamIpcLinkStamp);
    const std::uint32_t type = sender.second;
    // One process type, not ours (a command this process sent itself never
    // crossed the link), and one the service told us runs.
    const bool single = type != 0 && (type & (type - 1)) == 0;
    // The single-type test clears the lowest set bit: 4 & 3 gives 0, so 4 passes, while 6 & 5
    // leaves 4 and is refused.
    if (sender.first != 0 && single && type != ownType && (announced & type) == type)
        return true;
    qxhelper::LogFormat(boost::wformat(L"%1%: dropped a request of %2% from process type %3%, which is not an "
                                       L"announced peer") %
                            where % command.GetClassAndTypeText() % type,
                        qxhelper::LogLevelError);
    return false;
}

bool IsAnnouncedDestination(std::uint32_t destination, std::uint32_t announced, std::uint32_t ownType,
                            const wchar_t* where)
{
    // One unannounced bit refuses the whole mask: with 10 announced, destination 6 leaves only 2
    // and fails.
    if (destination != 0 && (destination & ownType) == 0 && (announced & destination) == destination)
        return true;
    qxhelper::LogFormat(boost::wformat(L"%1%: dropped a request whose answer would go to process types %2%, which "
                                       L"are not all announced peers") %
                            where % destination,
                        qxhelper::LogLevelError);
    return false;
}

} // namespace qxshared
