// Feeds the buddy-list reader: the server's partner list, split over two
// command parameters. The first byte picks where the rest is split between
// parameters 15 and 94; whatever the split, the command's reading must agree
// with reading the joined bytes: the same records or the same failure text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/commands/BCommand.h"
#include "foundation/text/CException.h"
#include "partnerlist/core/BuddyListParser.h"

using namespace qxpartnerlistparser;

namespace
{
// The records, or the failure text in place of them.
struct Outcome
{
    ParseListResult result;
    std::string failure;
};

template <typename Read>
Outcome Run(Read read)
{
    Outcome outcome;
    try
    {
        outcome.result = read();
    }
    catch (const qxstd::CException& e)
    {
        outcome.failure = e.what();
        if (outcome.failure.empty())
            std::abort();
    }
    return outcome;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t* list = data + 1;
    const std::size_t length = size - 1;
    const std::size_t split = length == 0 ? 0 : data[0] % (length + 1);

    const Outcome joined = Run([&] { return ParseBuddyList(list, length); });
    qxhelper::BCommand command(8);
    command.AddParam(15, list, split);
    command.AddParam(94, list + split, length - split);
    const Outcome fromCommand = Run([&] { return ParseBuddyListCommand(command); });
    if (joined.failure != fromCommand.failure || joined.result != fromCommand.result)
        std::abort();
    // The reader never invents online states.
    if (!joined.result.onlineStates.empty())
        std::abort();
    return 0;
}
