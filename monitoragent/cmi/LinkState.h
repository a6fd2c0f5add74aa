/* Where the client's connections stand: the main connection, the provisioning
 * connection and a renewal of the certificate or the CA each have one state,
 * changed only through the events below, under the client's lock. Which
 * states and which combinations of them can happen is written once, in
 * LinkState.c; an event the current state does not allow is refused and
 * changes nothing, so its caller does not act on it (a publish after a
 * disconnect was asked, a renewal while the device provisions). */
#ifndef QXCMI_LINK_STATE_H
#define QXCMI_LINK_STATE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The main and the provisioning connection. */
typedef enum CmiLinkState {
  CMI_LINK_IDLE,       /* none asked for, or it ended */
  CMI_LINK_STARTING,   /* its handle is being set up; no network thread runs for it yet */
  CMI_LINK_CONNECTING, /* attempts go on; the broker accepted none of them */
  CMI_LINK_ONLINE,     /* the broker accepted the current connection */
  CMI_LINK_LOST,       /* an accepted connection was lost and the attempts go on: an outage */
  CMI_LINK_FINISHING,  /* a disconnect lets the publishes the broker has not confirmed finish */
  CMI_LINK_STOPPING    /* the disconnect was sent: the next loss is the one asked for */
} CmiLinkState;

typedef enum CmiLinkEvent {
  CMI_ON_CONNECT_ASKED,    /* QXCMI_Connect or a provisioning sets up a new handle */
  CMI_ON_THREAD_STARTED,   /* the handle's network thread runs */
  CMI_ON_START_FAILED,     /* the connect or its thread could not be started */
  CMI_ON_ACCEPTED,         /* the broker accepted the connection */
  CMI_ON_SEND,             /* a publish: allowed only where the state stays as it is */
  CMI_ON_LOST,             /* the connection, or an attempt at it, ended */
  CMI_ON_DISCONNECT_ASKED, /* QXCMI_Disconnect (main connection only) */
  CMI_ON_QUEUE_DRAINED,    /* the unconfirmed publishes finished, or their time is over */
  CMI_ON_ENDED             /* the handle is given up: replaced, or provisioning told its outcome */
} CmiLinkEvent;

typedef enum CmiRenewalState {
  CMI_RENEWAL_IDLE,
  CMI_RENEWAL_REQUESTED,    /* a certificate request went out; its key waits for the certificate */
  CMI_RENEWAL_QUEUED,       /* a checked certificate or CA waits for the renewal thread */
  CMI_RENEWAL_SWAPPING,     /* that thread disconnected and puts the new files in place */
  CMI_RENEWAL_RECONNECTING, /* ... and waits for the broker to confirm a connection with them */
  CMI_RENEWAL_RECONNECTED   /* that outcome is in */
} CmiRenewalState;

typedef enum CmiRenewalEvent {
  CMI_ON_RENEWAL_ASKED,     /* a certificate request is sent (again: its new key replaces the last) */
  CMI_ON_CERTIFICATE_TAKEN, /* the cloud's certificate came for the request */
  CMI_ON_NEW_CA_TAKEN,      /* the cloud offered a new CA */
  CMI_ON_RENEWAL_GIVEN_UP,  /* the request or its answer failed before the swap */
  CMI_ON_SWAP_STARTED,      /* the renewal thread takes the queued files */
  CMI_ON_RECONNECT_ASKED,   /* with the new files, or with the old ones put back */
  CMI_ON_RECONNECT_DONE,    /* the broker confirmed or refused, or the attempt failed */
  CMI_ON_SWAP_ENDED         /* new or old, the files in place stay */
} CmiRenewalEvent;

typedef struct CmiLinks {
  CmiLinkState main;
  CmiLinkState provision;
  CmiRenewalState renewal;
} CmiLinks;

/* Each applies an event: 1 when the state allows it (it may stay as it was),
 * 0 when it is refused and nothing changed. The callers hold the client's
 * lock (ClientPrivate.h has the forms that take the client). */
int CmiMainApply(CmiLinks* links, CmiLinkEvent event);
int CmiProvisionApply(CmiLinks* links, CmiLinkEvent event);
int CmiRenewalApply(CmiLinks* links, CmiRenewalEvent event);

/* The broker accepted the connection, and it still carries publishes. */
int CmiLinkCarries(CmiLinkState state);
/* The network thread of a connection in this state is to end. */
int CmiLinkEnding(CmiLinkState state);
/* The renewal thread builds the main connection anew: its outcomes are the
 * renewal's, not the caller's. */
int CmiRenewalOwnsConnection(CmiRenewalState state);

#ifdef __cplusplus
}
#endif

#endif
