/* The network thread of a main connection, and of the provisioning
 * connection, which must name its failures just as well.
 *
 * libmosquitto's own loop (mosquitto_loop, and so mosquitto_loop_forever and
 * mosquitto_loop_start) times its wait by the next keep-alive message; with a
 * keep-alive of 0 that time is always past and the loop never sleeps. It also
 * cannot tell a refused or reset connection from a TLS handshake still under
 * way, and waits on such a socket for ever. So this thread waits on the socket
 * itself, hands the reading, writing and keep-alive work to libmosquitto, and
 * makes every attempt end: a broken socket before the broker answered, or no
 * answer in time, counts as a failed attempt and the next one follows a
 * second later. An idle connection sleeps until its next keep-alive message
 * is due, or until something wakes it (data, a publish, the stop). A ping
 * the broker leaves unanswered ends the connection when its answer is due,
 * half a keep-alive period after it, rather than at libmosquitto's next
 * keep-alive a whole period later. */
#include "ClientPrivate.h"

#include <errno.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum {
  CMI_RECONNECT_DELAY_MS = 1000,
  /* The wait once the keep-alive work is due and libmosquitto has not done
   * it yet, and the longest wait without a keep-alive. */
  CMI_POLL_MS = 1000,
  /* The broker must have accepted an attempt by then. */
  CMI_ATTEMPT_TIMEOUT_MS = 30000,
  /* Time a stopped connection gets to send what it still holds (the DISCONNECT). */
  CMI_DRAIN_MS = 2000,
  CMI_LOOP_STOPPED = -1000,
  /* The broker did not answer the keep-alive ping in time. */
  CMI_LOOP_NO_PING_ANSWER = -1001
};

/* The pipe holds at most one byte: a writer writes only when it finds the
 * flag clear. The byte is read before the flag is cleared, so that no
 * writer's byte is taken while its flag stays set (every later wake-up would
 * be lost); a writer that finds the flag still set has queued its work
 * before the clear, and the loop looks for work after it. */
static void DrainWake(QxcmiLoop* loop)
{
  char buffer[64];
  ssize_t got = read(loop->wake[0], buffer, sizeof buffer);
  (void)got;
  __atomic_store_n(&loop->wakePending, 0, __ATOMIC_SEQ_CST);
}

/* Every return from the loop's waits, for tests: an idle connection must
 * wake for its keep-alive only. */
static void CountWakeUp(QxcmiLoop* loop) { __atomic_fetch_add(&loop->wakeUps, 1, __ATOMIC_RELAXED); }


void CmiWakeLoopLocked(QXCMI_ClientTag* client, struct mosquitto* handle)
{
  for (QxcmiLoop* loop = client->loops; loop != NULL; loop = loop->next) {
    if (loop->handle == handle) {
      /* One byte wakes the thread however much was queued before it drains
       * the pipe: a wake-up still pending needs no other. */
      if (__atomic_exchange_n(&loop->wakePending, 1, __ATOMIC_SEQ_CST) == 0) {
        ssize_t written = write(loop->wake[1], "w", 1);
        (void)written;
      }
      return;
    }
  }
}

/* Whether the loop's handle is the one its kind of connection has now; the
 * lock is held. */
static int CurrentLocked(QxcmiLoop* loop, QXCMI_ClientTag* client)
{
  return loop->handle == (loop->provisioning ? client->provision : client->main);
}

/* An event of the loop's own connection, ignored once it is not current. */
static void EventLocked(QxcmiLoop* loop, QXCMI_ClientTag* client, CmiLinkEvent event)
{
  if (CurrentLocked(loop, client))
    (loop->provisioning ? CmiProvisionEventLocked : CmiMainEventLocked)(client, event);
}

/* The state of the loop's connection; a handle that is no longer the current
 * one has ended. */
static CmiLinkState Seen(QxcmiLoop* loop, QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  CmiLinkState state = !CurrentLocked(loop, client) ? CMI_LINK_IDLE
                       : loop->provisioning         ? client->links.provision
                                                    : client->links.main;
  pthread_mutex_unlock(&client->lock);
  return state;
}

