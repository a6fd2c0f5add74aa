#include "monitoragent/Arguments.h"

#include <cstdio>
#include <getopt.h>

void Arguments::PrintVersion()
{
    std::printf("\nIOT Monitoring Agent %s\nBuilt on %s\n\n", kVersion, __DATE__ " " __TIME__);
}

void Arguments::PrintUsage(const char* argument)
{
    if (argument != nullptr)
        std::printf("\nWrong Argument: %s\n", argument);
    std::printf("\nUsage: telltale [-C configuration file] [-d] [-r] [-V] [-h]\n\n");
}

void Arguments::PrintHelp()
{
    PrintVersion();
    std::printf("Program usage:");
    PrintUsage(nullptr);
    std::printf("Options:\n"
                "  -h, --help                   Print detailed help screen\n"
                "  -V, --version                Print version information\n"
                "  -C, --conf-file=PATH         Configuration file path ( default: /etc/telltale.conf )\n"
                "  -d, --non-daemon             Run in non daemon mode\n"
                "  -r, --reset-provision        Deprovision and delete certificates\n\n\n");
}

bool Arguments::ProcessArguments(int argc, char* argv[])
{
    static const struct option kLongOptions[] = {
        {"conf-file", required_argument, nullptr, 'C'},
        {"non-daemon", no_argument, nullptr, 'd'},
        {"reset-provision", no_argument, nullptr, 'r'},
        {"version", no_argument, nullptr, 'V'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };

    // 0 rather than 1: glibc then also forgets its position inside a group
    // of short options, so a second parse starts clean.
    optind = 0;
    bool confGiven = false;
    // A bare call prints the usage rather than start a daemon by accident.
    if (argc <= 1)
    {
        PrintUsage(nullptr);
        return false;
    }
    for (;;)
    {
        const int option = getopt_long(argc, argv, "C:drVh", kLongOptions, nullptr);
        if (option == -1)
            break;
        switch (option)
        {
        case 'C':
            // The last one wins; an empty one (an unset shell variable, say)
            // is refused below rather than replaced by the default.
            confGiven = true;
            m_confFile = optarg != nullptr ? optarg : "";
            break;
        case 'd':
            m_nonDaemon = true;
            break;
        case 'r':
            m_resetProvision = true;
            break;
        case 'V':
            PrintVersion();
            return false;
        case 'h':
            PrintHelp();
            return false;
        case '?':
        case ':':
            PrintUsage(optarg);
            return false;
        default:
            break;
        }
    }
    // The configuration comes with -C only: a path given without it (the -C
    // forgotten) would otherwise be dropped, and the agent would run on the
    // default file instead.
    if (optind < argc)
    {
        std::fprintf(stderr, "telltale: unexpected argument \"%s\"; the configuration file is given with -C\n",
                     argv[optind]);
        PrintUsage(nullptr);
        return false;
    }
    if (!confGiven)
        m_confFile = kDefaultConfFile;
    if (m_confFile.empty())
    {
        std::fprintf(stderr,
                     "telltale: -C was given an empty path; name the configuration file, or leave -C out "
                     "for %s\n",
                     kDefaultConfFile);
        PrintUsage(nullptr);
        return false;
    }
    return true;
}
