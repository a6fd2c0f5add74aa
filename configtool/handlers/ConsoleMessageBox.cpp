/*
 * Makes console message boxes and the main-thread hand-over they depend on. The factories return a
 * box only in console UI mode and only after Init has had the model, view and helpers built on the
 * main thread within the wait. Texts and most settings are then stored directly in the model, the
 * view or the box itself, while the timer and remote-input blocking are posted to the main thread
 * without waiting, and CloseNow waits for its task. Showing returns NoButton at once. Button types
 * become labels through the text-id table.
 */
#include "configtool/handlers/ConsoleMessageBox.h"

#include <array>
#include <atomic>
#include <future>
#include <vector>

#include <boost/format.hpp>

#include "configtool/handlers/BlockRemoteInputUIModel.h"
#include "configtool/handlers/BlockRemoteInputViewModel.h"
#include "configtool/handlers/MessageBoxConsoleModel.h"
#include "configtool/handlers/MessageBoxConsoleView.h"
#include "configtool/handlers/QXWindowIndicator.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "ipc/service/MessageBoxHandlerSlot.h"
#include "settings/core/ISettings.h"

namespace qxgui
{
namespace
{

// Text ids of button types 1 to 52.
constexpr std::array<std::int32_t, 52> ButtonTextIds = {
    1797, 1796, 1870, 1871, 1824, 1825, 1826, 1822, 1679, 1916, 1942, 2232, 732,  777,  819,  820,  811,  844,
    843,  633,  797,  847,  2046, 2292, 848,  2290, 2288, 2289, 2320, 2319, 240,  241,  180,  2291, 2280, 2551,
    2172, 2559, 2580, 2550, 2874, 2876, 2875, 2878, 2925, 397,  3108, 3131, 3132, 3577, 3842, 3843};

constexpr std::int32_t CloseResult = 255;
// Used by SetDefaultTimer when the settings object no longer exists.
constexpr std::int32_t DefaultTimerSeconds = 30;

// Atomic so that one thread can change the limit while another makes a box; each wait reads it
// once, so a wait already begun keeps its old limit.
std::atomic<std::int64_t> g_mainThreadWaitMs{5000};

// Work for the main thread that nobody waits for.
void PostToMainThread(const boost::shared_ptr<qxclientbase::IDispatcher>& mainThread, std::function<void()> task)
{
    // Without a dispatcher the task is dropped and the caller learns nothing of it.
    if (mainThread)
        mainThread->Dispatch(std::move(task));
}

// The parts of a console box; made on the main thread.
struct ConsoleBoxParts
{
    std::shared_ptr<qxviewlayer::MessageBoxConsoleModel> model;
    std::shared_ptr<qxviewlayer::MessageBoxConsoleView> view;
    std::shared_ptr<qxviewlayer::QXWindowIndicator> windowIndicator;
    std::shared_ptr<qxviewlayer::BlockRemoteInputViewModel> blockRemoteInput;
};

// m_model and m_view stay null until Init returns true, and the setters use them unchecked, so a
// box must not be handed out before that; MakeConsoleBox keeps to this.
template <typename Model, typename View>
class MessageBoxImplementation : public qxshared::IMessageBox
{
public:
    explicit MessageBoxImplementation(MessageBoxLinks links) : m_links(std::move(links)) {}
    MessageBoxImplementation(const MessageBoxImplementation&) = delete;
    MessageBoxImplementation& operator=(const MessageBoxImplementation&) = delete;

    ~MessageBoxImplementation() override
    {
        // The view belongs to the main thread and goes there.
        if (m_view)
        {
            auto view = std::move(m_view);
            PostToMainThread(m_links.mainThread, [view]() mutable { view.reset(); });
        }
    }

