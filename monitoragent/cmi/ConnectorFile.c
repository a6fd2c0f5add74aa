/* The connector file: key-value lines naming the broker, its two ports and the
 * certificate files. */
#include "ClientPrivate.h"
#include "Files.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads a port like atoi does (leading white space, a sign, digits up to the
 * first non-digit; anything else 0), without atoi's overflow. */
static int32_t ReadNumber(const char* text)
{
  errno = 0;
  long value = strtol(text, NULL, 10);
  if (errno != 0 || value < INT32_MIN || value > INT32_MAX)
    return 0;
  return (int32_t)value;
}

/* A TCP port: anything else would only fail at every connection attempt. */
static int IsPort(int32_t port) { return port >= 1 && port <= 65535; }

static int Store(char** field, const char* value)
{
  char* copy = strdup(value);
  if (copy == NULL)
    return QXCMI_ERR_NOMEM;
  free(*field);
  *field = copy;
  return QXCMI_SUCCESS;
}

/* The keys, in the order of the record's fields; a number key compares by
 * its number, a text key by its text. */
enum { KEY_HOST, KEY_PROVISION_PORT, KEY_PORT, KEY_KEEP_ALIVE, KEY_CA_FILE, KEY_CERT_FOLDER, KEY_CLIENT_NAME, KEYS };
static const struct {
  const char* name;
  int number;
} kKeys[KEYS] = {
    {"MqttHost", 0}, {"MqttProvisionPort", 1}, {"MqttPort", 1},   {"MqttKeepAlive", 1},
    {"CaFile", 0},   {"CertFolder", 0},        {"ClientName", 0},
};

/* Where each key was given: the line that counts (the last one) and whether
 * an earlier line gave another value. */
typedef struct {
  int line;
  char* value;
  int repeatedOtherwise;
} KeySeen;

static void ForgetSeen(KeySeen* seen)
{
  for (int k = 0; seen != NULL && k < KEYS; ++k)
    free(seen[k].value);
}

/* The key is not terminated: a value written right after it (as in
 * "MqttHost=x") starts where the key ends. */
static int FindKey(const char* key, size_t length)
{
  for (int k = 0; k < KEYS; ++k)
    if (strlen(kKeys[k].name) == length && memcmp(key, kKeys[k].name, length) == 0)
      return k;
  return -1;
}

static int Remember(KeySeen* seen, int key, int line, const char* value)
{
  if (seen == NULL)
    return QXCMI_SUCCESS;
  KeySeen* s = &seen[key];
  if (s->value != NULL) {
    int same = kKeys[key].number ? ReadNumber(s->value) == ReadNumber(value) : strcmp(s->value, value) == 0;
    s->repeatedOtherwise = s->repeatedOtherwise || !same;
  }
  s->line = line;
  return Store(&s->value, value);
}

static int OneOf(char c, const char* set)
{
  return c != '\0' && strchr(set, c) != NULL;
}

/* The key is letters and digits after leading white space; white space
 * between key and value (but not past the line end) and at the line's end
 * belongs to neither. 0 for a line without a key or without a value. */
static int SplitLine(char* line, const char** key, size_t* keyLength, const char** value)
{
  char* p = line;
  while (OneOf(*p, " \t\r\n\v\f"))
    ++p;
  *key = p;
  while (isalnum((unsigned char)*p))
    ++p;
  *keyLength = (size_t)(p - *key);
  while (OneOf(*p, " \t"))
    ++p;
  *value = p;
  size_t valueLength = strlen(p);
  while (valueLength > 0 && OneOf(p[valueLength - 1], " \t\r\n"))
    p[--valueLength] = '\0';
  return *keyLength > 0 && valueLength > 0;
}

static int Assign(QXCMI_ClientTag* client, int key, const char* value)
{
  switch (key) {
  case KEY_HOST:
    return Store(&client->host, value);
  case KEY_PROVISION_PORT:
    client->provisionPort = ReadNumber(value);
    break;
  case KEY_PORT:
    client->port = ReadNumber(value);
    break;
  case KEY_KEEP_ALIVE:
    client->keepAlive = ReadNumber(value);
    break;
  case KEY_CA_FILE:
    return Store(&client->caFile, value);
  case KEY_CERT_FOLDER:
    return Store(&client->certFolder, value);
  case KEY_CLIENT_NAME:
    return Store(&client->clientName, value);
  default:
    break;
  }
  return QXCMI_SUCCESS;
}

static int ApplyLine(QXCMI_ClientTag* client, char* line, int number, KeySeen* seen)
{
  const char* key = NULL;
  size_t keyLength = 0;
  const char* value = NULL;
  if (line[0] == '#' || !SplitLine(line, &key, &keyLength, &value))
    return QXCMI_SUCCESS;
  int k = FindKey(key, keyLength);
  if (k < 0)
    return QXCMI_SUCCESS;
  int rc = Remember(seen, k, number, value);
  return rc != QXCMI_SUCCESS ? rc : Assign(client, k, value);
}

/* At most 1023 characters at a time: the rest of a longer line is read as a
 * line of its own (of the same line number). */
