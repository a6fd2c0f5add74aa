/*
 * Runs the console dialogue that assigns this device to a manager or leaves its present management
 * as it is. Run logs out, lets RunManaged deal with a device that is already managed, then logs in
 * and has the model resolve the machine and the group. A machine that is still unresolved is added
 * to the account after ConfirmAssignment, any other is only prepared, and AssignDevice does the
 * rest. The login fills m_loginResult, which the later model calls take, so it has to come before
 * them. Stop checks between the steps end the run with Ended.
 */
#include "configtool/wizard/ManagedDeviceView.h"

#include <utility>

#include <boost/format.hpp>

#include "configtool/console/OutsideText.h"
#include "configtool/console/TextConsole.h"
#include "configtool/wizard/IConsoleLoginStepView.h"
#include "configtool/wizard/IManagedDeviceModel.h"
#include "configtool/wizard/WizardTexts.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/text/TextConversion.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{
namespace
{

std::string Text(std::int32_t id) { return qxhelper::GetLocalizedTextUtf8(id); }

// Only ASCII letters change: the yes and no words are compared byte for
// byte, and a multi-byte UTF-8 sequence must stay whole.
std::string LowerAnswer(std::string text)
{
    // For example "JA" becomes "ja", while the two bytes of a UTF-8 "Ä" lie outside A to Z and
    // stay as they are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void LogMalformed(const std::string& text, const std::exception& error)
{
    // The broken text goes in as an argument and not as the format, so its own placeholders are
    // not parsed again.
    qxhelper::LogFormat(boost::format("Malformed resource string, boost::format failed for '%1%' with %2%") % text %
                            error.what(),
                        qxhelper::LogLevelCritical);
}

// Our own text with its arguments; the text as it is when its placeholders
// do not match (a broken translation must not end the wizard).
std::string FormatText(std::int32_t id, const std::vector<std::string>& arguments)
{
    const std::string text = Text(id);
    try
    {
        // Too many arguments throw at the % operator and too few at str(), so both have to stay
        // inside the try. With one argument, a text that holds %1% and %2% ends in the catch and
        // is shown with its placeholders.
        boost::format format(text);
        for (const auto& argument : arguments)
            format % argument;
        return format.str();
    }
    catch (const boost::io::format_error& error)
    {
        LogMalformed(text, error);
        return text;
    }
}

void WriteBoldLine(const std::string& text) { TextConsole::WriteLine(TextConsole::Bold(text)); }

} // namespace

std::shared_ptr<ManagedDeviceView> ManagedDeviceView::Create(std::unique_ptr<IManagedDeviceModel> model,
                                                             std::shared_ptr<IConsoleLoginStepView> loginView,
                                                             WizardHooks hooks)
{
    // The other methods use the model, the login view and the hooks without a check, so an
    // incomplete set must not get past this point.
    if (!model || !loginView || !hooks.isStopRequested || !hooks.showAbortNotice)
        return nullptr;
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<ManagedDeviceView>(
        new ManagedDeviceView(std::move(model), std::move(loginView), std::move(hooks)));
}

ManagedDeviceView::ManagedDeviceView(std::unique_ptr<IManagedDeviceModel> model,
                                     std::shared_ptr<IConsoleLoginStepView> loginView, WizardHooks hooks)
    : m_model(std::move(model)), m_loginView(std::move(loginView)), m_hooks(std::move(hooks))
{
}

bool ManagedDeviceView::IsManagedDevice() { return m_model->IsManagedDevice(); }

bool ManagedDeviceView::IsStopRequested() const { return m_hooks.isStopRequested(); }

void ManagedDeviceView::ShowAbortNotice() const { m_hooks.showAbortNotice(); }

AssignmentResult ManagedDeviceView::RunManaged(bool& reassign)
{
    // Only a yes to reassigning sets this; Run then drops the returned Ended and goes on to the
    // login. On the other paths Run returns the result as it is.
    reassign = false;
    const auto state = m_model->GetManagerState();
    if (state.code == IManagedDeviceModel::ManagerState::RemovalPrevented)
    {
        // The device stays with its manager against the user's wish: a
        // failure for scripts as much as for the user.
        TextConsole::WriteLine(TextConsole::WordWrap(Text(kTextRemovalPrevented), 0));
        qxhelper::RequestApplicationExit(1);
        return AssignmentResult::Failed;
    }
    const std::string status = state.code == IManagedDeviceModel::ManagerState::Owned
                                   ? FormatText(kTextManagedBy, {OutsideText::Clean(state.ownerName)})
                                   : Text(kTextManagedWithoutOwner);
    TextConsole::WriteLine(TextConsole::WordWrap(status, 0));
    TextConsole::NewLines(2);

    const bool yes = AskYesNo(kTextReassignQuestion, {}, false);
    // AskYesNo answers the default on a stop too, so its answer counts only once a stop is ruled
    // out.
    if (IsStopRequested())
    {
        TextConsole::NewLines(1);
        return AssignmentResult::Ended;
    }
    if (yes)
    {
        reassign = true;
        return AssignmentResult::Ended;
    }
    if (m_model->IsOwnerRight2Missing())
    {
        const bool ask = AskYesNo(kTextAskOwnerQuestion, {}, true);
        // Yes is the default here, so without this check a stop during the question would send the
        // request.
        if (IsStopRequested())
        {
            TextConsole::NewLines(1);
            return AssignmentResult::Ended;
        }
        if (ask)
            m_model->SendOwnerRight2Request();
    }
    // Reached after a no to reassigning, whether or not the request was sent.
    m_model->ActivateAlwaysOnline();
    TextConsole::NewLines(1);
    return AssignmentResult::Ended;
}

AssignmentResult ManagedDeviceView::Run()
{
    // The logout comes before everything else, so it also happens when a managed device stays as
    // it is.
    m_loginView->Logout();

    if (m_model->IsManagedDevice())
    {
        bool reassign = false;
        const AssignmentResult result = RunManaged(reassign);
        if (!reassign)
            return result;
    }

    if (IsStopRequested())
        return AssignmentResult::Ended;
    TextConsole::NewLines(1);

    m_loginResult = m_loginView->Login();
    if (!m_loginResult)
    {
        qxhelper::RequestApplicationExit(0);
        return AssignmentResult::Ended;
    }

    if (IsStopRequested())
        return AssignmentResult::Ended;
    if (m_model->ResolveMachine(m_loginResult) != 0)
    {
        ShowAbortNotice();
        return AssignmentResult::Failed;
    }

    if (IsStopRequested())
        return AssignmentResult::Ended;
    if (m_model->ResolveGroup(m_loginResult) != 0)
    {
        TextConsole::NewLines(1);
        TextConsole::WriteLine(TextConsole::WordWrap(Text(kTextNoUnsharedGroup), 0));
        qxhelper::RequestApplicationExit(1);
        return AssignmentResult::Failed;
    }

    if (IsStopRequested())
        return AssignmentResult::Ended;
    // Only a machine that would be newly added needs the user's consent; a resolved one goes on
    // without a question.
    if (m_model->IsMachineUnresolved())
    {
        const AssignmentResult confirmed = ConfirmAssignment();
        TextConsole::NewLines(1);
        if (confirmed != AssignmentResult::Assigned)
        {
            WriteBoldLine("*** " + Text(kTextNotAssigned) + " ***");
            TextConsole::NewLines(1);
            qxhelper::RequestApplicationExit(0);
            return confirmed;
        }
        TextConsole::WriteHighlighted(Text(kTextAssigning));
        // An error answer leaves no computer entry: nothing can be assigned,
        // so the step ends here rather than waiting for an assignment.
        if (m_model->AddMachineToAccount(m_loginResult) != 0 || m_model->IsMachineUnresolved())
        {
            ShowAbortNotice();
            return AssignmentResult::Failed;
        }
    }
    else
    {
        m_model->PrepareMachine();
    }

    if (IsStopRequested())
        return AssignmentResult::Ended;
    const AssignmentResult assigned = AssignDevice();
    if (assigned != AssignmentResult::Assigned)
        return assigned;

    TextConsole::NewLines(1);
    WriteBoldLine("*** " + Text(kTextNowManaged) + " ***");
    TextConsole::NewLines(1);
    TextConsole::CancelReadLine();
    return AssignmentResult::Assigned;
}

AssignmentResult ManagedDeviceView::ConfirmAssignment()
{
    const auto displayName = m_model->GetDisplayName(m_loginResult);
    if (displayName.code != 0)
    {
        ShowAbortNotice();
        return AssignmentResult::Failed;
    }
    // No is the default, so an empty line, a stop, a closed input or a question that cannot be
    // formatted adds nothing to the account.
    const bool yes = AskYesNo(kTextAssignQuestion,
                              {OutsideText::Clean(m_model->GetMachineName()),
                               OutsideText::Clean(m_model->GetGroupName()), OutsideText::Clean(displayName.name)},
                              false);
    // Assigned means only that the user agreed; Run does the adding and assigning afterwards.
    return yes ? AssignmentResult::Assigned : AssignmentResult::Ended;
}

AssignmentResult ManagedDeviceView::AssignDevice()
{
    TextConsole::NewLines(1);
    TextConsole::WriteHighlighted(Text(kTextRegisteringManager));

    // A stop is looked for after each of the next three calls, and calls already made are not
    // taken back.
    m_model->RetrieveLoginName(m_loginResult);
    if (IsStopRequested())
        return AssignmentResult::Ended;
    m_model->RemoveOldManager();
    if (IsStopRequested())
        return AssignmentResult::Ended;
    // NotAssigned is the one answer taken as failure; any other value goes on as success.
    if (m_model->SetupDevice() == IManagedDeviceModel::NotAssigned)
    {
        TextConsole::NewLines(1);
        WriteBoldLine(FormatText(kTextStepFailed, {Text(kTextTheConfiguration)}));
        qxhelper::RequestApplicationExit(1);
        return AssignmentResult::Failed;
    }
    if (IsStopRequested())
        return AssignmentResult::Ended;
    m_model->CheckOwningManager();
    m_model->ActivateAlwaysOnline();
    return AssignmentResult::Assigned;
}

bool ManagedDeviceView::AskYesNo(std::int32_t textId, const std::vector<std::string>& arguments, bool defaultYes)
{
    // Both words are lowered like the answer, so "Yes" in the texts matches a typed "YES".
    const std::string yesWord = LowerAnswer(Text(kTextYes));
    const std::string noWord = LowerAnswer(Text(kTextNo));
    const std::string defaultWord = defaultYes ? yesWord : noWord;

    // One pass with every argument, the default slot included: nothing that
    // an argument holds is read as a placeholder afterwards.
    const std::string text = Text(textId);
    std::string question;
    try
    {
        boost::format format(text);
        for (const auto& argument : arguments)
            format % argument;
        // These slots follow the arguments: without arguments the yes word is %1%, the no word %2%
        // and the default %3%; with the three names of ConfirmAssignment they are %4%, %5% and
        // %6%.
        format % yesWord % noWord % ("[" + defaultWord + "] ");
        question = format.str();
    }
    catch (const boost::io::format_error& error)
    {
        LogMalformed(text, error);
        ShowAbortNotice();
        return defaultYes;
    }

    TextConsole::NewLines(1);
    // Asks again until the whole line equals one of the two words; a shortened answer matches
    // neither, and there is no limit on the tries.
    for (;;)
    {
        TextConsole::Write(TextConsole::WordWrap(question + " ", 0));
        TextConsole::ReadStatus status = TextConsole::ReadStatus::Line;
        std::string answer = TextConsole::ReadLine(status);
        if (status == TextConsole::ReadStatus::EndOfInput)
        {
            // A closed input would answer every question the same way, or
            // ask for ever: the wizard ends instead.
            ShowAbortNotice();
            return defaultYes;
        }
        // A stop during the input wins over the typed line, even over a yes.
        if (status != TextConsole::ReadStatus::Line || IsStopRequested())
            return defaultYes;
        // An empty line becomes the default word, which is already lowered and so matches one of
        // the tests below.
        answer = answer.empty() ? defaultWord : LowerAnswer(answer);
        if (answer == yesWord)
            return true;
        if (answer == noWord)
            return false;
        TextConsole::NewLines(1);
    }
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer
