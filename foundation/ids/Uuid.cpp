/*
 * Makes random UUIDs and turns them into text. GenerateRandomUuid pays for a new generator at each
 * call, while GenerateTrackingUuid keeps one per thread and replaces it by count, so it needs no
 * lock. The functions in Detail read and set that same per-thread state and tell nothing about
 * other threads.
 */
#include "foundation/ids/Uuid.h"

#include <memory>

#include <boost/uuid/random_generator.hpp>

#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace
{
constexpr std::uint32_t TrackingGeneratorLifetime = 1000000;

struct TrackingGenerator
{
    std::unique_ptr<boost::uuids::random_generator> generator;
    std::uint32_t count = 0;
    std::uint64_t opened = 0;

    void Open()
    {
        generator.reset(); // close the old descriptor before opening a new one
        generator = std::make_unique<boost::uuids::random_generator>();
        ++opened;
    }
};

TrackingGenerator& ThreadGenerator()
{
    thread_local TrackingGenerator state;
    return state;
}
} // namespace

boost::uuids::uuid GenerateRandomUuid()
{
    boost::uuids::random_generator generator;
    return generator();
}

boost::uuids::uuid GenerateTrackingUuid()
{
    TrackingGenerator& state = ThreadGenerator();
    // Empty on the thread's first call, and again after an Open that threw, so the next call tries
    // once more.
    if (!state.generator)
        state.Open();
    // Calls 1 to 1000000 use the first generator; call 1000001 exceeds the limit and opens the
    // next one before drawing.
    if (++state.count > TrackingGeneratorLifetime)
    {
        state.count = 0;
        state.Open();
    }
    return (*state.generator)();
}

std::string UuidToUtf8String(const boost::uuids::uuid& uuid, std::int32_t format)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(38);
    const bool hyphens = format != 1;
    if (format == 0)
        text.push_back('{');
    for (std::size_t i = 0; i < uuid.size(); ++i)
    {
        text.push_back(digits[uuid.data[i] >> 4]);
        text.push_back(digits[uuid.data[i] & 0x0F]);
        // Hyphens follow bytes 4, 6, 8 and 10, which gives groups of 8-4-4-4-12 digits.
        if (hyphens && (i == 3 || i == 5 || i == 7 || i == 9))
            text.push_back('-');
    }
    if (format == 0)
        text.push_back('}');
    return text;
}

std::wstring UuidToString(const boost::uuids::uuid& uuid, std::int32_t format)
{
    return qxstd::FromUtf8(UuidToUtf8String(uuid, format));
}

namespace Detail
{
std::uint64_t GetTrackingGeneratorOpenCount()
{
    return ThreadGenerator().opened;
}

std::uint32_t GetTrackingUuidCount()
{
    return ThreadGenerator().count;
}

void SetTrackingUuidCount(std::uint32_t count)
{
    ThreadGenerator().count = count;
}
} // namespace Detail

} // namespace qxhelper
