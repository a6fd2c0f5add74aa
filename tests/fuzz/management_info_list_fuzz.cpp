// Feeds arbitrary bytes to the reader of management-information lists (the
// provider's answer to a management-information request) and checks it
// against a plain walk of the same bytes: the list is read exactly when every
// length fits and every entry parses as a command, and then each record holds
// the values of its entry's command.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTextConversion.h"
#include "foundation/text/CException.h"
#include "partnerlist/commands/manageddevice/ManagementInfoList.h"
#include "tests/fuzz/LengthPrefixedWalk.h"

using namespace qxhelper;

namespace
{
// The entries as commands, or false when a length does not fit or an entry
// does not parse.
bool Walk(const std::uint8_t* data, std::size_t size, std::vector<BCommand>& entries)
{
    return qxfuzz::WalkLengthPrefixed(data, size,
                                      [&entries](const std::uint8_t* element, std::size_t length)
                                      {
                                          BCommand entry;
                                          if (entry.TryDeserialize(element, length) == 0)
                                              return false;
                                          entries.push_back(entry);
                                          return true;
                                      });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<BCommand> entries;
    const bool readable = Walk(data, size, entries);
    try
    {
        const auto list = qxpartnerlist::Detail::ReadManagementInfoList(CreateByteArrayTupleCopy(data, size));
        if (!readable || list.size() != entries.size())
            std::abort();
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            if (list[i].GetManagementId() != entries[i].GetParamUUID(1).second)
                std::abort();
            for (int n = 2; n <= 10; ++n)
                if (list[i].GetValue(n) != entries[i].GetParamValue<std::uint32_t>(static_cast<std::uint8_t>(n)).second)
                    std::abort();
        }
    }
    catch (const qxstd::CException&)
    {
        if (readable)
            std::abort();
    }
    return 0;
}
