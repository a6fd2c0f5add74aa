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

/* The handle the loop's kind of connection has now; the lock is held. */
static struct mosquitto* CurrentLocked(QxcmiLoop* loop, QXCMI_ClientTag* client)
{
  return loop->provisioning ? client->provision : client->main;
}

static int Stopping(QxcmiLoop* loop, QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  int stop = loop->stopping || CurrentLocked(loop, client) != loop->handle;
  pthread_mutex_unlock(&client->lock);
  return stop;
}

/* The broker accepted the handle's current connection. */
static int Accepted(QxcmiLoop* loop, QXCMI_ClientTag* client)
{
  pthread_mutex_lock(&client->lock);
  int accepted =
      CurrentLocked(loop, client) == loop->handle && (loop->provisioning ? client->provisionOnline : client->online);
  pthread_mutex_unlock(&client->lock);
  return accepted;
}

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
  if (attempting && (fds[0].revents & (POLLERR | POLLHUP)) != 0 && !Accepted(loop, mosquitto_userdata(handle))) {
    /* A refused connect shows here first: read its reason before libmosquitto
     * writes to the dead socket, which would only tell of a broken pipe. */
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
      errno = error;
      return MOSQ_ERR_ERRNO;
    }
  }
  /* Reading also carries the TLS handshake on, whichever way it waits; on an
   * accepted connection a socket that is only writable has nothing to read. */
  if ((fds[0].revents & ~POLLOUT) != 0 || (attempting && fds[0].revents != 0)) {
    errno = 0;
    int rc = mosquitto_loop_read(handle, 1);
    int readError = errno;
    /* Records the context read ahead wait there, not in the socket: they are
     * read on until libmosquitto meets the end of what is there (EAGAIN). */
    SSL* tls = mosquitto_ssl_get(handle);
    while (rc == MOSQ_ERR_SUCCESS && readError != EAGAIN && tls != NULL && SSL_has_pending(tls) &&
           mosquitto_socket(handle) >= 0) {
      errno = 0;
      rc = mosquitto_loop_read(handle, 1);
      readError = errno;
      tls = mosquitto_ssl_get(handle);
    }
    if ((fds[0].revents & POLLIN) != 0) {
      /* The broker sent something: it lives, whatever the ping's answer. */
      loop->lastInMs = CmiNowMs();
      loop->pingSentMs = 0;
    }
    if (rc != MOSQ_ERR_SUCCESS)
      return rc;
    if (mosquitto_socket(handle) < 0)
      return MOSQ_ERR_NO_CONN;
    if (attempting && (fds[0].revents & (POLLERR | POLLHUP)) != 0 && !Accepted(loop, mosquitto_userdata(handle))) {
      /* The handshake's read has usually taken the socket's error already. */
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error == 0)
        error = readError != 0 && readError != EAGAIN ? readError : ECONNRESET;
      errno = error;
      return MOSQ_ERR_ERRNO;
    }
  }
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
  mosquitto_loop_read(handle, 1);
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

/* Serves one connection attempt and the connection it makes until it ends or
 * the thread is stopped (CMI_LOOP_STOPPED). *accepted tells whether the broker
 * accepted it. */
