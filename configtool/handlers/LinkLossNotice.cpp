/*
 * Turns a link-loss signal into a console line by posting Show to the main thread's dispatcher.
 */
#include "configtool/handlers/LinkLossNotice.h"

#include "configtool/console/TextConsole.h"
#include "foundation/resources/StringTable.h"
#include "foundation/threads/IDispatcher.h"

namespace qxgui
{

LinkLossNotice::LinkLossNotice(boost::signals2::signal<void()>& linkLost,
                               boost::shared_ptr<qxclientbase::IDispatcher> mainThread)
{
    // The slot holds the dispatcher itself and nothing of this object; without a dispatcher a loss
    // goes unreported.
    m_connection = linkLost.connect([mainThread] {
        if (mainThread)
            mainThread->Post(&LinkLossNotice::Show);
    });
}

void LinkLossNotice::Show()
{
    using qxviewlayer::TextConsole;
    TextConsole::NewLines(1);
    TextConsole::WriteLine(TextConsole::Bold(qxhelper::GetLocalizedTextUtf8(LinkLostText)));
}

} // namespace qxgui
