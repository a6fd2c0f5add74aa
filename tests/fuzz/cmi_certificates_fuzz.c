/* The client's certificate files: the provisioning answer that installs
 * them, and the folder read back at the next start. The first byte picks
 * what the rest is:
 *
 *   even  an answer on the provisioning listener while a request is
 *         outstanding: the topic, a line end, the payload. The pending key is
 *         tests/fuzz/pki/device.key, the request tests/fuzz/pki/device.csr,
 *         the CA tests/fuzz/pki/ca.crt. Only an answer that installs a pair
 *         leaves files, and then exactly that key and that certificate.
 *   odd   the certificate folder as a stopped run left it: entries of a
 *         name length (1 byte), the name, a content length (2 bytes, little
 *         endian) and the content, written into the empty folder. A length
 *         of 0xfff0 to 0xfff3 stands for a whole file of the test PKI instead
 *         (device.key, old.key, device.crt, old.crt), so that a folder of
 *         several keys and certificates fits into a short input. After the
 *         repair at the start, a key and a certificate that both read belong
 *         together, a pair that belonged together is left as it was, no
 *         staged file of the pair is left, and no other file is touched.
 *         The common name is then read from the certificate file as an
 *         earlier provisioning left it (ReadCertificateCN): a name comes
 *         only from a certificate that OpenSSL reads as well, it is that
 *         certificate's first common name, and the test PKI's certificates
 *         give theirs.
 *
 * The answer's callback is static in the library: its source is compiled
 * into this fuzzer, whose own definitions then stand in for the library's
 * object of that file. */
#define _GNU_SOURCE
#include "Provisioning.c"

#include "Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QX_FUZZ_PKI_DIR
#error QX_FUZZ_PKI_DIR names the fuzzers' test PKI
#endif

static QXCMI_ClientTag* client;
static struct mosquitto* handle;
static char root[256];
static char folder[300];
static char* pendingKey;
static char digest[65];
static int provisioned;
static QXCMI_ErrorTag provisionCode;
static size_t seen;

#define REFERENCE_BASE 0xfff0u
static const char* const kReferenceNames[] = {"device.key", "old.key", "device.crt", "old.crt"};
#define REFERENCES (sizeof kReferenceNames / sizeof kReferenceNames[0])
static char* references[REFERENCES];
static size_t referenceLengths[REFERENCES];

static char* ReadFileOrDie(const char* path, size_t* length)
{
  FILE* file = fopen(path, "rbe");
  if (file == NULL)
    abort();
  char* text = malloc(QXCMI_MAX_INPUT + 1);
  size_t got = text != NULL ? fread(text, 1, QXCMI_MAX_INPUT, file) : 0;
  fclose(file);
  if (text == NULL || got == 0)
    abort();
  text[got] = '\0';
  if (length != NULL)
    *length = got;
  return text;
}

static void WriteFileOrDie(const char* path, const void* bytes, size_t length, int mode)
{
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0 || (length > 0 && write(fd, bytes, length) != (ssize_t)length) || close(fd) != 0)
    abort();
}

static void OnLog(QXCMI_ClientTag* c, const char* message, void* userData)
{
  (void)c;
  (void)userData;
  if (message != NULL)
    seen += strlen(message);
}

static void OnProvisioned(QXCMI_ClientTag* c, void* userData, QXCMI_ErrorTag code)
{
  (void)c;
  (void)userData;
  ++provisioned;
  provisionCode = code;
}

/* The folder's entries, sorted, as one text of NUL-ended names. */
typedef struct {
  char names[64][260];
  int count;
} Listing;

static int CompareNames(const void* a, const void* b)
{
  return strcmp((const char*)a, (const char*)b);
}

static void List(Listing* listing)
{
  listing->count = 0;
  DIR* dir = opendir(folder);
  if (dir == NULL)
    abort();
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    if (listing->count == 64)
      abort();
    snprintf(listing->names[listing->count++], sizeof listing->names[0], "%s", entry->d_name);
  }
  closedir(dir);
  qsort(listing->names, (size_t)listing->count, sizeof listing->names[0], CompareNames);
}