static int Stopping(QxcmiLoop* loop, QXCMI_ClientTag* client) { return CmiLinkEnding(Seen(loop, client)); }

/* The broker accepted the handle's current connection. */
static int Accepted(QxcmiLoop* loop, QXCMI_ClientTag* client) { return CmiLinkCarries(Seen(loop, client)); }

static const char* Kind(QxcmiLoop* loop) { return loop->provisioning ? "Provisioning connection" : "Connection"; }

/* Waits the time given unless the thread is stopped meanwhile (1). */
static int Pause(QxcmiLoop* loop, QXCMI_ClientTag* client, int ms)
{
  int64_t deadline = CmiNowMs() + ms;
  for (;;) {
    if (Stopping(loop, client))
      return 1;
    int64_t left = deadline - CmiNowMs();
    if (left <= 0)
      return 0;
    struct pollfd wake = {loop->wake[0], POLLIN, 0};
    int ready = poll(&wake, 1, (int)left);
    CountWakeUp(loop);
    if (ready > 0)
      DrainWake(loop);
  }
}

/* libmosquitto pings when keep-alive seconds have passed since the last
 * packet it sent or the last it received, counted in whole seconds of the
 * monotonic clock. The times here are taken after each read and write, so
 * they are never earlier than its own: at this moment it has the ping due. */
static int64_t KeepAliveDueMs(const QxcmiLoop* loop)
{
  int64_t last = loop->lastInMs < loop->lastOutMs ? loop->lastInMs : loop->lastOutMs;
  return last + (int64_t)loop->keepAlive * 1000;
}

/* How long the broker has to answer a ping: half a keep-alive period in
 * whole seconds, as long as the broker itself waits beyond the period before
 * it gives up on a silent client. */
static int PingAnswerSeconds(const QxcmiLoop* loop) { return loop->keepAlive >= 2 ? loop->keepAlive / 2 : 1; }

static int64_t PingAnswerMs(const QxcmiLoop* loop) { return (int64_t)PingAnswerSeconds(loop) * 1000; }

/* The error the socket holds; 0 for none or none to be had. */
static int SocketError(int sock)
{
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return 0;
  return error;
}

/* An attempt whose socket failed before the broker accepted it. */
static int RefusedAttempt(QxcmiLoop* loop, struct mosquitto* handle, int attempting, short revents)
{
  return attempting && (revents & (POLLERR | POLLHUP)) != 0 && !Accepted(loop, mosquitto_userdata(handle));
}

/* Whether OpenSSL holds data that can be read now. errno cannot tell after a
 * read: libmosquitto's write to its own wake-up pipe, full as nothing reads
 * it here, leaves EAGAIN behind every packet that queues an answer. A peek
 * opens the next record the context holds; an incomplete one waits for the
 * socket, where poll finds its rest. */
static int TlsDataWaiting(SSL* tls)
{
  if (tls == NULL || !SSL_has_pending(tls))
    return 0;
  if (SSL_pending(tls) > 0)
    return 1;
  unsigned char next;
  ERR_clear_error();
  int got = SSL_peek(tls, &next, 1);
  ERR_clear_error();
  return got > 0;
}

/* libmosquitto's reading. Records the context read ahead wait there, not in
 * the socket, which poll would find empty: they are read on while a whole
 * one is there. *lastError is the errno of the last read. */
static int ReadAhead(struct mosquitto* handle, int* lastError)
{
  errno = 0;
  int rc = mosquitto_loop_read(handle, 1);
  int readError = errno;
  while (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(handle) >= 0 && TlsDataWaiting(mosquitto_ssl_get(handle))) {
    errno = 0;
    rc = mosquitto_loop_read(handle, 1);
    readError = errno;
  }
  *lastError = readError;
  return rc;
}

