#pragma once

#include <memory>

#include "foundation/commands/BCommandPtr.h"

namespace qxhelper
{
class BCommand;
class CProcessConnector;
} // namespace qxhelper

namespace qxinterprocessbase
{

class AnswerCallbackRegistry;
class LinkState;

// What becomes of a command the link received, or one it sends to its own
// process: until the peer of a connection has proved itself, only its proof
// is taken, and anything else ends the handshake; after that, the routing
// parameters are read, an answer goes to the callback that awaits it, and
// the rest to the link's processing by command class. Runs on the strands
// the receiver hands commands to, or on the sending thread.
class LinkInbound
{
public:
    // What the inbound half needs of the link it serves.
    class Owner
    {
    public:
        // The peer's Control_IPCAuth, before it proved itself.
        virtual void Received_IPCAuth(const qxhelper::BCommandPtr& command) = 0;
        // The peer, not proved yet, sent what ends the handshake.
        virtual void RefuseUnproven() = 0;
        // A command that answered nothing awaited, or is to be dispatched too.
        virtual void RouteByClass(const qxhelper::BCommandPtr& command) = 0;

    protected:
        ~Owner() = default;
    };

    LinkInbound(LinkState& link, std::shared_ptr<AnswerCallbackRegistry> answers);

    // A command the receiver handed on, as it came on source.
    void ProcessReceived(Owner& owner, const qxhelper::BCommandPtr& command,
                         const std::shared_ptr<qxhelper::CProcessConnector>& source);
    // A command of the connection connector (empty: none).
    void Process(Owner& owner, const qxhelper::BCommandPtr& command,
                 const std::shared_ptr<qxhelper::CProcessConnector>& connector);
    // A command that needs no proof: its peer proved itself, or it is the
    // own process's.
    void ProcessAuthenticated(Owner& owner, const qxhelper::BCommandPtr& command);

private:
    // True when an awaiting callback took the command and it goes no further.
    bool MatchAnswer(const qxhelper::BCommand& command);

    LinkState& m_link;
    const std::shared_ptr<AnswerCallbackRegistry> m_answers;
};

} // namespace qxinterprocessbase
