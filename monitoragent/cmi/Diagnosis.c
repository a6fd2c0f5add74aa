/* Why a connection failed, in words an operator can act on: the file and the
 * system's reason, the host that does not resolve, the check of the broker's
 * certificate that failed. libmosquitto reports most of these as one code
 * ("TLS error", "lookup error"); the texts here ask the system and OpenSSL. */
#include "ClientPrivate.h"

#include <errno.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

enum { PROBE_CONNECT_MS = 1000, PROBE_TLS_MS = 2000 };

/* The stream addresses of host:port; getaddrinfo's code. */
static int Lookup(const char* host, int port, struct addrinfo** found)
{
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  *found = NULL;
  return getaddrinfo(host, service, &hints, found);
}

/* A TCP connection to host:port within the time; the descriptor (blocking),
 * or -1 with *error set (a getaddrinfo code when *lookup is set). */
static int ConnectTcp(const char* host, int port, int* error, int* lookup)
{
  struct addrinfo* found = NULL;
  *lookup = 0;
  *error = 0;
  if (host == NULL) {
    *error = EINVAL;
    return -1;
  }
  int rc = Lookup(host, port, &found);
  if (rc != 0) {
    *lookup = 1;
    *error = rc;
    return -1;
  }
  int connected = -1;
  for (struct addrinfo* a = found; a != NULL && connected < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *error = errno;
      continue;
    }
    *error = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      *error = errno;
      if (*error == EINPROGRESS) {
        struct pollfd wait = {fd, POLLOUT, 0};
        socklen_t length = sizeof *error;
        if (poll(&wait, 1, PROBE_CONNECT_MS) <= 0)
          *error = ETIMEDOUT;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, error, &length) != 0)
          *error = errno;
      }
    }
    if (*error == 0) {
      int flags = fcntl(fd, F_GETFL);
      if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      connected = fd;
    } else {
      close(fd);
    }
  }
  freeaddrinfo(found);
  return connected;
}

int CmiProbeConnectError(const char* host, int port)
{
  int error = 0;
  int lookup = 0;
  int fd = ConnectTcp(host, port, &error, &lookup);
  if (fd >= 0)
    close(fd);
  return lookup ? 0 : error;
}

void CmiConnectFailureText(QXCMI_ClientTag* client, int port, int provisioning, int rc, int error, char* out,
                           size_t size)
{
  const char* host = client->host;
  char reason[224];
  if (rc == MOSQ_ERR_TLS && CmiProbeTls(client, port, provisioning, reason, sizeof reason)) {
    snprintf(out, size, "%s:%d: TLS: %s", host, port, reason);
  } else if (rc == MOSQ_ERR_EAI) {
    /* libmosquitto keeps the lookup's own code to itself: ask again. */
    struct addrinfo* found = NULL;
    int lookupError = host != NULL ? Lookup(host, port, &found) : 0;
    if (found != NULL)
      freeaddrinfo(found);
    snprintf(out, size, "%s:%d: %s", host != NULL ? host : "(no host)", port,
             lookupError != 0 ? gai_strerror(lookupError) : "the host name could not be looked up");
  } else if (rc == MOSQ_ERR_ERRNO) {
    snprintf(out, size, "%s:%d: %s", host != NULL ? host : "(no host)", port, strerror(error));
  } else {
    snprintf(out, size, "%s:%d: %s", host != NULL ? host : "(no host)", port, mosquitto_strerror(rc));
  }
}

void CmiTlsFilesText(QXCMI_ClientTag* client, const char* cert, const char* key, char* out, size_t size)
{
  const struct {
    const char* what;
    const char* path;
  } files[] = {{"CA file", client->caFile}, {"certificate file", cert}, {"key file", key}};
  for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
    if (files[i].path == NULL)
      continue;
    int fd = open(files[i].path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      snprintf(out, size, "%s \"%s\": %s", files[i].what, files[i].path, strerror(errno));
      return;
    }
    close(fd);
  }
  const char* ca = client->caFile != NULL ? client->caFile : "";
  if (cert == NULL || key == NULL)
    snprintf(out, size, "the TLS library refused the CA file \"%s\"", ca);
  else
    snprintf(out, size, "the TLS library refused the CA file \"%s\", the certificate \"%s\" or the key \"%s\"", ca,
             cert, key);
}

