/* The transitions of the client's connections and of a renewal. The switches
 * have no default, so that a new state or event is a compiler warning in each
 * of them (-Wswitch-enum) until its cases are decided. */
#include "ClientPrivate.h"

#include <string.h>

static int Move(int allowed, CmiLinkState to, CmiLinkState* next)
{
  if (allowed)
    *next = to;
  return allowed;
}

static int LostFrom(CmiLinkState state, CmiLinkState* next)
{
  switch (state) {
  case CMI_LINK_IDLE:
  case CMI_LINK_STARTING:
    return 0; /* a loss of nothing: a stray report after the end */
  case CMI_LINK_CONNECTING:
  case CMI_LINK_LOST:
    return 1; /* one more failed attempt */
  case CMI_LINK_ONLINE:
    return Move(1, CMI_LINK_LOST, next);
  case CMI_LINK_FINISHING:
    /* Nothing can finish any more: the disconnect goes on at once. */
    return Move(1, CMI_LINK_STOPPING, next);
  case CMI_LINK_STOPPING:
    return Move(1, CMI_LINK_IDLE, next);
  }
  return 0;
}

static int DisconnectFrom(CmiLinkState state, CmiLinkState* next)
{
  switch (state) {
  case CMI_LINK_ONLINE:
    return Move(1, CMI_LINK_FINISHING, next);
  case CMI_LINK_CONNECTING:
  case CMI_LINK_LOST:
    return Move(1, CMI_LINK_STOPPING, next); /* nothing unconfirmed can finish */
  case CMI_LINK_IDLE:
  case CMI_LINK_STARTING: /* QXCMI_Connect has not returned yet */
  case CMI_LINK_FINISHING:
  case CMI_LINK_STOPPING:
    return 0;
  }
  return 0;
}

static int LinkNext(CmiLinkState state, CmiLinkEvent event, CmiLinkState* next)
{
  switch (event) {
  case CMI_ON_CONNECT_ASKED:
    return Move(state == CMI_LINK_IDLE, CMI_LINK_STARTING, next);
  case CMI_ON_THREAD_STARTED:
    return Move(state == CMI_LINK_STARTING, CMI_LINK_CONNECTING, next);
  case CMI_ON_START_FAILED:
    return Move(state == CMI_LINK_STARTING, CMI_LINK_IDLE, next);
  case CMI_ON_ACCEPTED:
    return Move(state == CMI_LINK_CONNECTING || state == CMI_LINK_LOST, CMI_LINK_ONLINE, next);
  case CMI_ON_SEND:
    return state == CMI_LINK_ONLINE;
  case CMI_ON_LOST:
    return LostFrom(state, next);
  case CMI_ON_DISCONNECT_ASKED:
    return DisconnectFrom(state, next);
  case CMI_ON_QUEUE_DRAINED:
    return Move(state == CMI_LINK_FINISHING, CMI_LINK_STOPPING, next);
  case CMI_ON_ENDED:
    return Move(state != CMI_LINK_IDLE, CMI_LINK_IDLE, next);
  }
  return 0;
}

int CmiMainApply(CmiLinks* links, CmiLinkEvent event) { return LinkNext(links->main, event, &links->main); }

int CmiRenewalOwnsConnection(CmiRenewalState state)
{
  switch (state) {
  case CMI_RENEWAL_SWAPPING:
  case CMI_RENEWAL_RECONNECTING:
  case CMI_RENEWAL_RECONNECTED:
    return 1;
  case CMI_RENEWAL_IDLE:
  case CMI_RENEWAL_REQUESTED:
  case CMI_RENEWAL_QUEUED:
    return 0;
  }
  return 0;
}

/* A provisioning writes the key and certificate a renewal would put in
 * place, and takes the pending key: it waits for a swap, and a request still
 * unanswered is given up (the cloud's answer to it is then ignored). */