    // False when the main thread did not make the parts in time.
    bool Init()
    {
        // The task holds only the shared parts and not this: after a time-out it may still run,
        // when the box is already destroyed, and then writes into parts that it keeps alive
        // itself.
        auto parts = std::make_shared<ConsoleBoxParts>();
        const bool made = Detail::RunOnMainThreadAndWait(
            m_links.mainThread,
            [parts]
            {
                parts->model = std::make_shared<Model>();
                parts->view = std::make_shared<View>();
                parts->windowIndicator = std::make_shared<qxviewlayer::QXWindowIndicator>(parts->view);
                parts->blockRemoteInput = std::make_shared<qxviewlayer::BlockRemoteInputViewModel>(
                    parts->view, std::make_shared<qxuimodels::BlockRemoteInputUIModel>());
            });
        // After a failure the parts must not be read, as the main thread may be filling them at
        // this moment; after success the future orders its writes before these reads.
        if (!made)
            return false;
        m_model = parts->model;
        m_view = parts->view;
        m_windowIndicator = parts->windowIndicator;
        m_blockRemoteInput = parts->blockRemoteInput;
        m_kinds.fill(0);
        // The console view never calls them; a box with a window would.
        m_view->SetCloseRequestHandler([] { return true; });
        m_view->SetButtonHandler([](std::uint8_t) {});
        return true;
    }

    void SetCaption(const std::wstring& caption) override { m_model->caption = caption; }
    void SetCaption(std::int32_t textId) override { SetCaption(qxhelper::GetLocalizedText(textId)); }
    void SetText(const std::wstring& text) override { m_model->text = text; }
    void SetText(std::int32_t textId) override { SetText(qxhelper::GetLocalizedText(textId)); }
    void SetTextParameters(const std::vector<std::wstring>& parameters) override
    {
        m_textParameters = parameters;
        m_parametersChanged = true;
    }
    void AddTextParameter(const std::wstring& parameter) override
    {
        m_textParameters.push_back(parameter);
        m_parametersChanged = true;
    }
    void SetReservedNumber1(std::int32_t) override {}
    void SetReservedNumber2(std::int32_t) override {}
    void SetReservedBytes(const std::string&) override {}
    void SetButton(std::int32_t position, const std::wstring& label, const ButtonAction& action,
                   std::int32_t kind) override
    {
        // Positions count from 0, so SetButton1 to SetButton4 use 0 to 3; anything else is ignored
        // before it can index past the four-element arrays.
        if (position < 0 || position > 3)
            return;
        m_view->SetButton(static_cast<std::size_t>(position), label);
        m_actions[static_cast<std::size_t>(position)] = action;
        m_kinds[static_cast<std::size_t>(position)] = kind;
    }
    void SetButton1(const std::wstring& label, const ButtonAction& action, std::int32_t kind) override
    {
        SetButton(0, label, action, kind);
    }
    void SetButton1(std::int32_t textId, const ButtonAction& action, std::int32_t kind) override
    {
        SetButton(0, qxhelper::GetLocalizedText(textId), action, kind);
    }
    void SetButton2(const std::wstring& label, const ButtonAction& action, std::int32_t kind) override
    {
        SetButton(1, label, action, kind);
    }
    void SetButton2(std::int32_t textId, const ButtonAction& action, std::int32_t kind) override
    {
        SetButton(1, qxhelper::GetLocalizedText(textId), action, kind);
    }
    void SetButton3(const std::wstring& label, const ButtonAction& action, std::int32_t kind) override
    {
        SetButton(2, label, action, kind);
    }
    void SetButton3(std::int32_t textId, const ButtonAction& action, std::int32_t kind) override
    {
        SetButton(2, qxhelper::GetLocalizedText(textId), action, kind);
    }
    void SetButton4(const std::wstring& label, const ButtonAction& action, std::int32_t kind) override
    {
        SetButton(3, label, action, kind);
    }
    void SetButton4(std::int32_t textId, const ButtonAction& action, std::int32_t kind) override
    {
        SetButton(3, qxhelper::GetLocalizedText(textId), action, kind);
    }
    void SetReservedNumber3(std::int32_t) override {}
    void SetCloseButton(std::int32_t button) override { m_closeButton = button; }
    void SetDontShowAgainKey(const std::wstring& key) override { m_dontShowAgainKey = key; }
    void SetCheckBox(const std::wstring& text, bool checked) override
    {
        m_model->checkBoxText = text;
        m_model->checkBoxState = checked;
    }
    void ReservedOperation1() override {}
    void SetDefaultTimer(std::int32_t button) override
    {
        std::int32_t seconds = DefaultTimerSeconds;
        if (const auto settings = m_links.settings.lock())
            seconds = settings->GetInt(L"MsgBoxDefaultTimeout");
        // Zero and negative settings give 0; a plain cast would turn -5 into 4294967291 seconds. A
        // setting of 45 stays 45.
        setExplicitTimer(seconds > 0 ? static_cast<std::uint32_t>(seconds) : 0u, button);
    }
    void setExplicitTimer(std::uint32_t seconds, std::int32_t button) override
    {
        // Only a weak reference is queued, so a pending task neither keeps the view alive nor
        // touches a destroyed one. The timer may therefore be set after this call returns, or not
        // at all when the view is gone.
        const std::weak_ptr<View> view = m_view;
        PostToMainThread(m_links.mainThread,
                         [view, seconds, button]
                         {
                             if (const auto alive = view.lock())
                                 alive->SetTimer(seconds, button);
                         });
    }
    void BlockRemoteInput() override
    {
        // Queued weakly as well: the view model goes with the box, and a late task then does
        // nothing.
        const std::weak_ptr<qxviewlayer::BlockRemoteInputViewModel> viewModel = m_blockRemoteInput;
        PostToMainThread(m_links.mainThread,
                         [viewModel]
                         {
                             if (const auto alive = viewModel.lock())
                                 alive->BlockWindow();
                         });
    }
    void SetReservedNumber4(std::int32_t) override {}
    void Show() override { ShowMessageBoxInternal(); }
    void Show(const ResultCallback&) override { ShowMessageBoxInternal(); }
    std::int32_t ShowModal() override { return ShowMessageBoxInternal(); }
    std::int32_t ShowModal(const ResultCallback&) override { return ShowMessageBoxInternal(); }
    void CloseNow() override
    {
        // Unlike the timer's task, this one owns the view: the wait may end before it runs, and
        // the view must still exist when the main thread gets to it. A late task still closes the
        // box.
        const std::shared_ptr<View> view = m_view;
        if (!Detail::RunOnMainThreadAndWait(m_links.mainThread, [view] { view->Close(CloseResult); }))
            qxhelper::LogFormat(boost::wformat(L"Message box %1%: the main thread did not close it in time") % m_id,
                                qxhelper::LogLevelWarning);
    }
    bool IsOpen() override { return m_view && m_view->IsValid() && m_view->IsVisible(); }
    void SetId(std::int32_t id) override { m_id = id; }
    bool GetAutoRelease() const override { return m_autoRelease; }
    std::wstring GetText() override { return m_model->text; }
    void SetExtraText(const std::wstring& text) override { m_model->extraText = text; }
    bool GetExtraFlag() override { return m_model->extraFlag; }
    void SetExtraFlag(bool flag) override { m_model->extraFlag = flag; }
    void ReservedOperation2() override {}

    const std::shared_ptr<View>& GetView() const { return m_view; }

private:
    // A console view is always visible, which is where a shown box stops:
    // it waits for no button, keeps no callback and reports no button.
    std::int32_t ShowMessageBoxInternal() { return NoButton; }

    const MessageBoxLinks m_links;
    std::shared_ptr<Model> m_model;
    std::shared_ptr<View> m_view;
    // Shares its index, the button position, with m_kinds, and SetButton writes both together. A
    // box made from button types goes past SetButton and keeps empty actions and kind 0.
    std::array<ButtonAction, 4> m_actions;
    std::array<std::int32_t, 4> m_kinds{};
    std::int32_t m_closeButton = -1;
    std::wstring m_dontShowAgainKey;
    std::vector<std::wstring> m_textParameters;
    bool m_parametersChanged = true;
    std::shared_ptr<qxviewlayer::QXWindowIndicator> m_windowIndicator;
    std::shared_ptr<qxviewlayer::BlockRemoteInputViewModel> m_blockRemoteInput;
};

using ConsoleBox = MessageBoxImplementation<qxviewlayer::MessageBoxConsoleModel, qxviewlayer::MessageBoxConsoleView>;

std::shared_ptr<ConsoleBox> MakeConsoleBox(const MessageBoxLinks& links)
{
    if (qxshared::GetUiMode() != qxshared::UiModeConsole)
        return nullptr;
    auto box = std::make_shared<ConsoleBox>(links);
    // Init is separate from the constructor because it can fail. A box that failed has no view, so
    // destroying it posts nothing to the main thread.
    if (!box->Init())
    {
        qxhelper::LogMessage(L"MakeConsoleBox: the main thread did not make the box in time", qxhelper::LogLevelError);
        return nullptr;
    }
    return box;
}

} // namespace

std::shared_ptr<qxshared::IMessageBox> CreateMessageBox(const MessageBoxLinks& links) { return MakeConsoleBox(links); }

std::shared_ptr<qxshared::IMessageBox> CreateMessageBox(const MessageBoxLinks& links, const std::wstring& caption,
                                                        const std::wstring& text, std::int32_t type1,
                                                        std::int32_t type2, std::int32_t type3, std::int32_t type4,
                                                        std::uint32_t seconds, std::int32_t timerButton)
{
    const std::shared_ptr<ConsoleBox> box = MakeConsoleBox(links);
    if (!box)
        return nullptr;
    box->SetCaption(caption);
    box->SetText(text);
    const std::int32_t types[] = {type1, type2, type3, type4};
    // Type 0 still yields the text "Undefined", so the last argument tells the view whether there
    // is a label. With types 1, 0, 0, 0, position 0 gets text 1797 and true, and positions 1 to 3
    // get "Undefined" and false.
    for (std::size_t i = 0; i < 4; ++i)
        box->GetView()->SetButtonLabel(i, GetButtonText(types[i]), types[i] != 0);
    box->setExplicitTimer(seconds, timerButton);
    return box;
}

std::int32_t GetButtonTextId(std::int32_t type)
{
    // Types count from 1 and the table from 0: type 1 reads index 0 and gives 1797, type 52 reads
    // index 51 and gives 3843. Types 0, 53 and negative ones give 0, which GetButtonText takes as
    // no entry.
    if (type < 1 || type > static_cast<std::int32_t>(ButtonTextIds.size()))
        return 0;
    return ButtonTextIds[static_cast<std::size_t>(type - 1)];
}

std::wstring GetButtonText(std::int32_t type)
{
    const std::int32_t id = GetButtonTextId(type);
    return id == 0 ? std::wstring(L"Undefined") : qxhelper::GetLocalizedText(id);
}

namespace Detail
{

// Hands the task over together with a promise and waits on its future. False after a time-out does
// not mean that the task will never run, so callers must give it shared ownership of whatever it
// touches.
bool RunOnMainThreadAndWait(const boost::shared_ptr<qxclientbase::IDispatcher>& mainThread, std::function<void()> task)
{
    if (!mainThread)
        return false;
    // Only the task holds the promise: when the main thread's queue drops
    // the task unrun, the promise goes with it and the wait ends at once.
    auto done = std::make_shared<std::promise<void>>();
    // Taken before done is moved into the lambda; afterwards this function can no longer reach the
    // promise.
    std::future<void> ran = done->get_future();
    // The promise sits in a shared_ptr because it can only be moved; held directly it would make
    // the lambda uncopyable, and no std::function could hold it.
    mainThread->Dispatch(
        [task = std::move(task), done = std::move(done)]
        {
            task();
            // Set only after the task has returned, so a value in the future means that its work
            // is complete.
            done->set_value();
        });
    if (ran.wait_for(GetMainThreadWait()) != std::future_status::ready)
        return false;
    // A promise destroyed without a value also makes the future ready; get then throws
    // future_error, which tells a dropped task from one that ran.
    try
    {
        ran.get();
        return true;
    }
    catch (const std::future_error&)
    {
        return false;
    }
}

std::shared_ptr<qxviewlayer::MessageBoxConsoleView> GetConsoleView(const std::shared_ptr<qxshared::IMessageBox>& box)
{
    const auto console = std::dynamic_pointer_cast<ConsoleBox>(box);
    return console ? console->GetView() : nullptr;
}

void SetMainThreadWait(std::chrono::milliseconds wait) { g_mainThreadWaitMs.store(wait.count()); }

std::chrono::milliseconds GetMainThreadWait() { return std::chrono::milliseconds(g_mainThreadWaitMs.load()); }

} // namespace Detail

} // namespace qxgui