/* The read of one wake-up, which also carries the TLS handshake on. */
static int ReadStep(QxcmiLoop* loop, struct mosquitto* handle, int sock, int attempting, short revents)
{
  int readError = 0;
  int rc = ReadAhead(handle, &readError);
  if ((revents & POLLIN) != 0) {
    /* The broker sent something: it lives, whatever the ping's answer. */
    loop->lastInMs = CmiNowMs();
    loop->pingSentMs = 0;
  }
  if (rc != MOSQ_ERR_SUCCESS)
    return rc;
  if (mosquitto_socket(handle) < 0)
    return MOSQ_ERR_NO_CONN;
  if (RefusedAttempt(loop, handle, attempting, revents)) {
    /* The handshake's read has usually taken the socket's error already. */
    int error = SocketError(sock);
    if (error == 0)
      error = readError != 0 && readError != EAGAIN ? readError : ECONNRESET;
    errno = error;
    return MOSQ_ERR_ERRNO;
  }
  return MOSQ_ERR_SUCCESS;
}

/* What is queued written, then libmosquitto's keep-alive work. */
static int WriteAndKeepAlive(QxcmiLoop* loop, struct mosquitto* handle)
{
  if (mosquitto_want_write(handle)) {
    int rc = mosquitto_loop_write(handle, 1);
    loop->lastOutMs = CmiNowMs();
    if (rc != MOSQ_ERR_SUCCESS)
      return rc;
  }
  int64_t now = CmiNowMs();
  if (loop->keepAlive > 0 && now >= KeepAliveDueMs(loop)) {
    /* Once due, libmosquitto either sends a ping and counts both directions
     * from now, or ends a connection whose last ping went unanswered. */
    loop->lastInMs = now;
    loop->lastOutMs = now;
    if (loop->pingSentMs == 0)
      loop->pingSentMs = now;
  }
  int rc = mosquitto_loop_misc(handle);
  /* What that queued (the ping) goes out now, not after one more wait. */
  if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(handle)) {
    rc = mosquitto_loop_write(handle, 1);
    loop->lastOutMs = CmiNowMs();
  }
  return rc;
}

/* One wait on the socket and the wake-up pipe, then libmosquitto's reading,
 * writing and keep-alive work. Returns a libmosquitto code; anything but
 * success ends the connection. */
static int RunOnce(QxcmiLoop* loop, struct mosquitto* handle, int attempting, int timeoutMs)
{
  int sock = mosquitto_socket(handle);
  if (sock < 0)
    return MOSQ_ERR_NO_CONN;
  struct pollfd fds[2] = {{sock, (short)(POLLIN | (mosquitto_want_write(handle) ? POLLOUT : 0)), 0},
                          {loop->wake[0], POLLIN, 0}};
  int count = poll(fds, 2, timeoutMs);
  CountWakeUp(loop);
  if (count < 0)
    return errno == EINTR ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ERRNO;
  if (fds[1].revents != 0)
    DrainWake(loop);
  short revents = fds[0].revents;
  if (RefusedAttempt(loop, handle, attempting, revents)) {
    /* A refused connect shows here first: read its reason before libmosquitto
     * writes to the dead socket, which would only tell of a broken pipe. */
    int error = SocketError(sock);
    if (error != 0) {
      errno = error;
      return MOSQ_ERR_ERRNO;
    }
  }
  /* On an accepted connection a socket that is only writable has nothing to
   * read; an attempt's handshake goes on whichever way it waits. */
  if ((revents & ~POLLOUT) != 0 || (attempting && revents != 0)) {
    int rc = ReadStep(loop, handle, sock, attempting, revents);
    if (rc != MOSQ_ERR_SUCCESS)
      return rc;
  }
  return WriteAndKeepAlive(loop, handle);
}

/* A ping whose answer is overdue ends the connection: the socket is shut, so
 * that libmosquitto sees the loss as it sees any other and reports it. */
static int PingUnanswered(QxcmiLoop* loop, struct mosquitto* handle, int64_t now)
{
  if (loop->pingSentMs == 0 || now < loop->pingSentMs + PingAnswerMs(loop))
    return 0;
  loop->pingSentMs = 0;
  int sock = mosquitto_socket(handle);
  if (sock >= 0)
    shutdown(sock, SHUT_RDWR);
  /* OpenSSL's "unexpected eof" of that socket would only come before the
   * loss line, which names the cause. */
  CmiMuteLibrary(1);
  mosquitto_loop_read(handle, 1);
  CmiMuteLibrary(0);
  return 1;
}

/* How long an accepted connection may sleep: until its keep-alive is due
 * (never without one), and the short poll once that time has come. */
