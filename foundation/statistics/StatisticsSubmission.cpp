/*
 * Passes statistics events to a registered sink and fills the core data that describes the
 * program, system and account. Submission needs a live sink and a live filter that agrees; without
 * them the event is dropped silently. Two process-wide records, each with its own lock, hold the
 * registered callbacks and the account values. Callbacks are copied out under the lock and called
 * after it is released, so they may call back into the registration functions.
 */
#include "foundation/statistics/StatisticsSubmission.h"

#include <mutex>

#include <boost/shared_array.hpp>

#include "QX/Common/GenericCoreData.pb.h"
#include "foundation/system/Locale.h"
#include "foundation/system/OperatingSystemName.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/BuildVersion.h"
#include "foundation/version/Flavour.h"

namespace qxhelper
{
namespace
{

struct Registrations
{
    Mutex lock;
    // Sink and filter belong to whoever registered them; once the owner lets go, lock() yields
    // null and submission stops.
    std::weak_ptr<IStatisticsSink> sink QX_GUARDED_BY(lock);
    std::weak_ptr<IStatisticsFilter> filter QX_GUARDED_BY(lock);
    StatisticsPropertyProvider provider QX_GUARDED_BY(lock);
    StatisticsClientIdSource clientIdSource QX_GUARDED_BY(lock);
};

// Written when an account session starts or ends, read whenever an event is
// built, possibly on another thread: one lock so a reader never sees half a set.
struct AccountData
{
    Mutex lock;
    boost::optional<std::uint32_t> accountId QX_GUARDED_BY(lock);
    boost::optional<std::uint32_t> secondId QX_GUARDED_BY(lock);
    boost::optional<std::uint32_t> third QX_GUARDED_BY(lock);
    std::uint32_t clientId QX_GUARDED_BY(lock) = 0; // the last non-zero value seen
};

Registrations& GetRegistrations()
{
    // Never freed, so threads still running at exit find a valid lock. The account data below
    // follows the same rule.
    static Registrations* registrations = new Registrations();
    return *registrations;
}

AccountData& GetAccountData()
{
    static AccountData* data = new AccountData();
    return *data;
}

// The version cannot change while the program runs, so it is built once and then copied into each
// message. call_once makes concurrent first callers wait until all fields are set, after which
// reading needs no lock.
const qxstatisticsevents::QXVersionType& GetVersionData()
{
    static std::once_flag once;
    static qxstatisticsevents::QXVersionType* version = nullptr;
    std::call_once(once, [] {
        version = new qxstatisticsevents::QXVersionType();
        const qxversion::BuildVersion build = qxversion::GetCurrentBuildVersion();
        version->set_major(static_cast<std::uint32_t>(build.GetMajor()));
        version->set_minor(static_cast<std::uint32_t>(build.GetMinor()));
        version->set_build(static_cast<std::uint64_t>(build.GetPatch()));
        version->set_flavour_code(qxstd::ToUtf8(qxversion::GetFlavourCode()));
    });
    return *version;
}

} // namespace

void RegisterStatisticsSink(const std::weak_ptr<IStatisticsSink>& sink)
{
    Registrations& r = GetRegistrations();
    MutexLock guard(r.lock);
    r.sink = sink;
}

void RegisterStatisticsFilter(const std::weak_ptr<IStatisticsFilter>& filter)
{
    Registrations& r = GetRegistrations();
    MutexLock guard(r.lock);
    r.filter = filter;
}

void RegisterStatisticsPropertyProvider(const StatisticsPropertyProvider& provider)
{
    Registrations& r = GetRegistrations();
    MutexLock guard(r.lock);
    r.provider = provider;
}

void RegisterStatisticsClientIdSource(const StatisticsClientIdSource& source)
{
    Registrations& r = GetRegistrations();
    MutexLock guard(r.lock);
    r.clientIdSource = source;
}

void SubmitStatisticsEvent(const StatisticsEvent& event, const google::protobuf::MessageLite& message)
{
    // These strong references keep sink and filter alive until the function returns, even if their
    // owner releases them or another thread registers replacements meanwhile.
    std::shared_ptr<IStatisticsSink> sink;
    std::shared_ptr<IStatisticsFilter> filter;
    StatisticsPropertyProvider provider;
    {
        Registrations& r = GetRegistrations();
        MutexLock guard(r.lock);
        sink = r.sink.lock();
        filter = r.filter.lock();
        provider = r.provider;
    }
    // The filter is asked before any serialising, so a refused event costs neither a buffer nor a
    // provider call.
    if (!sink || !filter || !filter->MaySend(event))
        return;

    // ByteSizeLong must come first: it also caches the nested sizes that
    // SerializeWithCachedSizesToArray relies on. The message must not change between the two
    // calls.
    const std::size_t size = message.ByteSizeLong();
    // A message with no fields set has size 0; it is still sent, with a null array.
    boost::shared_array<std::uint8_t> bytes(size != 0 ? new std::uint8_t[size] : nullptr);
    if (size != 0)
        message.SerializeWithCachedSizesToArray(bytes.get());

    StatisticsProperties properties = event.GetProperties();
    // The provider is optional, and calling an empty std::function would throw.
    if (provider)
    {
        // The event's own entries win over the provider's.
        for (const auto& entry : provider())
            properties.insert(entry);
    }
    sink->Send(properties, ByteArrayTuple(size, bytes));
}

// Builds a fresh message on each call. Client id and account ids are left unset when unknown, so a
// receiver can tell "unknown" from a value.
qxstatisticsevents::GenericCoreData CreateGenericCoreData()
{
    qxstatisticsevents::GenericCoreData data;

    StatisticsClientIdSource clientIdSource;
    {
        Registrations& r = GetRegistrations();
        MutexLock guard(r.lock);
        clientIdSource = r.clientIdSource;
    }
    // Read outside the lock: the source may take locks of its own.
    const std::int32_t clientId = clientIdSource ? clientIdSource() : 0;

    AccountData& account = GetAccountData();
    {
        MutexLock guard(account.lock);
        // A zero from the source does not erase what is known: if it answers 7 and later 0,
        // messages go on carrying 7.
        if (clientId != 0)
            account.clientId = static_cast<std::uint32_t>(clientId);
        if (account.clientId != 0)
            data.set_client_id(account.clientId);
        // Tests whether the optional is filled, not its value, so an account id of 0 is still
        // sent.
        if (account.accountId)
            data.set_account_id(*account.accountId);
        if (account.secondId)
            data.set_account_secondary_id(*account.secondId);
    }

    *data.mutable_version() = GetVersionData();
    data.set_platform(qxstatisticsevents::PLATFORM_KIND_LINUX);
    data.set_os_name(qxstd::ToUtf8(GetOperatingSystemName()));
    data.set_language(qxstd::ToUtf8(GetLanguageFromLocale()));

    qxstatisticsevents::OEMCoreData* oem = data.mutable_oem_data();
    oem->set_application_name(GetApplicationNameUtf8());
    // The values from here on are fixed texts and flags, independent of the build version set
    // above.
    oem->set_product_version("2.1.75");
    oem->set_oem_text3("Unknown");
    oem->set_oem_text4("Unknown");
    oem->set_oem_text6("Unknown");
    oem->set_oem_text7("Unknown");
    oem->set_oem_flag13(true);
    return data;
}

// Replaces the whole set under one lock. An empty optional clears the earlier value, so ending a
// session means passing empty ones; the remembered client id stays.
void SetStatisticsAccountData(boost::optional<std::uint32_t> accountId, boost::optional<std::uint32_t> secondId,
                              boost::optional<std::uint32_t> third)
{
    AccountData& account = GetAccountData();
    MutexLock guard(account.lock);
    account.accountId = accountId;
    account.secondId = secondId;
    account.third = third;
}

} // namespace qxhelper