static int Serve(QxcmiLoop* loop, struct mosquitto* handle, int* accepted)
{
  QXCMI_ClientTag* client = mosquitto_userdata(handle);
  int64_t deadline = CmiNowMs() + CMI_ATTEMPT_TIMEOUT_MS;
  int64_t drainUntil = 0;
  *accepted = 0;
  loop->lastInMs = loop->lastOutMs = CmiNowMs();
  loop->pingSentMs = 0;
  for (;;) {
    int stop = Stopping(loop, client);
    if (!*accepted && Accepted(loop, client)) {
      *accepted = 1;
      loop->lastFailure[0] = '\0';
      if (!loop->provisioning) {
        pthread_mutex_lock(&client->lock);
        client->lastConnectFailure[0] = '\0';
        pthread_mutex_unlock(&client->lock);
      }
      loop->tlsProbed = 0;
      CmiForgetLibraryLine(client);
      if (loop->outage) {
        loop->outage = 0;
        CmiLog(client, "%s back: the broker accepted the connection again", Kind(loop));
      }
    }
    int64_t now = CmiNowMs();
    int waitMs = *accepted ? IdleWaitMs(loop, now) : CMI_POLL_MS;
    if (stop) {
      /* The disconnect asked for is sent before the thread ends. */
      if (drainUntil == 0)
        drainUntil = now + CMI_DRAIN_MS;
      if (mosquitto_socket(handle) < 0 || now >= drainUntil)
        return CMI_LOOP_STOPPED;
      waitMs = (int)(drainUntil - now);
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

/* libmosquitto names its own keep-alive verdict "Unknown error.". */
static const char* FailureText(int rc, int error)
{
  if (rc == MOSQ_ERR_KEEPALIVE)
    return "no answer to the keep-alive ping within the period";
  return rc == MOSQ_ERR_ERRNO ? strerror(error) : mosquitto_strerror(rc);
}

/* libmosquitto may meet a refused connect in its first write of the TLS
 * handshake and then report the second one, a broken pipe, and tells a
 * failure once TCP got through (in the handshake, or the broker closing at
 * once) as a TLS error, a protocol error or a lost connection, without its
 * reason. A plain TCP connect to the broker tells which it was
 * (CmiProbeConnectError); when it gets through, a handshake of our own asks
 * OpenSSL which check failed, once until the broker accepts again, and its
 * answer stands for the failures that follow. */
static const char* AttemptFailureText(QxcmiLoop* loop, QXCMI_ClientTag* client, int rc, int error, char* out,
                                      size_t size)
{
  int tcpLevel = rc == MOSQ_ERR_ERRNO &&
                 (error == ECONNREFUSED || error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH);
  int afterTcp = 0;
  if (!tcpLevel && rc != MOSQ_ERR_EAI && rc != MOSQ_ERR_NOMEM && rc != MOSQ_ERR_INVAL) {
    int probed = CmiProbeConnectError(client->host, loop->port);
    if (probed != 0) {
      rc = MOSQ_ERR_ERRNO;
      error = probed;
    } else {
      afterTcp = 1;
    }
  }
  if (afterTcp && !loop->tlsProbed) {
    loop->tlsProbed = 1;
    char reason[224];
    loop->tlsReason[0] = '\0';
    if (CmiProbeTls(client, loop->port, loop->provisioning, reason, sizeof reason))
      snprintf(loop->tlsReason, sizeof loop->tlsReason, "TLS: %s", reason);
  }
  if (afterTcp && loop->tlsReason[0] != '\0')
    return loop->tlsReason;
  snprintf(out, size, "%s", FailureText(rc, error));
  return out;
}

/* Every failed attempt reaches the connect callback; the log hears of it
 * only when its reason differs from the one logged last, so that a broker
 * that stays down gives one line, not one a second. */
static void ReportFailedAttempt(QxcmiLoop* loop, QXCMI_ClientTag* client, int rc)
{
  int error = errno;
  char text[sizeof loop->lastFailure];
  const char* reason = AttemptFailureText(loop, client, rc, error, text, sizeof text);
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
  } else {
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
    pthread_mutex_lock(&client->lock);
    if (loop->provisioning && client->provision == handle)
      client->provisionOnline = 0;
    else if (!loop->provisioning && client->main == handle)
      client->online = 0;
    pthread_cond_broadcast(&client->changed);
    pthread_mutex_unlock(&client->lock);
    /* A connection the broker had accepted reports its loss through the
     * disconnect callback; the attempts after it stay quiet, as libmosquitto's
     * own reconnects do. */
    if (accepted && !IsFatal(rc)) {
      int saved = errno;
      if (Stopping(loop, client))
        break;
      loop->outage = 1;
      if (rc == CMI_LOOP_NO_PING_ANSWER)
        snprintf(loop->lastFailure, sizeof loop->lastFailure, "no answer to the keep-alive ping within %d s",
                 PingAnswerSeconds(loop));
      else
        snprintf(loop->lastFailure, sizeof loop->lastFailure, "%s", FailureText(rc, saved));
      CmiLog(client, "%s lost: %s", Kind(loop), loop->lastFailure);
    } else {
      int saved = errno;
      if (Stopping(loop, client))
        break;
      errno = saved;
      if (accepted) {
        loop->outage = 1;
        loop->lastFailure[0] = '\0';
      }
      ReportFailedAttempt(loop, client, rc);
    }
    for (;;) {
      if (Pause(loop, client, CMI_RECONNECT_DELAY_MS))
        goto stopped;
      rc = mosquitto_reconnect_async(handle);
      if (rc == MOSQ_ERR_SUCCESS)
        break;
      int saved = errno;
      if (Stopping(loop, client))
        goto stopped;
      errno = saved;
      ReportFailedAttempt(loop, client, rc);
    }
  }
stopped:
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
  int rc = pthread_create(&loop->thread, NULL, MainNetworkThread, loop);
  if (rc == 0) {
    loop->next = client->loops;
    client->loops = loop;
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

void CmiEndOwnLoopLocked(QXCMI_ClientTag* client, struct mosquitto* handle)
{
  QxcmiLoop* loop = FindLoopLocked(client, handle);
  if (loop == NULL)
    return;
  loop->stopping = 1;
  CmiWakeLoopLocked(client, handle);
}

int CmiStopOwnLoop(QXCMI_ClientTag* client, struct mosquitto* handle)
{
  pthread_mutex_lock(&client->lock);
  QxcmiLoop* loop = FindLoopLocked(client, handle);
  if (loop == NULL) {
    pthread_mutex_unlock(&client->lock);
    return 0;
  }
  loop->stopping = 1;
  pthread_cond_broadcast(&client->changed);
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
