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

static int Store(char** field, const char* value)
{
  char* copy = strdup(value);
  if (copy == NULL)
    return QXCMI_ERR_NOMEM;
  free(*field);
  *field = copy;
  return QXCMI_SUCCESS;
}

/* The key is not terminated: a value written right after it (as in
 * "MqttHost=x") starts where the key ends. */
static int KeyIs(const char* key, size_t length, const char* name)
{
  return strlen(name) == length && memcmp(key, name, length) == 0;
}

static int ApplyLine(QXCMI_ClientTag* client, char* line)
{
  if (line[0] == '#')
    return QXCMI_SUCCESS;
  char* p = line;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f')
    ++p;
  char* key = p;
  while (isalnum((unsigned char)*p))
    ++p;
  size_t keyLength = (size_t)(p - key);
  if (keyLength == 0)
    return QXCMI_SUCCESS;
  /* White space between key and value, but not past the line end. */
  while (*p == ' ' || *p == '\t')
    ++p;
  char* value = p;
  size_t valueLength = strlen(value);
  while (valueLength > 0 && (value[valueLength - 1] == ' ' || value[valueLength - 1] == '\t' ||
                             value[valueLength - 1] == '\r' || value[valueLength - 1] == '\n'))
    value[--valueLength] = '\0';
  if (valueLength == 0)
    return QXCMI_SUCCESS;
  int rc = QXCMI_SUCCESS;
  if (KeyIs(key, keyLength, "MqttHost"))
    rc = Store(&client->host, value);
  else if (KeyIs(key, keyLength, "MqttProvisionPort"))
    client->provisionPort = ReadNumber(value);
  else if (KeyIs(key, keyLength, "MqttPort"))
    client->port = ReadNumber(value);
  else if (KeyIs(key, keyLength, "MqttKeepAlive"))
    client->keepAlive = ReadNumber(value);
  else if (KeyIs(key, keyLength, "CaFile"))
    rc = Store(&client->caFile, value);
  else if (KeyIs(key, keyLength, "CertFolder"))
    rc = Store(&client->certFolder, value);
  else if (KeyIs(key, keyLength, "ClientName"))
    rc = Store(&client->clientName, value);
  return rc;
}

QXCMI_ErrorTag ReadConnectorConfigFile(QXCMI_ClientTag* client, const char* path)
{
  if (path == NULL || path[0] == '\0')
    return QXCMI_ERR_NO_CONF_PATH;
  size_t length = 0;
  char* text = CmiFileRead(path, QXCMI_MAX_INPUT, &length);
  if (text == NULL)
    return QXCMI_ERR_CONF_OPEN;
  /* At most 1023 characters at a time: the rest of a longer line is read as
   * a line of its own. */
  char line[1024];
  int rc = QXCMI_SUCCESS;
  size_t at = 0;
  while (rc == QXCMI_SUCCESS && at < length) {
    size_t take = 0;
    while (take < sizeof line - 1 && at + take < length && text[at + take++] != '\n')
      ;
    memcpy(line, text + at, take);
    line[take] = '\0';
    at += take;
    rc = ApplyLine(client, line);
  }
  free(text);
  if (rc != QXCMI_SUCCESS)
    return (QXCMI_ErrorTag)rc;
  if (client->host == NULL || client->provisionPort == 0 || client->port == 0 || client->caFile == NULL ||
      client->certFolder == NULL)
    return QXCMI_ERR_CONF_INCOMPLETE;
  return QXCMI_SUCCESS;
}

QXCMI_ErrorTag QXCMI_ConnectorFileMissingKeys(const char* path, char* out, size_t size)
{
  if (out == NULL || size == 0)
    return QXCMI_ERR_INVAL;
  out[0] = '\0';
  QXCMI_ClientTag* client = calloc(1, sizeof *client);
  if (client == NULL)
    return QXCMI_ERR_NOMEM;
  QXCMI_ErrorTag rc = ReadConnectorConfigFile(client, path);
  if (rc == QXCMI_ERR_CONF_INCOMPLETE) {
    const struct {
      const char* name;
      int missing;
    } keys[] = {
      {"MqttHost", client->host == NULL},
      {"MqttProvisionPort", client->provisionPort == 0},
      {"MqttPort", client->port == 0},
      {"CaFile", client->caFile == NULL},
      {"CertFolder", client->certFolder == NULL},
    };
    size_t used = 0;
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
      if (!keys[i].missing)
        continue;
      int wrote = snprintf(out + used, size - used, "%s%s", used == 0 ? "" : ", ", keys[i].name);
      if (wrote < 0 || (size_t)wrote >= size - used)
        break;
      used += (size_t)wrote;
    }
  }
  free(client->host);
  free(client->caFile);
  free(client->certFolder);
  free(client->clientName);
  free(client);
  return rc;
}
