#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/optional.hpp>

#include "foundation/statistics/StatisticsEvent.h"
#include "foundation/text/ByteArrayTuple.h"

namespace google
{
namespace protobuf
{
class MessageLite;
}
} // namespace google

namespace qxstatisticsevents
{
class GenericCoreData;
}

namespace qxhelper
{

// Where finished events go. The configuration tool registers none, so its
// events end at the submission step.
class IStatisticsSink
{
public:
    virtual ~IStatisticsSink() = default;
    virtual void Send(const StatisticsProperties& properties, const ByteArrayTuple& message) = 0;
};

class IStatisticsFilter
{
public:
    virtual ~IStatisticsFilter() = default;
    virtual bool MaySend(const StatisticsEvent& event) = 0;
};

using StatisticsPropertyProvider = std::function<StatisticsProperties()>;

// Held weakly: registering never keeps an object alive.
void RegisterStatisticsSink(const std::weak_ptr<IStatisticsSink>& sink);
void RegisterStatisticsFilter(const std::weak_ptr<IStatisticsFilter>& filter);
void RegisterStatisticsPropertyProvider(const StatisticsPropertyProvider& provider);
// Where the client id of the core data comes from, read each time core data
// is built (0: none known). The settings library registers the reader of
// "ClientIDOfTSUser" (settings/schemas/StatisticsSettings.h).
using StatisticsClientIdSource = std::function<std::int32_t()>;
void RegisterStatisticsClientIdSource(const StatisticsClientIdSource& source);

void SubmitStatisticsEvent(const StatisticsEvent& event, const google::protobuf::MessageLite& message);

qxstatisticsevents::GenericCoreData CreateGenericCoreData();

void SetStatisticsAccountData(boost::optional<std::uint32_t> accountId, boost::optional<std::uint32_t> secondId,
                              boost::optional<std::uint32_t> third);

} // namespace qxhelper
