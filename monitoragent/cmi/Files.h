/* File access of the CMI library: the same rules as the agent's file layer,
 * in C. Reads take small regular files only (a FIFO or device at the path is
 * refused at once, never waited on); writes go to "<path>.<pid>" beside the
 * target, private until complete, synced, renamed over the target, and the
 * folder is synced after the rename. */
#ifndef QXCMI_FILES_H
#define QXCMI_FILES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where a staging or replacement failed; errno holds the cause. */
enum { CMI_FILE_OK = 0, CMI_FILE_CREATE = 1, CMI_FILE_WRITE = 2, CMI_FILE_RENAME = 3 };

/* Writes the whole buffer, continuing after short writes and EINTR. 1, or 0
 * with errno set. */
int CmiFileWriteAll(int fd, const void* data, size_t length);

/* The folder part of a path ("." without a '/', "/" for "/name"); malloc'd,
 * NULL without memory. */
char* CmiFileFolderOf(const char* path);

/* The whole content of a regular file of at most maxSize bytes, NUL-ended,
 * malloc'd; *length (if given) gets its size. NULL with errno set otherwise
 * (EINVAL: not a regular file, EFBIG: too large). A link at the path is
 * followed: the paths come from the operator's configuration. */
char* CmiFileRead(const char* path, size_t maxSize, size_t* length);

/* The temporary path of a replacement of path by this process; malloc'd. */
char* CmiFileTemporaryPath(const char* path);

/* Replacements in this process take turns, so that one temporary name per
 * path and process is enough; a caller that stages several files and renames
 * them together holds the turn over all of it (recursive). */
void CmiFileTurnBegin(void);
void CmiFileTurnEnd(void);

/* Writes bytes to the temporary path of path with the given mode (owner-only
 * until the content is complete) and syncs it; *temporary gets its malloc'd
 * name. CMI_FILE_OK or the failed step; nothing is left behind on failure. */
int CmiFileStage(const char* path, const void* bytes, size_t length, int mode, char** temporary);

/* Renames a staged file over path and syncs the folder. CMI_FILE_OK or
 * CMI_FILE_RENAME (the staged file is then removed). */
int CmiFileCommit(const char* temporary, const char* path);

/* Stage and commit under one turn. */
int CmiFileReplace(const char* path, const void* bytes, size_t length, int mode);

/* fsync of a folder, so that renames and removals in it last (best effort). */
void CmiFileSyncFolder(const char* folder);

/* Calls visit for every temporary file of path ("<path>.<digits>") that is
 * not this process's own, with its full path; answers how many there were. */
int CmiFileForEachTemporary(const char* path, void (*visit)(const char* temporary, void* context), void* context);

/* Removes the temporary files of path that processes which no longer run
 * left behind; answers how many were removed. */
int CmiFileRemoveStaleTemporaries(const char* path);

/* Test seam: when set, called at each named point of a pair replacement
 * (Certificates.c), so that a test can stop the process there. */
extern void (*CmiFileStepHook)(const char* step);

#ifdef __cplusplus
}
#endif

#endif
