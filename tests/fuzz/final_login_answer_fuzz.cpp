// Feeds what the account reads of the server's final login answer: any
// bytes that parse as a command are read as one. The result value counts
// only with result code 33, and a company only with its id.
#include <cstdint>
#include <cstdlib>

#include "account/login/account/FinalLoginAnswer.h"
#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTuple.h"

using qxguibackend::Detail::FinalLoginAnswer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qxhelper::BCommand answer;
    if (!answer.TryDeserialize(qxhelper::CreateByteArrayTupleCopy(data, size)))
        return 0;
    const FinalLoginAnswer read = FinalLoginAnswer::Read(answer);
    if (read.resultValue != 0 && answer.GetParamValue<std::uint32_t>(3).second != 33)
        std::abort();
    if (read.companyId == 0 && !answer.HasParam(95) && (!read.companyName.empty() || read.companyRights != 0))
        std::abort();
    return 0;
}
