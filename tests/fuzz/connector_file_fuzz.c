/* Reads arbitrary bytes as the CMI connector file into a bare client record
 * and checks what a successful read promises. */
#include "ClientPrivate.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char path[256];

static void RemoveScratch(void)
{
  unlink(path);
}

int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  (void)argc;
  (void)argv;
  snprintf(path, sizeof path, "%s/connector_file_fuzz.%d", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp",
           (int)getpid());
  atexit(RemoveScratch);
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FILE* file = fopen(path, "wbe");
  if (file == NULL || fwrite(data, 1, size, file) != size || fclose(file) != 0)
    abort();

  QXCMI_ClientTag* client = calloc(1, sizeof *client);
  if (client == NULL)
    abort();
  const QXCMI_ErrorTag rc = ReadConnectorConfigFile(client, path);
  if (rc == QXCMI_SUCCESS &&
      (client->host == NULL || client->caFile == NULL || client->certFolder == NULL || client->port < 1 ||
       client->port > 65535 || client->provisionPort < 1 || client->provisionPort > 65535 || client->host[0] == '\0'))
    abort();
  /* The messages about the same file agree with the read and stay within
   * their buffers, however little room they get. */
  char text[64];
  memset(text, 'x', sizeof text);
  if (QXCMI_ConnectorFileRepeats(path, text, 1 + size % sizeof text) != rc || strlen(text) >= 1 + size % sizeof text)
    abort();
  memset(text, 'x', sizeof text);
  if (QXCMI_ConnectorFileMissingKeys(path, text, 1 + size % sizeof text) != rc ||
      strlen(text) >= 1 + size % sizeof text)
    abort();
  if (rc == QXCMI_SUCCESS && text[0] != '\0')
    abort();
  /* Every text read is a complete C string. */
  const char* texts[] = {client->host, client->caFile, client->certFolder, client->clientName};
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i)
    if (texts[i] != NULL && strlen(texts[i]) >= 1024)
      abort();
  free(client->host);
  free(client->caFile);
  free(client->certFolder);
  free(client->clientName);
  free(client);
  return 0;
}