static int ApplyText(QXCMI_ClientTag* client, const char* text, size_t length, KeySeen* seen)
{
  char line[1024];
  int rc = QXCMI_SUCCESS;
  int number = 1;
  size_t at = 0;
  while (rc == QXCMI_SUCCESS && at < length) {
    size_t take = 0;
    while (take < sizeof line - 1 && at + take < length && text[at + take++] != '\n')
      ;
    memcpy(line, text + at, take);
    line[take] = '\0';
    at += take;
    int lineEnds = take > 0 && line[take - 1] == '\n';
    rc = ApplyLine(client, line, number, seen);
    if (lineEnds)
      ++number;
  }
  return rc;
}

/* Reads the file into the record; seen (may be NULL) learns where each key
 * was given. errno tells why a file could not be opened (3). */
static QXCMI_ErrorTag ReadFile(QXCMI_ClientTag* client, const char* path, KeySeen* seen)
{
  if (path == NULL || path[0] == '\0')
    return QXCMI_ERR_NO_CONF_PATH;
  size_t length = 0;
  char* text = CmiFileRead(path, QXCMI_MAX_INPUT, &length);
  if (text == NULL)
    return QXCMI_ERR_CONF_OPEN;
  int rc = ApplyText(client, text, length, seen);
  free(text);
  if (rc != QXCMI_SUCCESS)
    return (QXCMI_ErrorTag)rc;
  if (client->host == NULL || !IsPort(client->provisionPort) || !IsPort(client->port) || client->caFile == NULL ||
      client->certFolder == NULL)
    return QXCMI_ERR_CONF_INCOMPLETE;
  return QXCMI_SUCCESS;
}

QXCMI_ErrorTag ReadConnectorConfigFile(QXCMI_ClientTag* client, const char* path)
{
  return ReadFile(client, path, NULL);
}

static void FreeRecord(QXCMI_ClientTag* client)
{
  free(client->host);
  free(client->caFile);
  free(client->certFolder);
  free(client->clientName);
  free(client);
}

/* Appends to out, separated by sep once something is there; 0 when it no
 * longer fits. */
static int Append(char* out, size_t size, size_t* used, const char* sep, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
static int Append(char* out, size_t size, size_t* used, const char* sep, const char* format, ...)
{
  if (*used > 0) {
    int wrote = snprintf(out + *used, size - *used, "%s", sep);
    if (wrote < 0 || (size_t)wrote >= size - *used) {
      out[*used] = '\0';
      return 0;
    }
    *used += (size_t)wrote;
  }
  va_list args;
  va_start(args, format);
  int wrote = vsnprintf(out + *used, size - *used, format, args);
  va_end(args);
  if (wrote < 0 || (size_t)wrote >= size - *used)
    return 0;
  *used += (size_t)wrote;
  return 1;
}

QXCMI_ErrorTag QXCMI_ConnectorFileMissingKeys(const char* path, char* out, size_t size)
{
  if (out == NULL || size == 0)
    return QXCMI_ERR_INVAL;
  out[0] = '\0';
  QXCMI_ClientTag* client = calloc(1, sizeof *client);
  if (client == NULL)
    return QXCMI_ERR_NOMEM;
  QXCMI_ErrorTag rc = ReadFile(client, path, NULL);
  size_t used = 0;
  if (rc == QXCMI_ERR_CONF_OPEN) {
    Append(out, size, &used, "", "%s", strerror(errno));
  } else if (rc == QXCMI_ERR_CONF_INCOMPLETE) {
    const struct {
      const char* name;
      int missing;
      int32_t port;
    } keys[] = {
        {"MqttHost", client->host == NULL, 0},
        {"MqttProvisionPort", !IsPort(client->provisionPort), client->provisionPort},
        {"MqttPort", !IsPort(client->port), client->port},
        {"CaFile", client->caFile == NULL, 0},
        {"CertFolder", client->certFolder == NULL, 0},
    };
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
      if (!keys[i].missing)
        continue;
      int fits = keys[i].port != 0 ? Append(out, size, &used, ", ", "%s (%d is not a TCP port from 1 to 65535)",
                                            keys[i].name, (int)keys[i].port)
                                   : Append(out, size, &used, ", ", "%s", keys[i].name);
      if (!fits)
        break;
    }
  }
  FreeRecord(client);
  return rc;
}

QXCMI_ErrorTag QXCMI_ConnectorFileRepeats(const char* path, char* out, size_t size)
{
  if (out == NULL || size == 0)
    return QXCMI_ERR_INVAL;
  out[0] = '\0';
  QXCMI_ClientTag* client = calloc(1, sizeof *client);
  KeySeen* seen = calloc(KEYS, sizeof *seen);
  if (client == NULL || seen == NULL) {
    free(client);
    free(seen);
    return QXCMI_ERR_NOMEM;
  }
  QXCMI_ErrorTag rc = ReadFile(client, path, seen);
  if (rc == QXCMI_SUCCESS || rc == QXCMI_ERR_CONF_INCOMPLETE) {
    size_t used = 0;
    for (int k = 0; k < KEYS; ++k) {
      if (!seen[k].repeatedOtherwise)
        continue;
      if (!Append(out, size, &used, "\n",
                  "Connector file \"%s\": %s is given more than once with different values; line %d counts (the "
                  "last line of a key wins): %s %s",
                  path, kKeys[k].name, seen[k].line, kKeys[k].name, seen[k].value))
        break;
    }
  }
  ForgetSeen(seen);
  free(seen);
  FreeRecord(client);
  return rc;
}
