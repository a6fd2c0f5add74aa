/*
 * Checks which port ClientSettings::GetIpcPortService answers with: first the one in the runtime
 * files while another process holds them locked, then the one in the machine settings file, then
 * the object's own IPC_Port_Service, and at last 5939. A Python peer process plays the service
 * that holds the runtime files. The fixture moves the system paths into a temporary root before it
 * asks where those files live, and gives each machine settings text a new file.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "../foundation/RuntimeTestSupport.h"
#include "SettingsTestSupport.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/system/RuntimeInfo.h"
#include "foundation/version/Flavour.h"
#include "settings/schemas/ClientSettings.h"
#include "settings/storage/CStorageTextfile.h"

using namespace qxhelper;

namespace
{

const std::string kLookupMachineHeader = "Quorix Global Settings\n"
                                   "# It is not recommended to edit this file manually\n"
                                   "\n"
                                   "\n";

// The device service's runtime files, written and locked by a second process
// as the running service would.
struct LockedRuntimeFiles
{
    LockedRuntimeFiles(const std::string& pidPath, const std::string& ipcPath, const std::string& port)
        : process({"/usr/bin/python3", qxtest::PeerScript("runtime_lock_peer.py"), pidPath + "=4242",
                   ipcPath + "=" + port})
    {
        // ReadLine waits for the peer's report, so no test looks at the files before they are
        // written and locked. A constructor cannot use ASSERT, so the outcome is kept for the test
        // to check.
        ready = process.ReadLine().rfind("locked ", 0) == 0;
    }
    ~LockedRuntimeFiles()
    {
        process.Send("quit");
        process.Finish();
    }
    qxtest::PeerProcess process;
    bool ready = false;
};

class IpcPortLookup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qxversion::SetFlavour(29);
        // Must come before the probe, or the paths it reports would lie outside the temporary
        // root.
        Detail::SetSystemRootPrefix(m_root.Path());
        // A runtime record without files, just to learn where the files live.
        const auto probe = CreateRuntimeInfo(RuntimeInfo::ModeReadService, 0);
        m_pidPath = probe->GetPidFilePath();
        m_ipcPath = probe->GetIpcFilePath();
        boost::filesystem::create_directories(boost::filesystem::path(m_ipcPath).parent_path());
        boost::filesystem::create_directories(boost::filesystem::path(m_pidPath).parent_path());
    }
    void TearDown() override { CStorageTextfile::SetFilePathForKind(1, L""); }

    // A machine settings file of its own per call, so no cached copy of an
    // earlier one is read.
    void UseMachineFile(const std::string& lines)
    {
        const std::string path = m_root / ("global" + std::to_string(++m_files) + ".conf");
        // Empty lines mean that no file is written; the path is still set, so the lookup meets a
        // file that does not exist.
        if (!lines.empty())
            qxtest::WriteFile(path, kLookupMachineHeader + lines);
        CStorageTextfile::SetFilePathForKind(1, qxstd::FromUtf8(path));
    }

    qxtestidentity::ProgramIdentityScope m_identity;
    qxtest::TempRoot m_root;
    settingstest::LogView m_log;
    std::string m_pidPath;
    std::string m_ipcPath;
    int m_files = 0;
    qxclientbase::ClientSettings m_settings{L"Client", 1, {}, 0};
};

} // namespace

TEST_F(IpcPortLookup, RuntimeFileHeldByTheServiceComesFirst)
{
    LockedRuntimeFiles service(m_pidPath, m_ipcPath, "5938");
    ASSERT_TRUE(service.ready);
    const auto runtime = CreateRuntimeInfo(RuntimeInfo::ModeReadService, 0);
    ASSERT_EQ(5938, runtime->GetIpcPort());

    // A different port here shows that the runtime file wins while it is locked.
    UseMachineFile("[int32] IPC_Port_Service = 6000\n");
    EXPECT_EQ(5938, m_settings.GetIpcPortService(0x100000));

    // Once the service lets go of its files their content is no longer
    // trusted, and the machine settings decide.
    service.process.Send("release");
    // Refresh may run only after this answer, otherwise it could still find the lock held.
    ASSERT_EQ("released", service.process.ReadLine());
    runtime->Refresh();
    EXPECT_EQ(0, runtime->GetIpcPort());
    EXPECT_EQ(6000, m_settings.GetIpcPortService(0));
}

TEST_F(IpcPortLookup, MachineSettingsThenOwnValue)
{
    const struct
    {
        const char* file; // empty: no machine settings file
        std::int32_t ownValue;
        std::uint16_t expected;
        // True where the file has the key with a number that is no port; a key or file that is
        // absent falls through silently.
        bool logged;
    } cases[] = {
        {"[int32] IPC_Port_Service = 6000\n", 5939, 6000, false},
        {"[int32] IPC_Port_Service = 65535\n", 5939, 65535, false},
        {"[int32] IPC_Port_Service = 1\n", 5939, 1, false},
        // Values that are no port fall through instead of being cut to 16 bits.
        {"[int32] IPC_Port_Service = 70000\n", 5939, 5939, true},
        {"[int32] IPC_Port_Service = 0\n", 5939, 5939, true},
        {"[int32] IPC_Port_Service = -1\n", 7000, 7000, true},
        {"[int32] Other = 6000\n", 7001, 7001, false},
        {"", 5939, 5939, false},
        {"", 7002, 7002, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " own " + std::to_string(c.ownValue));
        UseMachineFile(c.file);
        // Set again for each row because m_settings keeps its value from the row before.
        m_settings.SetValue(L"IPC_Port_Service", c.ownValue, 1, ChangedByUser);
        m_log.Mark();
        EXPECT_EQ(c.expected, m_settings.GetIpcPortService(0));
        EXPECT_EQ(c.logged, m_log.Contains("ClientSettings::GetIpcPortService: IPC_Port_Service")) << m_log.Since();
    }
}

TEST_F(IpcPortLookup, OwnValueOutsideThePortRangeGivesTheDefaultPort)
{
    UseMachineFile("");
    m_settings.SetValue(L"IPC_Port_Service", std::int32_t(70000), 1, ChangedByUser);
    // The answer has to be 5939 and not 4464, which is what the low 16 bits of 70000 give.
    EXPECT_EQ(5939, m_settings.GetIpcPortService(0));
}
