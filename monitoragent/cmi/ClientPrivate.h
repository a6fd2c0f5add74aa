/* The client record and the library's internal operations (not part of the
 * public interface; tests include it to reach the timing hooks). */
#ifndef QXCMI_CLIENT_PRIVATE_H
#define QXCMI_CLIENT_PRIVATE_H

#include "LinkState.h"
#include "qxcmi.h"

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mosquitto;

#define QXCMI_TOPIC_ROOT "v1.0"
#define QXCMI_DEFAULT_CA_FILE "/var/lib/halyard/certs/QuorixAuthority.crt"
/* Answers, certificates and files larger than this are refused unread. */
#define QXCMI_MAX_INPUT (256 * 1024)
/* What may wait in libmosquitto's queue of the main connection, unconfirmed:
 * a publish past either bound is refused at once rather than held in memory
 * for a link that cannot carry it. */
#define QXCMI_MAX_PENDING_PUBLISHES 256
#define QXCMI_MAX_PENDING_BYTES (1024 * 1024)
/* A publish unconfirmed for this long no longer counts (the broker dropped
 * it, or the connection it was sent on is gone). */
#define QXCMI_PENDING_FORGET_MS 120000
/* How many different notices of libmosquitto are told once. */
#define QXCMI_LIBRARY_LINES 8
/* How long QXCMI_Disconnect lets unconfirmed publishes finish. */
#define QXCMI_FINISH_IN_FLIGHT_MS 2000

/* Work that must not run on a network thread: stopping and destroying a
 * handle from its own callback would join or free the running thread. */
typedef struct QxcmiJob {
  int kind; /* QXCMI_JOB_* */
  char* certificate;
  char* key;
  struct QxcmiJob* next;
} QxcmiJob;

enum { QXCMI_JOB_RENEW_PAIR = 1, QXCMI_JOB_ROLL_CA = 2 };

/* The network thread of a main connection (NetworkLoop.c). */
typedef struct QxcmiLoop {
  struct mosquitto* handle;
  int provisioning; /* the handle is the provisioning connection's */
  int port;
  pthread_t thread;
  int wake[2]; /* a byte here wakes the thread: something to send, or stop */
  int joining;
  char lastFailure[256]; /* reason of the last failed attempt that was logged */
  int tlsProbed;         /* the reason of a TLS failure was asked for since the last acceptance */
  int keepAlive;         /* seconds, as given to libmosquitto; 0 for none */
  int64_t lastInMs;      /* end of the last read of what the broker sent, of the last write (CmiNowMs) */
  int64_t lastOutMs;
  int64_t pingSentMs;    /* the keep-alive ping libmosquitto sent, unanswered; 0 for none */
  int wakePending;       /* a byte is in the wake-up pipe (atomic) */
  long wakeUps;          /* returns from the thread's waits (atomic), for tests */
  char tlsReason[256];   /* what that probe found, "" for nothing */
  struct QxcmiLoop* next;
} QxcmiLoop;

struct QXCMI_ClientTag {
  /* Guards every mutable field below; never held while a callback of the
   * caller runs or while a network thread is joined. */
  pthread_mutex_t lock;
  pthread_cond_t changed; /* monotonic clock; broadcast on every state change */
  /* The renewal thread's own condition (monotonic clock): signalled only for
   * its work (a job, a retired handle, a deadline set) and its stop, so that
   * the traffic of the connection never wakes it. */
  pthread_cond_t work;
  /* Guards only the log callback: libmosquitto logs synchronously from calls
   * made under the client's lock. */
  pthread_mutex_t logLock;

  /* Connector file; fixed after QXCMI_NewClient. */
  char* host;
  int32_t port;
  int32_t provisionPort;
  int32_t keepAlive;
  char* caFile;
  char* certFolder;
  char* clientName;
  void* userData;

  struct mosquitto* main;
  struct mosquitto* provision;
  QxcmiLoop* loops;             /* running or not yet joined network threads of main connections */
  struct mosquitto** graveyard; /* handles retired from their own callbacks */
  size_t graveyardCount;

  char* clientId;
  char** retiredIds; /* earlier ids stay valid for QXCMI_GetClientId callers */
  size_t retiredCount;

  /* The main and the provisioning connection and a renewal; changed only
   * through the events of LinkState.h. */
  CmiLinks links;
  int renewalCode;  /* the outcome of a renewal's reconnect */
  int subscribeMid; /* subscription of the topic tree, confirms the connection */
  struct {
    int mid;
    size_t size;
    int64_t sentMs;
  } pending[QXCMI_MAX_PENDING_PUBLISHES]; /* unconfirmed publishes of the main connection */
  int pendingCount;
  size_t pendingBytes;

