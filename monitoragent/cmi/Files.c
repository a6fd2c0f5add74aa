/* File access of the CMI library (see Files.h). */
#include "Files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Reads whole files within a size bound and replaces files so that a reader of the path sees
   either the old content or the new, not a part of it. A replacement is staged in a temporary file
   beside the target, flushed, then renamed over it, and the folder is synced afterwards. Temporary
   names end in the process id, which lets a later process recognise and remove those whose owner
   is gone. Threads of one process share that name, so a recursive lock makes them take turns.
   Failures leave their cause in errno, which the cleanup paths save and restore. */
void (*CmiFileStepHook)(const char* step) = NULL;

static pthread_mutex_t g_turn = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

int CmiFileWriteAll(int fd, const void* data, size_t length)
{
  const char* bytes = (const char*)data;
  while (length > 0) {
    ssize_t wrote = write(fd, bytes, length);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote < 0)
      return 0;
    /* A write of nothing sets no errno, and retrying it could loop forever, so it is turned into
       an I/O error. */
    if (wrote == 0) {
      errno = EIO;
      return 0;
    }
    bytes += wrote;
    length -= (size_t)wrote;
  }
  return 1;
}

/* The caller frees the result, which is NULL when memory runs out. "/etc/a.conf" gives "/etc",
   "a.conf" gives "." and "/a.conf" gives "/". */
char* CmiFileFolderOf(const char* path)
{
  const char* slash = strrchr(path, '/');
  if (slash == NULL)
    return strdup(".");
  if (slash == path)
    return strdup("/");
  return strndup(path, (size_t)(slash - path));
}

/* A regular file of at most maxSize bytes, switched back to blocking reads;
 * 0 or the errno. */