static int IdleWaitMs(QxcmiLoop* loop, int64_t now)
{
  if (loop->keepAlive <= 0)
    return -1;
  int64_t left = KeepAliveDueMs(loop) - now;
  if (loop->pingSentMs != 0 && loop->pingSentMs + PingAnswerMs(loop) - now < left)
    left = loop->pingSentMs + PingAnswerMs(loop) - now;
  if (left <= 0)
    return CMI_POLL_MS;
  return left > INT32_MAX ? INT32_MAX : (int)left;
}

/* The broker accepted: the failures before are told again when they recur,
 * and an outage that was told is told to be over. */
static void ForgetFailures(QxcmiLoop* loop, QXCMI_ClientTag* client, int outage)
{
  loop->lastFailure[0] = '\0';
  if (!loop->provisioning) {
    pthread_mutex_lock(&client->lock);
    client->lastConnectFailure[0] = '\0';
    pthread_mutex_unlock(&client->lock);
  }
  loop->tlsProbed = 0;
  CmiForgetLibraryLine(client);
  if (outage)
    CmiLog(client, "%s back: the broker accepted the connection again", Kind(loop));
}

/* The disconnect asked for at a stop is sent before the thread ends: 1 once
 * the socket is closed or the drain's time is over, else *waitMs is what is
 * left of it. */
static int Drained(struct mosquitto* handle, int64_t now, int64_t* drainUntil, int* waitMs)
{
  if (*drainUntil == 0)
    *drainUntil = now + CMI_DRAIN_MS;
  if (mosquitto_socket(handle) < 0 || now >= *drainUntil)
    return 1;
  *waitMs = (int)(*drainUntil - now);
  return 0;
}

/* Serves one connection attempt and the connection it makes until it ends or
 * the thread is stopped (CMI_LOOP_STOPPED). *accepted tells whether the broker
 * accepted it. */
static int Serve(QxcmiLoop* loop, struct mosquitto* handle, int* accepted)
{
  QXCMI_ClientTag* client = mosquitto_userdata(handle);
  int64_t deadline = CmiNowMs() + CMI_ATTEMPT_TIMEOUT_MS;
  int64_t drainUntil = 0;
  /* The outage that was told is told to be over once the broker accepts. */
  int outage = Seen(loop, client) == CMI_LINK_LOST;
  *accepted = 0;
  loop->lastInMs = loop->lastOutMs = CmiNowMs();
  loop->pingSentMs = 0;
  for (;;) {
    int stop = Stopping(loop, client);
    if (!*accepted && Accepted(loop, client)) {
      *accepted = 1;
      ForgetFailures(loop, client, outage);
    }
    int64_t now = CmiNowMs();
    int waitMs = *accepted ? IdleWaitMs(loop, now) : CMI_POLL_MS;
    if (stop) {
      if (Drained(handle, now, &drainUntil, &waitMs))
        return CMI_LOOP_STOPPED;
    } else if (*accepted && PingUnanswered(loop, handle, now)) {
      return CMI_LOOP_NO_PING_ANSWER;
    } else if (!*accepted) {
      if (now >= deadline) {
        errno = ETIMEDOUT;
        return MOSQ_ERR_ERRNO;
      }
      if (deadline - now < waitMs)
        waitMs = (int)(deadline - now);
    }
    int rc = RunOnce(loop, handle, !*accepted && !stop, waitMs);
    if (rc != MOSQ_ERR_SUCCESS)
      return stop ? CMI_LOOP_STOPPED : rc;
  }
}

/* Every failed attempt reaches the connect callback; the log hears of it
 * only when its reason differs from the one logged last, so that a broker
 * that stays down gives one line, not one a second. */