static char* PathOf(const char* name)
{
  static char path[600];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  return path;
}

static void ClearFolder(void)
{
  Listing listing;
  List(&listing);
  for (int i = 0; i < listing.count; ++i)
    if (unlink(PathOf(listing.names[i])) != 0)
      abort();
}

static void RemoveScratch(void)
{
  if (folder[0] == '\0')
    return;
  ClearFolder();
  rmdir(folder);
  char path[300];
  snprintf(path, sizeof path, "%s/ca.crt", root);
  unlink(path);
  snprintf(path, sizeof path, "%s/connector.conf", root);
  unlink(path);
  rmdir(root);
}

int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  (void)argc;
  (void)argv;
  QXCMI_LibInit();
  snprintf(root, sizeof root, "%s/cmi_certificates_fuzz.%d", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp",
           (int)getpid());
  snprintf(folder, sizeof folder, "%s/certs", root);
  if (mkdir(root, 0700) != 0 || mkdir(folder, 0700) != 0)
    abort();
  atexit(RemoveScratch);

  size_t length = 0;
  char* ca = ReadFileOrDie(QX_FUZZ_PKI_DIR "/ca.crt", &length);
  char path[300];
  snprintf(path, sizeof path, "%s/ca.crt", root);
  WriteFileOrDie(path, ca, length, 0644);
  free(ca);
  char conf[1024];
  int confLength = snprintf(conf, sizeof conf,
                            "MqttHost localhost\nMqttPort 1\nMqttProvisionPort 2\nCaFile %s/ca.crt\nCertFolder %s\n",
                            root, folder);
  snprintf(path, sizeof path, "%s/connector.conf", root);
  WriteFileOrDie(path, conf, (size_t)confLength, 0600);
  QXCMI_ErrorTag code = QXCMI_ERR_UNKNOWN;
  client = QXCMI_NewClient(path, NULL, &code);
  if (client == NULL)
    abort();
  QXCMI_LogCallbackSet(client, OnLog);
  handle = mosquitto_new(NULL, true, client);
  if (handle == NULL)
    abort();

  for (size_t i = 0; i < REFERENCES; ++i) {
    snprintf(path, sizeof path, "%s/%s", QX_FUZZ_PKI_DIR, kReferenceNames[i]);
    references[i] = ReadFileOrDie(path, &referenceLengths[i]);
  }
  pendingKey = references[0];
  char* csr = ReadFileOrDie(QX_FUZZ_PKI_DIR "/device.csr", &length);
  sha256(csr, length, digest);
  free(csr);
  return 0;
}

/* Ids the answers installed stay readable for the client's callers; one
 * input's ids are dropped before the next. */
static void ForgetIds(void)
{
  pthread_mutex_lock(&client->lock);
  for (size_t i = 0; i < client->retiredCount; ++i)
    free(client->retiredIds[i]);
  free(client->retiredIds);
  client->retiredIds = NULL;
  client->retiredCount = 0;
  pthread_mutex_unlock(&client->lock);
}

static int FileIs(const char* name, const void* bytes, size_t length, int mode)
{
  struct stat status;
  size_t have = 0;
  char* text = CmiFileRead(PathOf(name), QXCMI_MAX_INPUT, &have);
  int same = text != NULL && have == length && memcmp(text, bytes, length) == 0 &&
             stat(PathOf(name), &status) == 0 && (int)(status.st_mode & 0777) == mode;
  free(text);
  return same;
}