  /* The request of a provisioning in flight. */
  char* csr;
  size_t csrLength;
  char digest[65];
  char* pendingKey; /* PEM of the new private key, provisioning or renewal */
  int64_t provisionDeadlineMs;
  char provisionFailure[256];   /* reason of its last failed attempt, "" for none */
  char lastConnectFailure[512]; /* reason of the last failed QXCMI_Connect that was logged */

  QXCMI_LogCallback logCallback;
  QXCMI_LogCallback traceCallback; /* receiver of the packet trace, NULL for none; under logLock */
  /* libmosquitto's latest notices, told once until the broker accepts a
   * connection: a failed attempt gives several (the failure, then OpenSSL's
   * reason), which would come back in turn at every attempt. Under logLock. */
  char libraryLines[QXCMI_LIBRARY_LINES][256];
  int libraryLineNext;
  QXCMI_ConnectCallback connectCallback;
  QXCMI_DisconnectCallback disconnectCallback;
  QXCMI_ProvisionClientCallback provisionCallback;
  QXCMI_ProvisionClientCallback provisionHook;
  QXCMI_RenewalResultCallback renewalResultCallback;
  QXCMI_CreateSensorCallback createSensorCallback;
  QXCMI_UpdateSensorCallback updateSensorCallback;
  QXCMI_DeleteSensorCallback deleteSensorCallback;
  QXCMI_CreateMetricsCallback createMetricsCallback;
  QXCMI_PushMetricValuesCallback pushMetricValuesCallback;
  QXCMI_DeleteMetricsCallback deleteMetricsCallback;
  QXCMI_ListSensorsCallback listSensorsCallback;
  QXCMI_DescribeMetricCallback describeMetricCallback;
  QXCMI_CheckConnectionCallback checkConnectionCallback;

  /* Renewal (worker) thread. */
  long workerWakeUps; /* returns from its wait (atomic), for tests */
  int workerAsleep;   /* in its wait with no wake-up asked for since */
  pthread_t thread;
  int threadRunning;
  int stop;
  QxcmiJob* jobs;
  int64_t nextCheckMs; /* 0: no check scheduled yet */

  /* Timings; the tests shorten them. */
  int64_t firstCheckDelayMs;
  int64_t checkPeriodMs;
  int64_t provisionTimeoutMs;
  int64_t confirmTimeoutMs;
  char* defaultCaFile;
};

/* LinkState.c: the events of LinkState.h applied to the client, whose lock
 * is held; a change wakes those waiting on the client. */
int CmiMainEventLocked(QXCMI_ClientTag* client, CmiLinkEvent event);
int CmiProvisionEventLocked(QXCMI_ClientTag* client, CmiLinkEvent event);
int CmiRenewalEventLocked(QXCMI_ClientTag* client, CmiRenewalEvent event);

