#include "certtool/CertificateTool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/program_options.hpp>

#include "certtool/CertificateManagement.h"
#include "certtool/ClientCertificates.h"
#include "certtool/JobFile.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PrintableText.h"
#include "certtool/Sentence.h"
#include "certtool/StoreOperations.h"
#include "certtool/ValidityWindow.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/version/BuildVersion.h"

namespace qxcertificate
{
namespace po = boost::program_options;

namespace
{

const std::string kHelp = "help";
const std::string kHelpShort = "h";
const std::string kOutPath = "outPath";
const std::string kCertRequest = "certRequest";
const std::string kCommonName = "commonName";
const std::string kCertificate = "certificate";
const std::string kCertificatePrivKey = "certificatePrivKey";
const std::string kGetCertificateCN = "getCertificateCN";
const std::string kStart = "start";
const std::string kEnd = "end";
const std::string kDebug = "debug";

// How a store task treats the CA in the store.
enum class Signer
{
    StoredCa,       // signs with it as it is: the window must fit under it
    RenewedCa,      // renews it over the window, with the certificates under it
    RenewedCaAlone, // renews it alone: the store's certificates must end within it
};

// The store tasks, each run by its option alone (with --start and --end).
// Their order is the order in which two given at once are named.
const struct StoreTaskRow
{
    std::string option;
    const char* help;
    StoreTask run;
    Signer signer;
} kStoreTasks[] = {
    {"renewBroker", "renew the broker certificate", RenewBrokerCertificate, Signer::StoredCa},
    {"renewCa", "renew the certificate authority", RenewCertificateAuthority, Signer::RenewedCaAlone},
    {"renewAllCertificates", "renew all store certificates", RenewAllCertificates, Signer::RenewedCa},
    {"createAllCertificates", "create all store certificates", CreateAllCertificates, Signer::StoredCa},
};

po::options_description MakeOptions()
{
    po::options_description options;
    options.add_options()
        ((kHelp + "," + kHelpShort).c_str(), "print the usage text")
        (kOutPath.c_str(), po::value<std::string>(), "folder for a new client certificate")
        (kCertRequest.c_str(), po::value<std::string>(), "PEM certificate signing request")
        (kCommonName.c_str(), po::value<std::string>(), "common name of the new certificate")
        (kCertificate.c_str(), po::value<std::string>(), "PEM certificate to re-issue")
        (kCertificatePrivKey.c_str(), po::value<std::string>(), "PEM key of that certificate")
        (kStart.c_str(), po::value<std::string>(), "start of validity")
        (kEnd.c_str(), po::value<std::string>(), "end of validity")
        (kDebug.c_str(), po::value<std::string>(), "job file to process")
        (kGetCertificateCN.c_str(), po::value<std::string>(), "certificate whose CN is printed");
    for (const auto& task : kStoreTasks)
        options.add_options()(task.option.c_str(), task.help);
    return options;
}

boost::optional<std::string> Text(const po::variables_map& map, const std::string& name)
{
    if (!map.count(name))
        return boost::none;
    return map[name].as<std::string>();
}

std::string TextOrEmpty(const po::variables_map& map, const std::string& name)
{
    return Text(map, name).value_or(std::string());
}

int Outcome(bool succeeded)
{
    return succeeded ? ExitSuccess : ExitOperationFailed;
}

// The management object over the locked and repaired store, with the
// processing that it and the task share; empty after saying why the store
// cannot be used now.
std::shared_ptr<CertificateManagement> MakeManagement(const std::shared_ptr<ICertificateProcessing>& processing)
{
    auto management = std::make_shared<CertificateManagement>(processing);
    if (!management->OpenStore())
        return nullptr;
    return management;
}

// A lone bound is ignored: the window then runs from now for ten years. Said
// out loud, since a caller who gave only an end date expects to get it.
void WarnOfLoneBound(const po::variables_map& map)
{
    const bool start = map.count(kStart) != 0;
    const bool end = map.count(kEnd) != 0;
    if (start == end)
        return;
    std::cerr << "keysmith: --" << (start ? kStart : kEnd) << " without --" << (start ? kEnd : kStart)
              << " is ignored; the certificates are valid from now for ten years" << std::endl;
}

void PrintValidityProblem(const std::string& reason)
{
    std::cerr << "Definition of the start and end time causes and problem" << std::endl
              << Detail::Sentence(reason) << std::endl;
}

// The window, when the CA in the store can sign under it (shortened to the
// CA's end, which is said, when it was not given); else says why not.
bool FitUnderStoredCa(const po::variables_map& map, const std::shared_ptr<ICertificate>& ca, ValidityWindow& window)
{
    // A CA that is missing or out of its validity is the task's to report.
    if (!ca || !ca->IsValid())
        return true;
    std::string error;
    const bool given = map.count(kStart) && map.count(kEnd);
    switch (FitUnderCa(window, given, ca->GetNotBefore(), ca->GetNotAfter(), error))
    {
    case CaBound::Within:
        return true;
    case CaBound::Shortened:
        std::cerr << "keysmith: " << error << std::endl;
        return true;
    case CaBound::PastCaEnd:
    case CaBound::BeforeCaStart:
        PrintValidityProblem(error);
        return false;
    }
    return true;
}

int RunStoreTask(const po::variables_map& map, const StoreTaskRow& task)
{
    WarnOfLoneBound(map);
    ValidityWindow window;
    std::string error;
    if (!ChooseValidityWindow(Text(map, kStart), Text(map, kEnd), window, error))
    {
        PrintValidityProblem(error);
        return ExitBadValidity;
    }
    const auto processing = std::make_shared<OpenSslCertificateProcessing>();
    const auto management = MakeManagement(processing);
    if (!management)
        return ExitOperationFailed;
    // No certificate outlives its CA: a renewed CA must not end before what
    // it signed, the store's certificates too when the run does not renew
    // them. (Without a CA there is nothing to renew: the task says so.)
    if (task.signer != Signer::StoredCa && management->LoadCA())
    {
        const Status holds = RenewedCaHolds(management, window.end, task.signer == Signer::RenewedCaAlone);
        if (!holds && holds.Number() == ExitBadValidity)
            PrintValidityProblem(holds.Text());
        else if (!holds)
            std::cerr << Detail::Sentence(holds.Text()) << " - abort" << std::endl;
        if (!holds)
            return holds.Number();
    }
    if (task.signer == Signer::StoredCa && !FitUnderStoredCa(map, management->LoadCA(), window))
        return ExitBadValidity;
    return Outcome(task.run(management, *processing, window));
}

int JobExit(JobFileOutcome outcome)
{
    switch (outcome)
    {
    case JobFileOutcome::Done:
        return ExitSuccess;
    case JobFileOutcome::OutsideCa:
        return ExitBadValidity;
    case JobFileOutcome::Failed:
        break;
    }
    return ExitOperationFailed;
}

int OptionError(const std::string& text)
{
    std::cerr << "keysmith: " << text << "; try keysmith --help" << std::endl;
    return ExitUsage;
}

// One run does one task: two given at once are an option error, not one of
// them done without a word. The client certificate task is --outPath with
// either of its two pairs. Empty when there is at most one task; otherwise
// the error's text.
std::string TaskConflict(const po::variables_map& map)
{
    std::vector<std::string> tasks;
    for (const std::string* name : {&kDebug, &kGetCertificateCN})
        if (map.count(*name))
            tasks.push_back("--" + *name);
    for (const auto& task : kStoreTasks)
        if (map.count(task.option))
            tasks.push_back("--" + task.option);
    const bool request = map.count(kCertRequest) || map.count(kCommonName);
    const bool reissue = map.count(kCertificate) || map.count(kCertificatePrivKey);
    if (map.count(kOutPath))
    {
        if (request && reissue)
        {
            tasks.push_back("--certRequest");
            tasks.push_back("--certificate");
        }
        else
            tasks.push_back("--outPath");
    }
    if (tasks.size() < 2)
        return {};
    return tasks[0] + " and " + tasks[1] + " are two tasks; a run does one";
}

// The first option given that the run's task does not use: the text of the
// option error, or empty. A run without a task is left to say what it lacks.
std::string UnusedOption(const po::variables_map& map)
{
    std::string task;
    std::vector<std::string> uses;
    if (map.count(kDebug))
        uses = {kDebug};
    else if (map.count(kGetCertificateCN))
        uses = {kGetCertificateCN};
    for (const auto& row : kStoreTasks)
        if (uses.empty() && map.count(row.option))
            uses = {row.option, kStart, kEnd};
    if (uses.empty() && map.count(kOutPath))
        uses = {kOutPath, kCertRequest, kCommonName, kCertificate, kCertificatePrivKey};
    if (uses.empty())
        return {};
    for (const auto& given : map)
    {
        if (std::find(uses.begin(), uses.end(), given.first) != uses.end())
            continue;
        const bool window = given.first == kStart || given.first == kEnd;
        return "--" + given.first + " is not used by --" + uses.front() +
               (window ? "; --start and --end give the validity of the store tasks only" : "");
    }
    return {};
}

// The option of a pair that is missing its partner, or of an --outPath
// without either pair: the text of the option error; empty when the client
// certificate task is whole.
std::string HalfGivenTask(const po::variables_map& map)
{
    const struct
    {
        const std::string& given;
        const std::string& needs;
    } pairs[] = {{kCertRequest, kCommonName}, {kCommonName, kCertRequest}, {kCertificate, kCertificatePrivKey},
                 {kCertificatePrivKey, kCertificate}};
    for (const auto& pair : pairs)
        if (map.count(pair.given) && !map.count(pair.needs))
            return "--" + pair.given + " needs --" + pair.needs;
    if (!map.count(kCertRequest) && !map.count(kCertificate))
        return "--outPath needs --certRequest with --commonName, or --certificate with --certificatePrivKey";
    return {};
}

int RunJobFile(const po::variables_map& map)
{
    const auto processing = std::make_shared<OpenSslCertificateProcessing>();
    const auto management = MakeManagement(processing);
    if (!management)
        return ExitOperationFailed;
    return JobExit(ProcessJobFile(management, *processing, TextOrEmpty(map, kDebug)));
}

int PrintCommonName(const po::variables_map& map)
{
    // The certificate read may be one of the store's: a pair that a killed
    // run left torn is put right first, as every run does.
    const auto processing = std::make_shared<OpenSslCertificateProcessing>();
    CertificateManagement store(processing);
    if (!store.OpenStore(true))
        return ExitOperationFailed;
    const auto name = GetCertificateCommonName(processing, TextOrEmpty(map, kGetCertificateCN));
    if (name.empty())
    {
        std::cerr << "Error getting common name" << std::endl;
        return ExitUsage;
    }
    std::cout << "commonName: " << PrintableText(name) << std::endl;
    return ExitSuccess;
}

// The option error of a client certificate task that is not whole, as its
// exit status; ExitSuccess when it is.
int ClientTaskError(const po::variables_map& map)
{
    const char* const noOutPath = "No outPath was defined. Please provide a folder where you have rights to write";
    if (!map.count(kOutPath) || TextOrEmpty(map, kOutPath).empty())
    {
        std::cerr << noOutPath << std::endl;
        return map.count(kOutPath) ? ExitEmptyOutPath : ExitUsage;
    }
    // A value given but empty is a mistake of the caller (an unset shell
    // variable, say), not a request for the usage text.
    const struct
    {
        const std::string& option;
        const char* message;
    } mustNotBeEmpty[] = {
        {kCertRequest, "certRequestPath can't be empty  - abort"},
        {kCommonName, "commonName can't be empty  - abort"},
        {kCertificate, "certificate can't be empty  - abort"},
        {kCertificatePrivKey, "certificatePrivKey can't be empty  - abort"},
    };
    for (const auto& check : mustNotBeEmpty)
    {
        if (map.count(check.option) && TextOrEmpty(map, check.option).empty())
        {
            std::cerr << check.message << std::endl;
            return ExitUsage;
        }
    }
    const std::string halfGiven = HalfGivenTask(map);
    return halfGiven.empty() ? ExitSuccess : OptionError(halfGiven);
}

// --outPath with a request and its common name, or with a certificate and
// its key.
int RunClientTask(const po::variables_map& map)
{
    const int error = ClientTaskError(map);
    if (error != ExitSuccess)
        return error;
    const std::string outPath = TextOrEmpty(map, kOutPath);
    const bool fromRequest = map.count(kCertRequest) != 0;
    const std::string first = TextOrEmpty(map, fromRequest ? kCertRequest : kCertificate);
    const std::string second = TextOrEmpty(map, fromRequest ? kCommonName : kCertificatePrivKey);
    if (fromRequest)
        std::cout << "Create a certificate out of a certificate request: \n"
                  << PrintableText(first) << "\n"
                  << "commonName: \n"
                  << PrintableText(second) << "\n"
                  << std::flush;
    else
        std::cout << "create a certificate with out a certificate : \n"
                  << PrintableText(first) << "\n"
                  << "and priv key: \n"
                  << PrintableText(second) << "\n"
                  << std::flush;
    const auto processing = std::make_shared<OpenSslCertificateProcessing>();
    const auto management = MakeManagement(processing);
    if (!management)
        return ExitOperationFailed;
    return Outcome(fromRequest ? CreateCertificateFromRequest(management, *processing, outPath, first, second)
                               : CreateCertificateFromCertificate(management, *processing, outPath, first, second));
}

int Dispatch(const po::variables_map& map)
{
    if (map.count(kHelp))
    {
        PrintUsage(std::cout);
        return ExitSuccess;
    }
    std::chrono::milliseconds wait{};
    std::string error;
    if (!CertificateManagement::ReadLockWait(wait, error))
        return OptionError(error);
    const std::string conflict = TaskConflict(map);
    if (!conflict.empty())
        return OptionError(conflict);
    const std::string unused = UnusedOption(map);
    if (!unused.empty())
        return OptionError(unused);
    if (map.count(kDebug))
        return RunJobFile(map);
    if (map.count(kGetCertificateCN))
        return PrintCommonName(map);
    for (const auto& task : kStoreTasks)
        if (map.count(task.option))
            return RunStoreTask(map, task);
    return RunClientTask(map);
}

} // namespace

void PrintUsage(std::ostream& out)
{
    out << "usage of this tool:"
        << "\n"
        << " [ --outPath <PathToWriteable folder> [ [--certRequest <PathToTheCertificateRequest> "
           "--commonName <alreadyProvisionedClientId>] | [--certificate "
           "<PathToAPemEncodedCertificate> --certificatePrivKey <PathToAPemEncodedKeyFile> ] ] \n"
        << " | [ --renewCa [--start \"YYYY-mm-DD HH-MM-SS.MSS\" --end \"YYYY-mm-DD "
           "HH-MM-SS.MSS\"]]\n"
        << " | [ --renewBroker [--start \"YYYY-mm-DD HH-MM-SS.MSS\" --end \"YYYY-mm-DD "
           "HH-MM-SS.MSS\"]]\n"
        << " | [ --renewAllCertificates [--start \"YYYY-mm-DD HH-MM-SS.MSS\" --end \"YYYY-mm-DD "
           "HH-MM-SS.MSS\"]]\n"
        << " | [ --createAllCertificates [--start \"YYYY-mm-DD HH-MM-SS.MSS\" --end \"YYYY-mm-DD "
           "HH-MM-SS.MSS\"]]\n"
        << " | [ --getCertificateCN <PathToTheCertificate>]\n"
        << " | [ --debug <PathToAJsonJobFile>]\n"
        << " | [ --help | -h ]\n"
        << "\n"
        << "outPath will create new certificates for client certificates. This can be used "
           "either with a certificate request or with the old certificate and the old key. They are "
           "valid from now for one year.\n"
        << "renewCa will renew the certificate of the Certificate Authority with its existing key "
           "and will write it in the quorix folder. Root rights are needed for this.\n"
        << "renewAllCertificates will renew all certificates [Ca, CmiClient and Broker] with the "
           "given start and end time.\n"
        << "createAllCertificates will create all certificates [Ca, CmiClient and Broker] with "
           "new keys with the given start and end time\n"
        << "getCertificateCN will print the certificate CN on the standard out\n"
        << "debug will renew the certificates that a JSON job file lists, each with its existing "
           "key and the validity the job gives\n"
        << "help will print this text\n"
        << "Note: The start and end time are optional and do not need to be specified. The "
           "following dates will be used as default dates:\n"
        << "start time is: the current time (UTC)\n"
        << "end time is: ten years after the start\n"
        << "The start and end time are only used together; the end time must lie in the "
           "future, and the start time at most five minutes ahead.\n"
        << std::flush;
}

int RunCertificateTool(int argc, const char* const argv[])
{
    try
    {
        const auto version = qxversion::GetCurrentBuildVersion();
        // The same application name as the configuration tool: the store lies
        // in its data folder.
        qxhelper::SetApplicationName(L"halyard", version.GetMajor());

        // Nothing asked: what may be asked, as an error.
        if (argc <= 1)
        {
            PrintUsage(std::cerr);
            return ExitUsage;
        }
        po::variables_map map;
        try
        {
            // No abbreviations: options such as --createAllCertificates
            // replace keys, and a mistyped one must not pick one of them.
            const int style = po::command_line_style::default_style & ~po::command_line_style::allow_guessing;
            po::store(po::command_line_parser(argc, argv).options(MakeOptions()).style(style).run(), map);
            po::notify(map);
        }
        catch (const po::error& e)
        {
            std::cerr << "keysmith: " << e.what() << "; try keysmith --help" << std::endl;
            return ExitUsage;
        }
        return Dispatch(map);
    }
    catch (const std::exception& e)
    {
        std::cerr << "keysmith failed: " << e.what() << std::endl;
        return ExitOperationFailed;
    }
}

} // namespace qxcertificate