static void ReportFailedAttempt(QxcmiLoop* loop, QXCMI_ClientTag* client, int rc)
{
  int error = errno;
  char text[sizeof loop->lastFailure];
  const char* reason = CmiAttemptFailureText(loop, client, rc, error, text, sizeof text);
  int told = CmiSameAsLast(loop->lastFailure, sizeof loop->lastFailure, reason);
  if (!loop->provisioning) {
    /* The connect call may have told this cause already (a handshake that
     * ends inside it): one cause of the main connection is told once
     * between the two, until a connection is made. */
    char full[sizeof client->lastConnectFailure];
    snprintf(full, sizeof full, "%s:%d: %s", client->host, loop->port, reason);
    pthread_mutex_lock(&client->lock);
    told = CmiSameAsLast(client->lastConnectFailure, sizeof client->lastConnectFailure, full) || told;
    pthread_mutex_unlock(&client->lock);
  }
  QXCMI_ClientTag* saved;
  CmiEnterCallback(client, &saved);
  if (!told) {
    if (loop->provisioning)
      CmiLog(client, "Provisioning connection attempt failed: %s (%s:%d)", reason, client->host, loop->port);
    else
      CmiLog(client, "Connection attempt failed: %s", reason);
  }
  if (loop->provisioning) {
    /* Provisioning goes on trying until its time-out, which then names
     * this reason rather than blaming the cloud. */
    pthread_mutex_lock(&client->lock);
    if (client->provision == loop->handle)
      snprintf(client->provisionFailure, sizeof client->provisionFailure, "%s", reason);
    pthread_mutex_unlock(&client->lock);
  } else if (rc != MOSQ_ERR_CONN_REFUSED) {
    /* A refusal in the broker's answer reached the callback with the
     * broker's reason already; the attempt is one failure, not two. */
    QXCMI_ErrorTag code = CmiMapMosquitto(rc, CMI_MAP_CONNECT);
    CmiReportConnect(client, code == QXCMI_SUCCESS ? QXCMI_ERR_UNKNOWN : code);
  }
  CmiLeaveCallback(saved);
}

/* Errors after which libmosquitto would give up for good; they are reported
 * even on a connection the broker had accepted. */
static int IsFatal(int rc)
{
  switch (rc) {
  case MOSQ_ERR_NOMEM:
  case MOSQ_ERR_PROTOCOL:
  case MOSQ_ERR_INVAL:
  case MOSQ_ERR_NOT_FOUND:
  case MOSQ_ERR_TLS:
  case MOSQ_ERR_PAYLOAD_SIZE:
  case MOSQ_ERR_NOT_SUPPORTED:
  case MOSQ_ERR_AUTH:
  case MOSQ_ERR_ACL_DENIED:
  case MOSQ_ERR_UNKNOWN:
  case MOSQ_ERR_EAI:
  case MOSQ_ERR_PROXY:
    return 1;
  default:
    return 0;
  }
}

/* Tells how the connection or its attempt ended; 1 when the thread is being
 * stopped instead. A connection the broker had accepted reports its loss
 * through the disconnect callback; the attempts after it stay quiet, as
 * libmosquitto's own reconnects do. */
static int TellEnd(QxcmiLoop* loop, QXCMI_ClientTag* client, int rc, int accepted)
{
  int saved = errno;
  if (Stopping(loop, client))
    return 1;
  if (accepted && !IsFatal(rc)) {
    if (rc == CMI_LOOP_NO_PING_ANSWER)
      snprintf(loop->lastFailure, sizeof loop->lastFailure, "no answer to the keep-alive ping within %d s",
               PingAnswerSeconds(loop));
    else
      snprintf(loop->lastFailure, sizeof loop->lastFailure, "%s", CmiFailureText(rc, saved));
    CmiLog(client, "%s lost: %s", Kind(loop), loop->lastFailure);
    return 0;
  }
  errno = saved;
  if (accepted)
    loop->lastFailure[0] = '\0';
  ReportFailedAttempt(loop, client, rc);
  return 0;
}

/* Tries again after the reconnect delay until an attempt starts; 1 when the
 * thread is stopped meanwhile. */
static int Reconnect(QxcmiLoop* loop, QXCMI_ClientTag* client, struct mosquitto* handle)
{
  for (;;) {
    if (Pause(loop, client, CMI_RECONNECT_DELAY_MS))
      return 1;
    int rc = mosquitto_reconnect_async(handle);
    if (rc == MOSQ_ERR_SUCCESS)
      return 0;
    int saved = errno;
    if (Stopping(loop, client))
      return 1;
    errno = saved;
    ReportFailedAttempt(loop, client, rc);
  }
}

