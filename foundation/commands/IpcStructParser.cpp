#include "foundation/commands/IpcStructParser.h"

#include <algorithm>
#include <vector>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/system/HexDump.h"

namespace qxhelper
{
namespace
{
std::uint32_t BodyLength(const std::uint8_t* header)
{
    return std::uint32_t(header[4]) | (std::uint32_t(header[5]) << 8) | (std::uint32_t(header[6]) << 16) |
           (std::uint32_t(header[7]) << 24);
}

std::wstring DumpAvailable(IStreamData& buffer)
{
    std::vector<std::uint8_t> bytes(std::min(buffer.GetSize(), IpcStructParser::MaxDumpedBytes));
    if (!bytes.empty() && !buffer.Peek(bytes.data(), bytes.size()))
        bytes.clear();
    std::wstring dump = HexDump(bytes.data(), bytes.size());
    if (bytes.size() < buffer.GetSize())
        dump += L"(" + std::to_wstring(buffer.GetSize() - bytes.size()) + L" more bytes not shown)\n";
    return dump;
}

std::wstring DumpBody(const std::vector<std::uint8_t>& bytes)
{
    const std::size_t shown = std::min(bytes.size(), IpcStructParser::MaxDumpedBytes);
    std::wstring dump = HexDump(bytes.data(), shown);
    if (shown < bytes.size())
        dump += L"(" + std::to_wstring(bytes.size() - shown) + L" more bytes not shown)\n";
    return dump;
}
} // namespace

IpcStructParser::IpcStructParser(std::uint32_t maxBodySize) : m_maxBodySize(std::min(maxBodySize, MaxBodySize))
{
    m_header[0] = HeaderSize;
}

IpcStructParser::~IpcStructParser() = default;

std::int32_t IpcStructParser::ParseIpcStruct(IStreamData& buffer)
{
    for (;;)
    {
        switch (m_state)
        {
        case ExpectHeaderSize:
        {
            std::uint8_t size[2];
            if (buffer.GetSize() < 2 || !buffer.Peek(size, 2))
                return NeedMoreData;
            m_headerSize = static_cast<std::uint16_t>(size[0] | (size[1] << 8));
            if (m_headerSize != HeaderSize)
            {
                LogMessage((boost::wformat(L"IpcStructParser::ParseIpcStruct() Received wrong data size=%1%, "
                                           L"expected %2%. Dump:\r\n") %
                            m_headerSize % HeaderSize)
                                   .str() +
                               DumpAvailable(buffer),
                           LogLevelCritical);
                return Malformed;
            }
            m_state = ExpectHeader;
            break;
        }
        case ExpectHeader:
        {
            if (buffer.GetSize() < m_headerSize)
                return NeedMoreData;
            std::fill(std::begin(m_header), std::end(m_header), 0);
            m_header[0] = HeaderSize;
            const std::size_t taken = std::min<std::size_t>(m_headerSize, HeaderSize);
            if (!buffer.Read(m_header, taken))
                return NeedMoreData;
            if (m_headerSize > taken)
                buffer.Skip(m_headerSize - taken);
            const std::uint32_t body = BodyLength(m_header);
            if (body > m_maxBodySize)
            {
                LogMessage((boost::wformat(L"IpcStructParser::ParseIpcStruct() Body length %1% exceeds the limit "
                                           L"of %2%") %
                            body % m_maxBodySize)
                               .str(),
                           LogLevelCritical);
                m_state = ExpectHeaderSize;
                return Malformed;
            }
            m_state = ExpectBody;
            break;
        }
        case ExpectBody:
        default:
        {
            const std::uint32_t body = BodyLength(m_header);
            if (buffer.GetSize() < body)
                return NeedMoreData;
            std::vector<std::uint8_t> bytes(body);
            if (body != 0 && !buffer.Read(bytes.data(), body))
                return NeedMoreData;
            m_state = ExpectHeaderSize;
            auto command = std::make_unique<BCommand>();
            const std::uint32_t consumed = command->TryDeserialize(bytes.data(), bytes.size());
            // A body that does not parse, or leaves bytes behind that are not
            // zero, is refused whole: no partly filled command is handed on.
            const bool trailingZero = consumed != 0 && std::all_of(bytes.begin() + consumed, bytes.end(),
                                                                   [](std::uint8_t b) { return b == 0; });
            if (!trailingZero)
            {
                LogMessage((boost::wformat(L"IpcStructParser::ParseIpcStruct() Malformed command in a body of %1% "
                                           L"bytes. Dump:\r\n") %
                            body)
                                   .str() +
                               DumpBody(bytes),
                           LogLevelCritical);
                m_pending.reset();
                return Malformed;
            }
            m_pending = std::move(command);
            return CommandReady;
        }
        }
    }
}

BCommandPtr IpcStructParser::TakeCommand()
{
    return BCommandPtr(m_pending.release());
}

} // namespace qxhelper