static void Answer(const uint8_t* data, size_t size)
{
  const uint8_t* end = memchr(data, '\n', size);
  if (end == NULL)
    return;
  size_t topicLength = (size_t)(end - data);
  size_t payloadLength = size - topicLength - 1;
  /* Not strndup: the input has no terminator, and a strict string check
   * reads a string to its end. */
  char* topic = malloc(topicLength + 1);
  /* Exactly the payload's bytes: nothing may read past them. */
  void* payload = payloadLength > 0 ? malloc(payloadLength) : NULL;
  if (topic == NULL || (payloadLength > 0 && payload == NULL))
    abort();
  memcpy(topic, data, topicLength);
  topic[topicLength] = '\0';
  if (payloadLength > 0)
    memcpy(payload, end + 1, payloadLength);

  pthread_mutex_lock(&client->lock);
  FreeProvisionDataLocked(client);
  client->links.provision = CMI_LINK_ONLINE;
  client->provision = handle;
  client->provisionHook = OnProvisioned;
  snprintf(client->digest, sizeof client->digest, "%s", digest);
  client->pendingKey = strdup(pendingKey);
  pthread_mutex_unlock(&client->lock);
  provisioned = 0;

  struct mosquitto_message message = {0, topic, payload, (int)payloadLength, 1, false};
  MessageCallback(handle, client, &message);

  Listing listing;
  List(&listing);
  if (provisioned > 1 || (provisioned == 1 && provisionCode == QXCMI_SUCCESS) != (listing.count > 0))
    abort();
  if (listing.count > 0) {
    /* The pair as it came: the pending key, private, and the answer. */
    if (listing.count != 2 || strcmp(listing.names[0], QXCMI_CERT_FILE) != 0 ||
        !FileIs(QXCMI_KEY_FILE, pendingKey, strlen(pendingKey), 0600) ||
        !FileIs(QXCMI_CERT_FILE, payload, payloadLength, 0644) || !CmiIsValidId(QXCMI_GetClientId(client)))
      abort();
  }

  pthread_mutex_lock(&client->lock);
  client->links.provision = CMI_LINK_IDLE;
  client->provision = NULL;
  FreeProvisionDataLocked(client);
  pthread_mutex_unlock(&client->lock);
  ForgetIds();
  ClearFolder();
  free(topic);
  free(payload);
}

/* A staged file of the pair: its name, a dot and the digits of a pid. */
static int IsStagedPairFile(const char* name)
{
  const char* targets[2] = {QXCMI_KEY_FILE, QXCMI_CERT_FILE};
  for (int i = 0; i < 2; ++i) {
    size_t length = strlen(targets[i]);
    const char* digits = name + length + 1;
    if (strncmp(name, targets[i], length) == 0 && name[length] == '.' && strlen(digits) > 0 &&
        strlen(digits) <= 10 && strspn(digits, "0123456789") == strlen(digits) &&
        strtoul(digits, NULL, 10) != (unsigned long)getpid())
      return 1;
  }
  return 0;
}

static int Unlocked(char* buffer, int size, int rwflag, void* userData)
{
  (void)buffer;
  (void)size;
  (void)rwflag;
  (void)userData;
  return 0;
}

static EVP_PKEY* ReadKey(const char* name)
{
  size_t length = 0;
  char* text = CmiFileRead(PathOf(name), QXCMI_MAX_INPUT, &length);
  BIO* bio = text != NULL ? BIO_new_mem_buf(text, (int)length) : NULL;
  EVP_PKEY* key = bio != NULL ? PEM_read_bio_PrivateKey(bio, NULL, Unlocked, NULL) : NULL;
  BIO_free(bio);
  free(text);
  return key;
}

/* 1 when both files read and belong together, 0 when both read and do not,
 * -1 when one of them does not read. */
static int PairState(void)
{
  EVP_PKEY* key = ReadKey(QXCMI_KEY_FILE);
  X509* certificate = openPemFile(PathOf(QXCMI_CERT_FILE));
  int state = key == NULL || certificate == NULL ? -1 : X509_check_private_key(certificate, key) == 1;
  EVP_PKEY_free(key);
  X509_free(certificate);
  ERR_clear_error();
  return state;
}

typedef struct {
  char name[256];
  const uint8_t* bytes;
  size_t length;
} Entry;

/* The first common name of the certificate in the file, read by OpenSSL
 * alone; NULL for none. */
