/*
 * Takes the user through the licence on the console. Run stops at once when the model reports an
 * acceptance; otherwise AskForAcceptance shows the terms, reads answers in a loop and passes a yes
 * to Accept, which has the model record it. A false return means the licence was not accepted, and
 * the exit code travels separately as an exit request. Inner calls must make their request before
 * Run adds its 0, since the first one counts.
 */
#include "configtool/wizard/EulaView.h"

#include <locale>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/format.hpp>

#include "configtool/console/TextConsole.h"
#include "configtool/wizard/IEulaModel.h"
#include "configtool/wizard/IResourceModel.h"
#include "configtool/wizard/WizardStop.h"
#include "configtool/wizard/WizardTexts.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/ExitRequest.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

namespace
{
std::string Lower(const std::string& text) { return boost::algorithm::to_lower_copy(text, std::locale()); }

// A language file whose text has the wrong placeholders shows the text as it
// is rather than ending the wizard.
template <typename... Arguments>
std::string FormatText(std::int32_t id, const Arguments&... arguments)
{
    const std::string text = qxhelper::GetLocalizedTextUtf8(id);
    try
    {
        // The braced list is evaluated from left to right, so the first argument fills %1%. A
        // malformed text throws here, too many arguments throw while they are fed in and too few
        // throw in str(); these exceptions derive from format_error, so the steps have to stay
        // inside the try.
        boost::format format(text);
        (void)std::initializer_list<int>{(format % arguments, 0)...};
        return format.str();
    }
    catch (const boost::io::format_error&)
    {
        return text;
    }
}
} // namespace

std::shared_ptr<EulaView> EulaView::Create(std::unique_ptr<IEulaModel> model, std::shared_ptr<IResourceModel> resources)
{
    if (!model || !resources)
        return nullptr;
    return std::shared_ptr<EulaView>(new EulaView(std::move(model), std::move(resources)));
}

EulaView::EulaView(std::unique_ptr<IEulaModel> model, std::shared_ptr<IResourceModel> resources)
    : m_model(std::move(model)), m_resources(std::move(resources))
{
}

// Defined here, where IEulaModel is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete the model.
EulaView::~EulaView() = default;

void EulaView::Show()
{
    TextConsole::NewLines(1);
    TextConsole::WriteLine(TextConsole::WordWrap(qxhelper::GetLocalizedTextUtf8(kTextLicenceNeeded), 0));
    TextConsole::NewLines(1);
    TextConsole::WriteLine(TextConsole::Bold(FormatText(kTextLicenceWhere, m_resources->GetLicenseReference())));
    TextConsole::NewLines(2);
}

bool EulaView::Accept()
{
    const std::int32_t result = m_model->AcceptEula();
    if (result == IEulaModel::AlreadyAccepted)
    {
        TextConsole::NewLines(1);
        TextConsole::WriteLine(TextConsole::WordWrap(qxhelper::GetLocalizedTextUtf8(kTextLicenceAcceptedAlready), 0));
        TextConsole::NewLines(1);
    }
    // AlreadyAccepted (0) and Accepted (1) both count as success, though only the first writes a
    // text. Only NotConfirmed (2) goes on to the failure below.
    if (result != IEulaModel::NotConfirmed)
        return true;
    TextConsole::NewLines(1);
    TextConsole::WriteLine(TextConsole::Bold(qxhelper::GetLocalizedTextUtf8(kTextChangeFailed)));
    TextConsole::NewLines(1);
    qxhelper::RequestApplicationExit(1);
    return false;
}

bool EulaView::IsAccepted() { return m_model->GetEulaState() == IEulaModel::StateAccepted; }

bool EulaView::AskForAcceptance()
{
    Show();
    TextConsole::NewLines(1);
    // The accepted words come from the language file. They are lower-cased like the typed answer,
    // so case does not matter, and the question shows the same words that are compared.
    const std::string yes = Lower(qxhelper::GetLocalizedTextUtf8(kTextYes));
    const std::string no = Lower(qxhelper::GetLocalizedTextUtf8(kTextNo));
    const std::string question = FormatText(kTextLicenceQuestion, yes, no);
    for (;;)
    {
        if (IsWizardStopRequested())
        {
            TextConsole::NewLines(2);
            return false;
        }
        TextConsole::ReadStatus status = TextConsole::ReadStatus::Line;
        const std::string answer = Lower(TextConsole::Prompt(question, "", status));
        if (status == TextConsole::ReadStatus::EndOfInput)
        {
            // Nobody can answer any more: asking again would never end.
            ShowWizardAbortNotice();
            return false;
        }
        if (status != TextConsole::ReadStatus::Line)
            continue; // a cancelled read: the stop check above ends the loop
        // An answer that is neither word falls through and the question is put again. The no word
        // is tested first, so a language file with the same text for both would decline rather
        // than accept.
        if (answer == no)
        {
            TextConsole::NewLines(1);
            return false;
        }
        if (answer == yes)
            return Accept();
    }
}

void EulaView::Run()
{
    if (IsAccepted())
        return;
    // Declined: 0. The first exit request stands, so the abort notice's 2
    // and an unconfirmed acceptance's 1 are kept.
    if (!AskForAcceptance())
        qxhelper::RequestApplicationExit(0);
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer
