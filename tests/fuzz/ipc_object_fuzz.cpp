// Feeds a peer's byte stream, cut into IPC frames, to the configuration
// tool's IPC object as the link processes commands once the peer has proven
// itself: every command goes through the receive path's processing step
// (routing header, answer matching, routing by class) into the object's
// handlers, its settings, name cache and secure network, and the configuration
// tool's handlers of message-box, quick-access and account requests (with a
// logged-in account and console message boxes). A fresh IPC object
// per input keeps what one input queued for sending from piling up; the
// settings object lives on, as it does in the program.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "configtool/handlers/AccountInfoCommandHandler.h"
#include "configtool/handlers/CQXMessageBoxHandlerGUI.h"
#include "configtool/handlers/NameCache.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/IpcStructParser.h"
#include "foundation/logging/Log.h"
#include "foundation/streams/StreamDataBase.h"
#include "foundation/threads/CEventHub.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "foundation/threads/MainThreadDispatcher.h"
#include "foundation/version/Flavour.h"
#include "ipc/service/InterProcessGUI.h"
#include "ipc/service/MessageBoxHandlerSlot.h"
#include "settings/schemas/FlagNotificationSender.h"
#include "settings/schemas/ProcessSettings.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/configtool/FakeBackendRoot.h"
#include "tests/configtool/handlers/ProfiledAccount.h"
#include "tests/support/FakeProfile.h"
#include "tests/support/FullRightsCompany.h"

using namespace qxhelper;

namespace
{
// Enough for every handler a stream can reach; more only repeats them.
constexpr int MaxCommandsPerInput = 64;

// The message-box handler and a backend root with a logged-in account, for
// the whole run; the fuzzing thread is the main thread.
struct ToolHandlers
{
    boost::shared_ptr<qxshared::MainThreadCallPassive> mainThread =
        boost::make_shared<qxshared::MainThreadCallPassive>();
    std::shared_ptr<qxgui::CQXMessageBoxHandlerGUI> boxes = std::make_shared<qxgui::CQXMessageBoxHandlerGUI>(
        qxgui::MessageBoxLinks{qxshared::MainThreadDispatcher::GetInstance(), {}});
    std::shared_ptr<qxconfigtooltest::FakeBackendRoot> root = std::make_shared<qxconfigtooltest::FakeBackendRoot>();

    ToolHandlers()
    {
        qxshared::MainThreadCall::SetInstance(mainThread);
        qxshared::SetUiMode(qxshared::UiModeConsole);
        qxshared::SetMessageBoxHandler(boxes);
        auto account = std::make_shared<qxhandlertest::ProfiledAccount>();
        account->id = 4711;
        account->profile = std::make_shared<qxtestprofile::FakeProfile>(L"Fuzz");
        account->company = std::make_shared<qxtestcompany::FullRightsCompany>(17);
        account->EmitLoginState(qxguibackend::Account::LoginState::LoggedIn);
        root->account = account;
    }
    // What the input handed to the main thread and the front end.
    void RunHandedOnWork()
    {
        for (int round = 0; round < 4; ++round)
        {
            while (mainThread->GetQueuedCallCount() > 0)
                mainThread->ProcessPendingCalls(0);
            root->frontend->RunAll();
        }
    }
};

std::shared_ptr<qxgui::UserSettingsGUI> Setup()
{
    qxversion::SetFlavour(29);
    // Every call site formats its line, none reaches a file.
    SetLogLevel(0);
    SetLoggingEnabled(false);
    auto settings = std::make_shared<qxgui::UserSettingsGUI>(L"14.1.75 Sandovar");
    qxshared::SetProcessSettings(settings);
    return settings;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::shared_ptr<qxgui::UserSettingsGUI> settings = Setup();
    static ToolHandlers tool;
    if (size < 1)
        return 0;
    // The first byte picks the piece size; 0 delivers everything at once.
    const std::size_t piece = data[0] == 0 ? size : data[0];
    ++data;
    --size;

    const auto ipc = qxgui::InterProcessGUI::Create(0x100000, qxversion::BuildVersion(14, 1, 75));
    qxgui::InterProcessGUI::SetInstance(ipc);
    ipc->SetUserSettings(settings);
    ipc->SetMessageBoxes(tool.boxes);
    ipc->SetEventHub(qxshared::CEventHub::GetInstance());
    // The name cache answers over this input's IPC object.
    const auto names = std::make_shared<qxgui::CNameCacheGUI>(std::weak_ptr<qxmodellocator::IBackendRoot>(), ipc);
    qxshared::SetNameCacheReceiver(names);
    tool.boxes->RegisterIpcCommandHandlers(tool.root, ipc, settings);
    const auto accountInfo = qxmodellocator::Detail::AccountInfoCommandHandler::Create(ipc, tool.root);

    StreamDataBase buffer;
    IpcStructParser parser;
    int processed = 0;
    for (std::size_t at = 0; at < size && processed < MaxCommandsPerInput;)
    {
        const std::size_t n = std::min(piece, size - at);
        buffer.AddData(data + at, n, false);
        at += n;
        std::int32_t result;
        while (processed < MaxCommandsPerInput &&
               (result = parser.ParseIpcStruct(buffer)) == IpcStructParser::CommandReady)
        {
            const BCommandPtr command = parser.TakeCommand();
            if (!command)
                std::abort();
            ipc->ProcessCommand(command);
            ++processed;
        }
        if (processed < MaxCommandsPerInput && result == IpcStructParser::Malformed)
            break;
    }

    tool.RunHandedOnWork();
    ipc->ShutdownIPC(2);
    tool.RunHandedOnWork();
    qxgui::InterProcessGUI::SetInstance(nullptr);
    qxshared::SetFlagNotificationSender(nullptr);
    return 0;
}