static int CheckReadable(int fd, size_t maxSize, struct stat* status)
{
  int flags = 0;
  if (fstat(fd, status) != 0)
    return errno;
  if (!S_ISREG(status->st_mode))
    return EINVAL;
  if ((uint64_t)status->st_size > maxSize)
    return EFBIG;
  /* O_NONBLOCK was needed only for the open. The other flags are kept as they were. */
  if ((flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return errno;
  return 0;
}

/* Room for another read and the final NUL: first the size fstat gave, then
 * twice as much, never past the bound. */
static int Grow(char** text, size_t* room, size_t have, size_t expected, size_t maxSize)
{
  /* have never passes maxSize when this is called, so a buffer at the bound always satisfies this
     test and the realloc below is only asked to grow. For a 100-byte file the first buffer is 100
     + 4096 + 1 = 4197 bytes; after 100 bytes are read, 4197 are still enough, and the next read
     finds the end without growing. */
  if (have + 4096 + 1 <= *room)
    return 0;
  size_t bigger = *room == 0 ? expected + 4096 + 1 : *room * 2;
  if (bigger > maxSize + 4096 + 1)
    bigger = maxSize + 4096 + 1;
  char* grown = bigger > *room ? realloc(*text, bigger) : *text;
  if (grown == NULL)
    return ENOMEM;
  *text = grown;
  *room = bigger;
  return 0;
}

/* The file may change size after fstat: read on to its end, within the
 * bound. 0 or the errno. */
static int ReadToEnd(int fd, size_t expected, size_t maxSize, char** text, size_t* have)
{
  size_t room = 0;
  for (;;) {
    int error = Grow(text, &room, *have, expected, maxSize);
    if (error != 0)
      return error;
    /* One byte is held back for the final NUL that CmiFileRead writes. */
    ssize_t got = read(fd, *text + *have, room - 1 - *have);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return errno;
    if (got == 0)
      return 0;
    /* A file of exactly maxSize bytes passes; one byte more ends in EFBIG, even if the file grew
       after fstat. */
    if ((*have += (size_t)got) > maxSize)
      return EFBIG;
  }
}

char* CmiFileRead(const char* path, size_t maxSize, size_t* length)
{
  /* O_NONBLOCK: opening a FIFO for reading would wait for a writer. */
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return NULL;
  struct stat status;
  char* text = NULL;
  size_t have = 0;
  int error = CheckReadable(fd, maxSize, &status);
  if (error == 0)
    error = ReadToEnd(fd, (size_t)status.st_size, maxSize, &text, &have);
  close(fd);
  /* The error was kept in a variable because close and free may change errno. The buffer can be
     partly filled here, or still NULL. */
  if (error != 0) {
    free(text);
    errno = error;
    return NULL;
  }
  text[have] = '\0';
  if (length != NULL)
    *length = have;
  return text;
}

char* CmiFileTemporaryPath(const char* path)
{
  /* Room for the dot, the 20 digits of the largest 64-bit number and the NUL, 22 bytes in all.
     Process 812 turns "a.conf" into "a.conf.812". */
  size_t size = strlen(path) + 24;
  char* temporary = malloc(size);
  if (temporary != NULL)
    snprintf(temporary, size, "%s.%lu", path, (unsigned long)getpid());
  return temporary;
}

void CmiFileTurnBegin(void)
{
  pthread_mutex_lock(&g_turn);
}

void CmiFileTurnEnd(void)
{
  pthread_mutex_unlock(&g_turn);
}

void CmiFileSyncFolder(const char* folder)
{
  /* The sync is best effort: a NULL folder or a failed open is passed over and no result is
     reported. */
  int fd = folder != NULL ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

int CmiFileStage(const char* path, const void* bytes, size_t length, int mode, char** temporary)
{
  *temporary = NULL;
  char* name = CmiFileTemporaryPath(path);
  if (name == NULL) {
    errno = ENOMEM;
    return CMI_FILE_CREATE;
  }
  CmiFileTurnBegin();
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  /* Created for the owner alone; the requested mode is set only after the content is written.
     fchmod also makes that mode exact, since the umask does not apply to it. */
  int fd = open(name, flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    /* Our pid, but not ours: left by an earlier process with that number. */
    unlink(name);
    fd = open(name, flags, 0600);
  }
  if (fd < 0) {
    int error = errno;
    CmiFileTurnEnd();
    free(name);
    errno = error;
    return CMI_FILE_CREATE;
  }
  /* fsync comes before any rename, so that after a crash the final name does not lead to data that
     never reached the disk. */
  int ok = CmiFileWriteAll(fd, bytes, length) && fchmod(fd, (mode_t)mode) == 0 && fsync(fd) == 0;
  int error = errno;
  /* Some file systems report a write error only at close, so that counts as a failed write too. An
     earlier error is kept in preference to this one. */
  if (close(fd) != 0 && ok) {
    ok = 0;
    error = errno;
  }
  if (!ok) {
    unlink(name);
    CmiFileTurnEnd();
    free(name);
    errno = error;
    return CMI_FILE_WRITE;
  }
  CmiFileTurnEnd();
  *temporary = name;
  return CMI_FILE_OK;
}

int CmiFileCommit(const char* temporary, const char* path)
{
  /* A failed rename also removes the temporary file, so the caller has to stage again before
     another try. The name string itself stays the caller's to free. */
  if (rename(temporary, path) != 0) {
    int error = errno;
    unlink(temporary);
    errno = error;
    return CMI_FILE_RENAME;
  }
  char* folder = CmiFileFolderOf(path);
  CmiFileSyncFolder(folder);
  free(folder);
  return CMI_FILE_OK;
}

int CmiFileReplace(const char* path, const void* bytes, size_t length, int mode)
{
  char* temporary = NULL;
  /* The turn is held from staging through the rename, and CmiFileStage takes it again inside,
     hence the recursive lock. Without it, another thread replacing the same path could find the
     shared temporary name in use and unlink it before the rename. */
  CmiFileTurnBegin();
  int rc = CmiFileStage(path, bytes, length, mode, &temporary);
  if (rc == CMI_FILE_OK)
    rc = CmiFileCommit(temporary, path);
  int error = errno;
  CmiFileTurnEnd();
  free(temporary);
  errno = error;
  return rc;
}

static int IsDigits(const char* text)
{
  size_t length = strlen(text);
  /* Accepts one to ten digits, so for "a.conf" the name "a.conf.812" counts as a temporary, while
     "a.conf." and "a.conf.bak" do not. */
  return length > 0 && length <= 10 && strspn(text, "0123456789") == length;
}

int CmiFileForEachTemporary(const char* path, void (*visit)(const char* temporary, void* context), void* context)
{
  char* folder = CmiFileFolderOf(path);
  const char* slash = strrchr(path, '/');
  const char* name = slash != NULL ? slash + 1 : path;
  size_t nameLength = strlen(name);
  DIR* dir = folder != NULL ? opendir(folder) : NULL;
  int count = 0;
  unsigned long self = (unsigned long)getpid();
  while (dir != NULL) {
    struct dirent* entry = readdir(dir);
    if (entry == NULL)
      break;
    /* The prefix test comes first: once it matches, d_name has at least nameLength characters and
       the index after them is at worst its NUL. Files carrying this process's own id are skipped,
       as they may be in use. */
    if (strncmp(entry->d_name, name, nameLength) != 0 || entry->d_name[nameLength] != '.' ||
        !IsDigits(entry->d_name + nameLength + 1) || strtoul(entry->d_name + nameLength + 1, NULL, 10) == self)
      continue;
    size_t size = strlen(folder) + strlen(entry->d_name) + 2;
    char* full = malloc(size);
    if (full == NULL)
      continue;
    snprintf(full, size, "%s/%s", folder, entry->d_name);
    ++count;
    /* The path is freed right after the visit, so a visitor that wants to keep it must copy it. */
    visit(full, context);
    free(full);
  }
  if (dir != NULL)
    closedir(dir);
  free(folder);
  return count;
}

static void RemoveIfStale(const char* temporary, void* context)
{
  const char* dot = strrchr(temporary, '.');
  long pid = strtol(dot + 1, NULL, 10);
  /* Signal 0 only asks whether the process exists. ESRCH alone means it is gone; EPERM means it
     runs under another user, so its file stays. An id of 0 would address the caller's own process
     group and is left out. */
  if (pid > 0 && kill((pid_t)pid, 0) != 0 && errno == ESRCH && unlink(temporary) == 0)
    ++*(int*)context;
}

int CmiFileRemoveStaleTemporaries(const char* path)
{
  int removed = 0;
  CmiFileForEachTemporary(path, RemoveIfStale, &removed);
  return removed;
}