static char* OpenSslCommonName(const char* path)
{
  FILE* file = fopen(path, "re");
  if (file == NULL)
    return NULL;
  X509* x509 = PEM_read_X509(file, NULL, NULL, NULL);
  fclose(file);
  ERR_clear_error();
  if (x509 == NULL)
    return NULL;
  char* name = NULL;
  X509_NAME* subject = X509_get_subject_name(x509);
  int index = subject != NULL ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  ASN1_STRING* data = index >= 0 ? X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)) : NULL;
  unsigned char* utf8 = NULL;
  int length = data != NULL ? ASN1_STRING_to_UTF8(&utf8, data) : -1;
  if (length >= 0) {
    name = malloc((size_t)length + 1);
    if (name == NULL)
      abort();
    memcpy(name, utf8, (size_t)length);
    name[length] = '\0';
    OPENSSL_free(utf8);
  }
  X509_free(x509);
  return name;
}

static void CheckCommonName(void)
{
  const char* path = PathOf(QXCMI_CERT_FILE);
  char* name = NULL;
  const char* error = ReadCertificateCN(path, &name);
  char* expected = OpenSslCommonName(path);
  if (error == NULL && (name == NULL || expected == NULL || strcmp(name, expected) != 0)) {
    fprintf(stderr, "cmi_certificates_fuzz: the common name read is \"%s\", OpenSSL reads \"%s\"\n",
            name != NULL ? name : "(none)", expected != NULL ? expected : "(none)");
    abort();
  }
  size_t length = 0;
  char* content = CmiFileRead(path, QXCMI_MAX_INPUT, &length);
  for (size_t i = 2; i < REFERENCES && content != NULL; ++i)
    if (length == referenceLengths[i] && memcmp(content, references[i], length) == 0 && error != NULL) {
      fprintf(stderr, "cmi_certificates_fuzz: no common name from %s: %s\n", kReferenceNames[i], error);
      abort();
    }
  free(content);
  free(expected);
  free(name);
}

static void Folder(const uint8_t* data, size_t size)
{
  static Entry entries[64];
  int count = 0;
  int staged = 0;
  size_t p = 0;
  while (p < size && count < 64) {
    size_t nameLength = data[p++];
    if (nameLength == 0 || size - p < nameLength + 2)
      break;
    Entry* entry = &entries[count];
    memcpy(entry->name, data + p, nameLength);
    entry->name[nameLength] = '\0';
    p += nameLength;
    size_t length = (size_t)data[p] | (size_t)data[p + 1] << 8;
    p += 2;
    if (length >= REFERENCE_BASE && length < REFERENCE_BASE + REFERENCES) {
      entry->bytes = (const uint8_t*)references[length - REFERENCE_BASE];
      entry->length = referenceLengths[length - REFERENCE_BASE];
    } else {
      if (length > size - p)
        length = size - p;
      entry->bytes = data + p;
      entry->length = length;
      p += length;
    }
    if (strlen(entry->name) != nameLength || strchr(entry->name, '/') != NULL || strcmp(entry->name, ".") == 0 ||
        strcmp(entry->name, "..") == 0)
      continue;
    int repeated = 0;
    for (int i = 0; i < count && !repeated; ++i)
      repeated = strcmp(entries[i].name, entry->name) == 0;
    if (repeated)
      continue;
    WriteFileOrDie(PathOf(entry->name), entry->bytes, entry->length, 0600);
    staged += IsStagedPairFile(entry->name);
    ++count;
  }

  const int before = PairState();
  CmiRepairPair(client);
  const int after = PairState();
  CheckCommonName();

  if (after == 0)
    abort();
  Listing listing;
  List(&listing);
  for (int i = 0; i < listing.count; ++i)
    if (IsStagedPairFile(listing.names[i]) && staged <= 8)
      abort();
  for (int i = 0; i < count; ++i) {
    const char* name = entries[i].name;
    int pair = strcmp(name, QXCMI_KEY_FILE) == 0 || strcmp(name, QXCMI_CERT_FILE) == 0;
    if ((!pair || before == 1) && !IsStagedPairFile(name) && !FileIs(name, entries[i].bytes, entries[i].length, 0600))
      abort();
  }
  ClearFolder();
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  if ((data[0] & 1) == 0)
    Answer(data + 1, size - 1);
  else
    Folder(data + 1, size - 1);
  return 0;
}