/* Client.c */
void CmiLog(QXCMI_ClientTag* client, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* A line of the packet trace: formatted and logged only while the trace is on. */
void CmiTrace(QXCMI_ClientTag* client, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* A notice of libmosquitto (not its packet trace): one of the latest again
 * is dropped until CmiForgetLibraryLine, so that a broker which fails every
 * attempt the same way is told of once, not once a second. */
void CmiLogLibraryLine(QXCMI_ClientTag* client, const char* text);
/* Keeps text in slot (of size bytes, guarded by the caller); 1 when the slot
 * held the same text already: a reason told once until it changes. */
int CmiSameAsLast(char* slot, size_t size, const char* text);
void CmiForgetLibraryLine(QXCMI_ClientTag* client);
char* StrnDup(const char* text, size_t n);
char* CmiFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* The same with the arguments as a va_list; NULL when out of memory. */
char* CmiFormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int64_t CmiNowMs(void);
/* Waits on the client's condition until the deadline; the lock is held. */
void CmiWaitUntil(QXCMI_ClientTag* client, int64_t deadlineMs);
/* Wakes the renewal thread for work queued or a deadline changed; the lock
 * is held. */
void CmiWakeWorkerLocked(QXCMI_ClientTag* client);
/* Replaces the client id (the old text stays valid); the lock is held. */
int CmiSetClientIdLocked(QXCMI_ClientTag* client, const char* id);
/* Copy of the current client id, NULL when unknown. */
char* CmiCopyClientId(QXCMI_ClientTag* client);
/* Non-empty, at most 128 bytes of [A-Za-z0-9._:-]: safe inside a topic level
 * and a file name. */
int CmiIsValidId(const char* id);

/* ConnectorFile.c */
QXCMI_ErrorTag ReadConnectorConfigFile(QXCMI_ClientTag* client, const char* path);

/* Connection.c */
enum { CMI_MAP_PUBLISH, CMI_MAP_CONNECT, CMI_MAP_LOOP, CMI_MAP_DISCONNECT, CMI_MAP_SUBSCRIBE };
QXCMI_ErrorTag CmiMapMosquitto(int rc, int column);
QXCMI_ErrorTag CmiMapConnack(int rc);
/* The JSON object that a push of these values publishes (json-c's default
 * form of it is the payload); NULL with *rc QXCMI_ERR_INVAL when an item
 * cannot be sent. On another failure *rc says why and the object, if any, is
 * still returned for the caller to release. */
struct json_object* CmiMetricValuesJson(const QXCMI_MetricValueContainerTag* values, QXCMI_ErrorTag* rc);
/* Whether every item can be sent: a known type, an id, a text where one is
 * due and a finite double. */
int CmiMetricValuesSendable(const QXCMI_MetricValueContainerTag* values);
/* ValueTree.c: the same object, from the tree this thread kept of its last
 * push when the shape is the same. *kept tells that the thread keeps the
 * returned tree (the caller must not release it, and it is valid until the
 * thread's next call); else the caller releases it as above. */
struct json_object* CmiMetricValuesTree(const QXCMI_MetricValueContainerTag* values, QXCMI_ErrorTag* rc, int* kept);
QXCMI_ErrorTag SendMessageToAgent(QXCMI_ClientTag* client, const char* topic, const void* payload, size_t length);
/* Publishes and waits until the broker has taken the message (QoS 2 done). */
QXCMI_ErrorTag CmiSendAndConfirm(QXCMI_ClientTag* client, const char* topic, const void* payload, size_t length);
/* Stops and destroys a handle, or leaves it to the worker when called from one
 * of this client's network threads. */
void CmiRetireHandle(QXCMI_ClientTag* client, struct mosquitto* handle);
void CmiDestroyHandle(QXCMI_ClientTag* client, struct mosquitto* handle);
/* Destroys the retired handles. Called with the client's lock held, which is
 * let go while they are destroyed and held again on return. */
void CmiEmptyGraveyardLocked(QXCMI_ClientTag* client);
int CmiOnNetworkThread(QXCMI_ClientTag* client);
void CmiEnterCallback(QXCMI_ClientTag* client, QXCMI_ClientTag** saved);
void CmiLeaveCallback(QXCMI_ClientTag* saved);
void CmiInstallLog(struct mosquitto* handle);
/* While set, libmosquitto's notices on this thread are dropped (its trace is
 * kept): what it says of a socket the library shut itself is no news. */
void CmiMuteLibrary(int muted);
QXCMI_ErrorTag CmiConnectMain(QXCMI_ClientTag* client);
/* The outcome of a connection attempt, to the connect callback or the renewal. */
void CmiReportConnect(QXCMI_ClientTag* client, QXCMI_ErrorTag code);

/* NetworkLoop.c */
/* Starts the network thread of a main connection's handle, or of the
 * provisioning connection's (provisioning set), to the given port, with the
 * keep-alive (seconds) the handle connects with. */
int CmiStartOwnLoop(QXCMI_ClientTag* client, struct mosquitto* handle, int provisioning, int port, int keepAlive);
/* Ends the network thread of a handle; 0 when the handle has none. From that
 * thread itself only the end is asked for; the join comes later. */
int CmiStopOwnLoop(QXCMI_ClientTag* client, struct mosquitto* handle);

/* Diagnosis.c */
/* The error of a plain TCP connect to host:port, 0 when it gets through or
 * the host does not resolve. */
int CmiProbeConnectError(const char* host, int port);
/* "host:port: reason" for a failed libmosquitto connect (rc, with errno's
 * value in error); a TLS failure is probed (CmiProbeTls). */
void CmiConnectFailureText(QXCMI_ClientTag* client, int port, int provisioning, int rc, int error, char* out,
                           size_t size);
/* Which of the CA file, certificate and key (either may be NULL) cannot be
 * read, with the system's reason, or that the TLS library refused them. */
void CmiTlsFilesText(QXCMI_ClientTag* client, const char* cert, const char* key, char* out, size_t size);
/* A TLS handshake of its own with the broker at port, to tell which check
 * failed: the broker certificate's authority or host name, or the broker's
 * alert. 1 with the reason in out, 0 when nothing could be learnt. */
int CmiProbeTls(QXCMI_ClientTag* client, int port, int provisioning, char* out, size_t size);
/* libmosquitto's text of a failure, its keep-alive verdict named. */
const char* CmiFailureText(int rc, int error);
/* The reason of a failed attempt of the loop's connection; the TLS probe
 * runs once until the broker accepts again. Written to out or the loop. */
const char* CmiAttemptFailureText(QxcmiLoop* loop, QXCMI_ClientTag* client, int rc, int error, char* out, size_t size);
/* Wakes the network thread of a handle after work was queued for it, or its
 * connection ended (it then sends what it holds and ends); the client's
 * lock is held. */
void CmiWakeLoopLocked(QXCMI_ClientTag* client, struct mosquitto* handle);

/* Certificates.c */
const char* CreateCSR(const char* commonName, const char* organisation, char** csr, size_t* csrLength,
                      char** keyText);
const char* ReadCertificateCN(const char* certificatePath, char** commonName);
void sha256(const char* text, size_t length, char digest[65]);
struct x509_st* openPemFile(const char* path);
char* CmiCertPath(QXCMI_ClientTag* client, const char* name);
int WriteCertificateFile(QXCMI_ClientTag* client, const char* fileName, const char* bytes, size_t length);
/* Writes both files to temporary names first and renames them one right after
 * the other, so that a failure never leaves a new key beside an old
 * certificate; a stop between the renames is repaired by CmiRepairPair. */
QXCMI_ErrorTag CmiWritePair(QXCMI_ClientTag* client, const char* key, const char* certificate, size_t certificateLength);
int CmiWriteFileAtomically(QXCMI_ClientTag* client, const char* path, const char* bytes, size_t length, int mode);
int CmiPrepareCertFolder(QXCMI_ClientTag* client);
/* At start: a key and certificate that do not belong together (a
 * replacement stopped between its renames) are completed from the staged
 * files, or removed so that the client is provisioned anew; staged files
 * left over are removed. Each step is logged. */
void CmiRepairPair(QXCMI_ClientTag* client);
/* The key and the certificate file exist in the certificate folder. */
int CmiPairPresent(QXCMI_ClientTag* client);
int CheckCertificates(QXCMI_ClientTag* client);
int DeleteCertificates(QXCMI_ClientTag* client);
char* CmiReadWholeFile(const char* path, size_t* length);
/* Overwrites a secret text before it is freed. */
void CmiWipe(char* text);
/* Checks a received certificate: PEM, matches the pending key, chains to the
 * CA file, has a usable common name. 0 or a library code; *commonName gets a copy. */
QXCMI_ErrorTag CmiCheckReceivedCertificate(QXCMI_ClientTag* client, const char* pem, size_t length,
                                           const char* keyPem, char** commonName);
/* Checks a new CA: a CA certificate vouched for by the current one. */
QXCMI_ErrorTag CmiCheckNewCa(QXCMI_ClientTag* client, const char* pem, size_t length);

/* Provisioning.c */
void FreeProvisionData(QXCMI_ClientTag* client);
QXCMI_ErrorTag ProvisionClient(QXCMI_ClientTag* client);
/* Ends a provisioning that waits too long (worker thread). */
void CmiProvisionTimeout(QXCMI_ClientTag* client);

/* Renewal.c */
QXCMI_ErrorTag StartRenewalThread(QXCMI_ClientTag* client);
void StopRenewalThread(QXCMI_ClientTag* client);
void CmiScheduleFirstCheck(QXCMI_ClientTag* client);
void ReportRenewalResult(QXCMI_ClientTag* client, QXCMI_ErrorTag code, const char* what);
int IsDueForRenewal(const char* expiresAt, int days, int64_t nowSeconds);
void HandleCheckExpireDateReply(QXCMI_ClientTag* client, const char* payload);
void HandleRenewCertificateReply(QXCMI_ClientTag* client, const char* payload, size_t length);
/* The outcome of the main connection while a renewal reconnects. */
void CmiRenewalConnectResult(QXCMI_ClientTag* client, QXCMI_ErrorTag code);

/* Dispatch.c */
void DispatchResponse(QXCMI_ClientTag* client, const char* topic, const char* payload, size_t length);
void LogParseErrorMessage(QXCMI_ClientTag* client, const char* topic, const char* payload);
QXCMI_ApiErrorTag GetApiErrorCode(int64_t errorcode);

/* Returns from the waits of the main connection's network thread (-1 without
 * one) and of the renewal thread. */
long QxcmiTesting_NetworkWakeUps(QXCMI_ClientTag* client);
long QxcmiTesting_WorkerWakeUps(QXCMI_ClientTag* client);
/* Whether the renewal thread waits and nothing asked it to wake since: a
 * count of its wake-ups taken then holds only what comes later. */
int QxcmiTesting_WorkerAsleep(QXCMI_ClientTag* client);

/* Test hooks: shorter timings and another "installed" CA path. */
void QxcmiTesting_SetTimings(QXCMI_ClientTag* client, int64_t firstCheckDelayMs, int64_t checkPeriodMs,
                             int64_t provisionTimeoutMs, int64_t confirmTimeoutMs);
void QxcmiTesting_SetDefaultCaFile(QXCMI_ClientTag* client, const char* path);

#ifdef __cplusplus
}
#endif

#endif
