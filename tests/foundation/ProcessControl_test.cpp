/*
 * Checks signal handling, exit requests, locale parsing and URL opening by what can be observed
 * from outside: exit status, log text, environment variables and a recorded command line. Signals,
 * logging and the exit code are process-wide, so those tests work in a separate program or a
 * forked child, and the parent then reads the status and the log below the temporary root. The
 * language and URL tests run in the test process itself, which is why the language test restores
 * the environment after each case.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "RuntimeTestSupport.h"
#include "foundation/logging/Log.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/Locale.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/system/SignalHandlers.h"
#include "foundation/system/UrlOpener.h"
#include "foundation/version/Flavour.h"

using qxtest::TempRoot;

namespace
{
// Call this inside the child only, so the prefix, name, flavour and log settings end with it.
// Logging is switched on last, once the folder exists and the name and root that decide the file's
// place are set.
void LogBelow(const TempRoot& root)
{
    root.MakeDir("var/log/halyard");
    qxhelper::Detail::SetSystemRootPrefix(root.Path());
    qxhelper::SetApplicationName(L"halyard");
    qxversion::SetFlavour(29);
    qxhelper::SetLogLevel(50);
    qxhelper::SetLoggingEnabled(true);
}

// The path must match the folder and application name used in LogBelow. The parent can read it
// after the child has ended because only the file links the two.
std::string LogOf(const TempRoot& root)
{
    return qxtest::ReadFile(root / "var/log/halyard/halyard_logfile.log");
}

// Sets or clears the three locale variables for one scope.
class LocaleEnvironment
{
public:
    // A null argument clears the variable, while an empty string sets it to empty; the language
    // cases use both. All three old values are saved before the first change.
    LocaleEnvironment(const char* lcType, const char* lcAll, const char* lang)
    {
        for (const char* name : kNames)
        {
            const char* value = std::getenv(name);
            // The text is copied because a later setenv may invalidate the pointer from getenv.
            // The flag keeps "unset" apart from "set to empty".
            m_saved.emplace_back(value != nullptr, value ? value : "");
        }
        Apply("LC_TYPE", lcType);
        Apply("LC_ALL", lcAll);
        Apply("LANG", lang);
    }
    ~LocaleEnvironment()
    {
        // Index i ties a saved value to its name, so m_saved must keep the order of kNames.
        for (std::size_t i = 0; i < 3; ++i)
            Apply(kNames[i], m_saved[i].first ? m_saved[i].second.c_str() : nullptr);
    }

private:
    static void Apply(const char* name, const char* value)
    {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    static constexpr const char* kNames[3] = {"LC_TYPE", "LC_ALL", "LANG"};
    std::vector<std::pair<bool, std::string>> m_saved;
};
} // namespace

TEST(ProcessControl, TerminationFromAnotherProcessBecomesExitCodeZero)
{
    TempRoot root;
    const std::string program = qxtest::InstallRuntimeChild(root.Path());
    qxtest::PeerProcess child({program, root.Path(), "term"});
    // Waiting for "ready" keeps the signal from arriving while the child is still starting, when
    // SIGTERM could end it by default.
    ASSERT_EQ("ready", child.ReadLine());
    ASSERT_EQ(0, ::kill(child.Pid(), SIGTERM));
    const int status = child.Finish();
    // A process killed by the signal has no exit code, so a normal exit is established first.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, LogOf(root).find("   Process received SIGTERM from process: " + std::to_string(::getpid())))
        << LogOf(root);
}

TEST(ProcessControl, FirstExitCodeWinsAndOnlyExitSignalsRequestAnExit)
{
    TempRoot root;
    const int failures = qxtest::RunInChild([&] {
        LogBelow(root);
        qxhelper::InstallSignalHandlers();
        // Each check sets its own bit, so the exit code names the failures: 5 would mean that
        // checks 1 and 4 failed.
        int failed = 0;
        int callbacks = 0;
        qxhelper::SetExitRequestCallback([&] { ++callbacks; });

        ::raise(SIGUSR1);
        // SIGUSR1 is logged like the others but must not count as a request to exit.
        if (qxhelper::IsApplicationExitRequested())
            failed |= 1;
        // Three requests follow one another: code 3, SIGINT and code 5. The first fixes the code,
        // and the callback runs for it alone, so the end state is code 3 with one callback.
        qxhelper::RequestApplicationExit(3);
        ::raise(SIGINT);
        if (!qxhelper::IsApplicationExitRequested() || qxhelper::GetApplicationExitCode() != 3)
            failed |= 2;
        qxhelper::RequestApplicationExit(5);
        if (qxhelper::GetApplicationExitCode() != 3 || callbacks != 1)
            failed |= 4;

        // A peer that went away shows up as EPIPE, not as a signal.
        int ends[2];
        if (::pipe(ends) != 0)
            return 64;
        ::close(ends[0]);
        // With the read end closed, this write would by default raise SIGPIPE and kill the child
        // before it could report its bits.
        errno = 0;
        if (::write(ends[1], "x", 1) != -1 || errno != EPIPE)
            failed |= 8;
        if (qxhelper::TakePendingSignal() != 0)
            failed |= 16;
        return failed;
    });
    EXPECT_EQ(0, failures);
    const std::string log = LogOf(root);
    // A signal the process raised itself is logged with "self" where the SIGTERM test expects the
    // sender's process id.
    EXPECT_NE(std::string::npos, log.find("   Process received SIGUSR1 from process: self")) << log;
    EXPECT_NE(std::string::npos, log.find("   Process received SIGINT from process: self")) << log;
}

TEST(ProcessControl, LanguageComesFromTheEnvironmentAndOnlyAsAPlainName)
{
    struct Case
    {
        const char* lcType;
        const char* lcAll;
        const char* lang;
        const wchar_t* language;
    };
    // LC_TYPE goes before LC_ALL, and LC_ALL before LANG: es_ES, fr_FR and de_DE together give
    // "es". Chinese keeps its country, so zh_TW.UTF-8 gives "zhTW", while de_DE.UTF-8 gives just
    // "de". Names that do not fit the plain pattern fall back to "en".
    const Case cases[] = {
        {nullptr, nullptr, "zh_TW.UTF-8", L"zhTW"},
        {nullptr, nullptr, "zh_CN", L"zhCN"},
        {nullptr, nullptr, "C.UTF-8", L"en"},
        {nullptr, nullptr, "POSIX", L"en"},
        {nullptr, nullptr, nullptr, L"en"},
        {"", "", "", L"en"},
        {nullptr, nullptr, "de_DE.UTF-8", L"de"},
        {nullptr, "fr_FR@euro", "de_DE", L"fr"},
        {"es_ES", "fr_FR", "de_DE", L"es"},
        {nullptr, nullptr, "ast_ES", L"ast"},
        // Text that would reach a file name unchecked.
        {nullptr, nullptr, "../../tmp/evil", L"en"},
        {nullptr, nullptr, "de/../x", L"en"},
        {nullptr, nullptr, "zh_T/W", L"en"},
        {nullptr, nullptr, "DE_de", L"en"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lang ? c.lang : "(unset)");
        // Lives for one pass of the loop, so no case sees the variables of the one before.
        LocaleEnvironment environment(c.lcType, c.lcAll, c.lang);
        EXPECT_EQ(std::wstring(c.language), qxhelper::GetLanguageFromLocale());
    }

    struct Split
    {
        const char* name;
        const char* language;
        const char* country;
    };
    // The country is what stands between the underscore and the next dot, at sign or hyphen:
    // sr_RS-latin gives "RS". Without an underscore it is empty, as for C.UTF-8.
    const Split splits[] = {
        {"zh_TW.UTF-8", "zh", "TW"}, {"de_DE@euro", "de", "DE"}, {"en", "en", ""},
        {"sr_RS-latin", "sr", "RS"}, {"C.UTF-8", "C", ""},        {"", "", ""},
    };
    for (const auto& s : splits)
    {
        EXPECT_EQ(s.language, qxhelper::GetLanguageCode(s.name)) << s.name;
        EXPECT_EQ(s.country, qxhelper::GetCountryCode(s.name)) << s.name;
    }
}

TEST(ProcessControl, UnknownLocaleFallsBackToC)
{
    TempRoot root;
    const int result = qxtest::RunInChild([&] {
        LogBelow(root);
        ::setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
        qxhelper::InitializeLocale();
        const char* value = std::getenv("LC_ALL");
        // The variable itself must be rewritten, so that code reading the environment later also
        // sees "C".
        return value && std::string(value) == "C" ? 0 : 1;
    });
    EXPECT_EQ(0, result);
    EXPECT_NE(std::string::npos, LogOf(root).find("!  Locale has been reset to C for compatibility"));
}

TEST(ProcessControl, UrlReachesTheOpenerAsOneArgumentWithoutAShell)
{
    TempRoot root;
    const std::string script = root / "opener";
    // The script fills a .part file and then renames it. The record therefore appears complete,
    // and waiting for its existence is enough.
    const std::string record = root / "record";
    // Records its argument count, each argument on a line, and its PATH.
    qxtest::WriteFile(script, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                              "echo \"$PATH\"; } > " + record + ".part\nmv " + record + ".part " + record + "\n");
    ::chmod(script.c_str(), 0755);
    qxhelper::Detail::SetUrlOpenerPath(script);

    // A shell would split this at the space or act on the quote, semicolon, $(), backticks,
    // ampersand and pipe. One argument with unchanged text shows that none took part.
    const std::string url = "https://example.invalid/a b\";$(id)'`id`&x=1|y";
    EXPECT_TRUE(qxhelper::OpenUrlInBrowser(std::wstring(url.begin(), url.end())));
    ASSERT_TRUE(qxtest::WaitFor([&] { return boost::filesystem::exists(record); }));
    const auto lines = qxtest::ReadLines(record);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("1", lines[0]);
    EXPECT_EQ(url, lines[1]);
    // The opener gets this fixed PATH, whatever the test's own environment holds.
    EXPECT_EQ("/usr/local/bin:/usr/bin:/bin", lines[2]);

    // The address must begin with https: the third text contains it but starts like an option.
    for (const wchar_t* refused : {L"http://example.invalid/", L"file:///etc/shadow", L"-e https://x", L""})
        EXPECT_FALSE(qxhelper::OpenUrlInBrowser(refused)) << refused;
    // The URL is acceptable here, so the false result comes from the opener that does not exist.
    qxhelper::Detail::SetUrlOpenerPath(root / "missing");
    EXPECT_FALSE(qxhelper::OpenUrlInBrowser(L"https://example.invalid/"));
}