int CmiProvisionApply(CmiLinks* links, CmiLinkEvent event)
{
  if (event == CMI_ON_SEND || event == CMI_ON_DISCONNECT_ASKED || event == CMI_ON_QUEUE_DRAINED)
    return 0; /* its end is CMI_ON_ENDED, its one publish its own */
  if (event == CMI_ON_CONNECT_ASKED) {
    if (links->renewal == CMI_RENEWAL_QUEUED || CmiRenewalOwnsConnection(links->renewal) ||
        links->provision != CMI_LINK_IDLE)
      return 0;
    if (links->renewal == CMI_RENEWAL_REQUESTED)
      links->renewal = CMI_RENEWAL_IDLE;
  }
  return LinkNext(links->provision, event, &links->provision);
}

static int Renew(int allowed, CmiRenewalState to, CmiRenewalState* state)
{
  if (allowed)
    *state = to;
  return allowed;
}

int CmiRenewalApply(CmiLinks* links, CmiRenewalEvent event)
{
  CmiRenewalState* s = &links->renewal;
  /* Nothing of a renewal starts while the device provisions. */
  const int provisioning = links->provision != CMI_LINK_IDLE;
  switch (event) {
  case CMI_ON_RENEWAL_ASKED:
    return Renew(!provisioning && (*s == CMI_RENEWAL_IDLE || *s == CMI_RENEWAL_REQUESTED), CMI_RENEWAL_REQUESTED, s);
  case CMI_ON_CERTIFICATE_TAKEN:
    return Renew(*s == CMI_RENEWAL_REQUESTED, CMI_RENEWAL_QUEUED, s);
  case CMI_ON_NEW_CA_TAKEN:
    /* One renewal at a time: a CA offered beside a pending request waits
     * for the next check. */
    return Renew(!provisioning && *s == CMI_RENEWAL_IDLE, CMI_RENEWAL_QUEUED, s);
  case CMI_ON_RENEWAL_GIVEN_UP:
    return Renew(*s == CMI_RENEWAL_REQUESTED || *s == CMI_RENEWAL_QUEUED, CMI_RENEWAL_IDLE, s);
  case CMI_ON_SWAP_STARTED:
    return Renew(*s == CMI_RENEWAL_QUEUED, CMI_RENEWAL_SWAPPING, s);
  case CMI_ON_RECONNECT_ASKED:
    return Renew(CmiRenewalOwnsConnection(*s), CMI_RENEWAL_RECONNECTING, s);
  case CMI_ON_RECONNECT_DONE:
    return Renew(*s == CMI_RENEWAL_RECONNECTING, CMI_RENEWAL_RECONNECTED, s);
  case CMI_ON_SWAP_ENDED:
    return Renew(CmiRenewalOwnsConnection(*s), CMI_RENEWAL_IDLE, s);
  }
  return 0;
}

enum { CARRIES = 1, ENDING = 2 };

static int Traits(CmiLinkState state)
{
  switch (state) {
  case CMI_LINK_IDLE:
  case CMI_LINK_STOPPING:
    return ENDING;
  case CMI_LINK_ONLINE:
  case CMI_LINK_FINISHING:
    return CARRIES;
  case CMI_LINK_STARTING:
  case CMI_LINK_CONNECTING:
  case CMI_LINK_LOST:
    return 0;
  }
  return 0;
}

int CmiLinkCarries(CmiLinkState state) { return (Traits(state) & CARRIES) != 0; }

int CmiLinkEnding(CmiLinkState state) { return (Traits(state) & ENDING) != 0; }

/* Those who wait on the client hear of every change. */
static int Told(QXCMI_ClientTag* client, const CmiLinks* before, int allowed)
{
  if (memcmp(before, &client->links, sizeof *before) != 0)
    pthread_cond_broadcast(&client->changed);
  return allowed;
}

int CmiMainEventLocked(QXCMI_ClientTag* client, CmiLinkEvent event)
{
  const CmiLinks before = client->links;
  return Told(client, &before, CmiMainApply(&client->links, event));
}

int CmiProvisionEventLocked(QXCMI_ClientTag* client, CmiLinkEvent event)
{
  const CmiLinks before = client->links;
  return Told(client, &before, CmiProvisionApply(&client->links, event));
}

int CmiRenewalEventLocked(QXCMI_ClientTag* client, CmiRenewalEvent event)
{
  const CmiLinks before = client->links;
  return Told(client, &before, CmiRenewalApply(&client->links, event));
}