static void* MainNetworkThread(void* argument)
{
  QxcmiLoop* loop = argument;
  /* An operator tells the agent's threads apart by name (top -H, ps -L). */
  pthread_setname_np(pthread_self(), loop->provisioning ? "provisioning" : "network");
  struct mosquitto* handle = loop->handle;
  QXCMI_ClientTag* client = mosquitto_userdata(handle);
  for (;;) {
    int accepted = 0;
    int rc = Serve(loop, handle, &accepted);
    if (rc == CMI_LOOP_STOPPED)
      break;
    /* Down for the client and those waiting on it, whether or not
     * libmosquitto told of it. */
    pthread_mutex_lock(&client->lock);
    EventLocked(loop, client, CMI_ON_LOST);
    pthread_mutex_unlock(&client->lock);
    if (TellEnd(loop, client, rc, accepted) || Reconnect(loop, client, handle))
      break;
  }
  return NULL;
}

int CmiStartOwnLoop(QXCMI_ClientTag* client, struct mosquitto* handle, int provisioning, int port, int keepAlive)
{
  QxcmiLoop* loop = calloc(1, sizeof *loop);
  if (loop == NULL)
    return MOSQ_ERR_NOMEM;
  loop->handle = handle;
  loop->provisioning = provisioning;
  loop->port = port;
  loop->keepAlive = keepAlive;
  loop->lastInMs = loop->lastOutMs = CmiNowMs();
  if (pipe2(loop->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    free(loop);
    return MOSQ_ERR_ERRNO;
  }
  pthread_mutex_lock(&client->lock);
  /* The thread cannot tell of the broker's answer before its connection
   * knows that it runs: it takes this lock first. */
  int rc = pthread_create(&loop->thread, NULL, MainNetworkThread, loop);
  if (rc == 0) {
    loop->next = client->loops;
    client->loops = loop;
    EventLocked(loop, client, CMI_ON_THREAD_STARTED);
  }
  pthread_mutex_unlock(&client->lock);
  if (rc != 0) {
    close(loop->wake[0]);
    close(loop->wake[1]);
    free(loop);
    return MOSQ_ERR_NOT_SUPPORTED;
  }
  return MOSQ_ERR_SUCCESS;
}

static QxcmiLoop* FindLoopLocked(QXCMI_ClientTag* client, struct mosquitto* handle)
{
  QxcmiLoop* loop = client->loops;
  while (loop != NULL && loop->handle != handle)
    loop = loop->next;
  return loop;
}

long QxcmiTesting_NetworkWakeUps(QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  QxcmiLoop* loop = FindLoopLocked(client, client->main);
  long count = loop != NULL ? __atomic_load_n(&loop->wakeUps, __ATOMIC_RELAXED) : -1;
  pthread_mutex_unlock(&client->lock);
  return count;
}

int CmiStopOwnLoop(QXCMI_ClientTag* client, struct mosquitto* handle)
{
  pthread_mutex_lock(&client->lock);
  QxcmiLoop* loop = FindLoopLocked(client, handle);
  if (loop == NULL) {
    pthread_mutex_unlock(&client->lock);
    return 0;
  }
  int own = pthread_equal(loop->thread, pthread_self());
  int other = loop->joining;
  if (!own && !other)
    loop->joining = 1;
  /* Someone else joins it: the handle is only safe to destroy once that ended. */
  while (other && FindLoopLocked(client, handle) == loop)
    CmiWaitUntil(client, CmiNowMs() + 1000);
  pthread_mutex_unlock(&client->lock);
  if (other)
    return 1;
  mosquitto_disconnect(handle);
  pthread_mutex_lock(&client->lock);
  CmiWakeLoopLocked(client, handle);
  pthread_mutex_unlock(&client->lock);
  if (own)
    return 1;
  pthread_join(loop->thread, NULL);
  pthread_mutex_lock(&client->lock);
  QxcmiLoop** link = &client->loops;
  while (*link != loop)
    link = &(*link)->next;
  *link = loop->next;
  pthread_cond_broadcast(&client->changed);
  pthread_mutex_unlock(&client->lock);
  close(loop->wake[0]);
  close(loop->wake[1]);
  free(loop);
  return 1;
}