/* The last error OpenSSL queued on this thread, or NULL. */
static const char* OpenSslReason(unsigned long* code)
{
  *code = ERR_peek_last_error();
  return *code != 0 ? ERR_reason_error_string(*code) : NULL;
}

static void DescribeVerdict(QXCMI_ClientTag* client, long verdict, char* out, size_t size)
{
  if (verdict == X509_V_ERR_HOSTNAME_MISMATCH)
    snprintf(out, size, "the broker's certificate fails the host name check: it does not name \"%s\" (%s)",
             client->host, X509_verify_cert_error_string(verdict));
  else if (verdict == X509_V_ERR_IP_ADDRESS_MISMATCH)
    /* An address in MqttHost is checked against the addresses the
     * certificate lists; most broker certificates list names only. */
    snprintf(out, size,
             "the broker's certificate fails the address check: it does not name the address \"%s\" "
             "(MqttHost must be a name or address the broker's certificate holds)",
             client->host);
  else
    snprintf(out, size, "the broker's certificate fails the authority check against the CA file \"%s\": %s",
             client->caFile, X509_verify_cert_error_string(verdict));
}

/* TLS 1.3: a listener that wants a client certificate says so only after
 * the handshake, in an alert. */
static int DescribeAlert(SSL* ssl, int provisioning, char* out, size_t size)
{
  char byte;
  unsigned long code = 0;
  const char* reason = NULL;
  if (SSL_read(ssl, &byte, 1) > 0 || (reason = OpenSslReason(&code)) == NULL)
    return 0;
  int wantsCertificate = ERR_GET_REASON(code) == SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED;
  snprintf(out, size, "the broker ended the TLS connection: %s%s", reason,
           wantsCertificate && provisioning
               ? " (this listener wants a client certificate: MqttProvisionPort must name the provisioning "
                 "listener)"
               : "");
  return 1;
}

static int ProbeHandshake(QXCMI_ClientTag* client, SSL* ssl, int provisioning, char* out, size_t size)
{
  int connected = SSL_connect(ssl) == 1;
  long verdict = SSL_get_verify_result(ssl);
  if (connected && verdict != X509_V_OK) {
    DescribeVerdict(client, verdict, out, size);
    return 1;
  }
  if (connected)
    return DescribeAlert(ssl, provisioning, out, size);
  unsigned long code = 0;
  const char* reason = OpenSslReason(&code);
  if (reason == NULL)
    return 0;
  snprintf(out, size, "the TLS handshake failed: %s", reason);
  return 1;
}

int CmiProbeTls(QXCMI_ClientTag* client, int port, int provisioning, char* out, size_t size)
{
  int error = 0;
  int lookup = 0;
  int fd = ConnectTcp(client->host, port, &error, &lookup);
  if (fd < 0)
    return 0;
  struct timeval limit = {PROBE_TLS_MS / 1000, (PROBE_TLS_MS % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int found = 0;
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = NULL;
  /* The verdict is read, not enforced: the handshake goes on so that the
   * result of each check can be asked for. Nothing is sent over it. */
  if (context != NULL && SSL_CTX_load_verify_locations(context, client->caFile, NULL) == 1) {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, NULL);
    ssl = SSL_new(context);
  }
  if (ssl != NULL && SSL_set_fd(ssl, fd) == 1 && SSL_set_tlsext_host_name(ssl, client->host) == 1 &&
      SSL_set1_host(ssl, client->host) == 1)
    found = ProbeHandshake(client, ssl, provisioning, out, size);
  SSL_free(ssl);
  SSL_CTX_free(context);
  close(fd);
  /* libmosquitto reads this thread's error queue after its own calls. */
  ERR_clear_error();
  return found;
}

/* libmosquitto names its own keep-alive verdict "Unknown error.". */
const char* CmiFailureText(int rc, int error)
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
const char* CmiAttemptFailureText(QxcmiLoop* loop, QXCMI_ClientTag* client, int rc, int error, char* out, size_t size)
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
  snprintf(out, size, "%s", CmiFailureText(rc, error));
  return out;
}
