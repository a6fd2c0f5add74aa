/* Keys, signing requests and certificate files of the client. */
#include "ClientPrivate.h"
#include "Files.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* An encrypted key must fail cleanly instead of prompting on a terminal. */
static int NoPassphrase(char* buffer, int size, int rwflag, void* userData)
{
  (void)buffer;
  (void)size;
  (void)rwflag;
  (void)userData;
  /* Zero is the length of the passphrase: none is given, so decrypting the key fails and the read
     returns NULL. */
  return 0;
}

/* The shape shared by the three readers below, so that ReadPem can serve them all. The caller
   casts the result back and frees it with the function for its type. */
typedef void* (*PemRead)(BIO* bio);

/* The one place that reads PEM text: whatever it holds is bounded as every
 * input of the library is, and an encrypted key never prompts. */
static void* ReadPem(const char* text, size_t length, PemRead read)
{
  /* The length is checked before it is narrowed to the int that OpenSSL takes. NULL is accepted
     because callers pass on the result of a file read without looking at it. */
  if (text == NULL || length == 0 || length > QXCMI_MAX_INPUT)
    return NULL;
  /* The BIO reads the text in place without copying it, so the text must stay until the read is
     done. */
  BIO* bio = BIO_new_mem_buf(text, (int)length);
  void* value = bio != NULL ? read(bio) : NULL;
  BIO_free(bio);
  return value;
}

static void* ReadCertificate(BIO* bio)
{
  /* Takes the first certificate of the text; further ones after it are not looked at. */
  return PEM_read_bio_X509(bio, NULL, NoPassphrase, NULL);
}

static void* ReadPrivateKey(BIO* bio)
{
  return PEM_read_bio_PrivateKey(bio, NULL, NoPassphrase, NULL);
}

static void* ReadCertificatesAndLists(BIO* bio)
{
  /* Unlike the other two readers, this one gathers everything the text holds into a stack of
     entries, which LoadCaFile walks. */
  return PEM_X509_INFO_read_bio(bio, NULL, NoPassphrase, NULL);
}

static X509* ParseCertificate(const char* pem, size_t length)
{
  return (X509*)ReadPem(pem, length, ReadCertificate);
}

/* OPENSSL_cleanse is used because a plain memset before free may be optimised away. The length
   comes from strlen, so the text has to be terminated. */
void CmiWipe(char* text)
{
  if (text != NULL)
    OPENSSL_cleanse(text, strlen(text));
}

static char* BioText(BIO* bio, size_t* length)
{
  char* data = NULL;
  long size = BIO_get_mem_data(bio, &data);
  if (size <= 0)
    return NULL;
  /* The BIO's bytes are not terminated and go when the BIO is freed, so a copy is handed out,
     which the caller frees. */
  char* text = StrnDup(data, (size_t)size);
  if (text != NULL && length != NULL)
    *length = (size_t)size;
  return text;
}

static const char* AddKeyUsage(X509_REQ* request)
{
  const char* error = NULL;
  X509_EXTENSIONS* extensions = sk_X509_EXTENSION_new_null();
  X509_EXTENSION* usage =
    X509V3_EXT_conf_nid(NULL, NULL, NID_key_usage, "digitalSignature,keyEncipherment,keyAgreement");
  /* Once pushed, the extension belongs to the stack. When the push did not happen it belongs to
     nobody else and is freed on its own. */
  if (extensions == NULL || usage == NULL || !sk_X509_EXTENSION_push(extensions, usage)) {
    X509_EXTENSION_free(usage);
    error = "Failed to create the key usage extension";
  } else if (X509_REQ_add_extensions(request, extensions) != 1) {
    error = "Failed to add the extensions to the certificate request";
  }
  /* The request holds its own encoding of the extensions, so the stack is freed on success too. */
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  return error;
}

/* Version 1, the subject O and CN, the key usage, the key, signed with
 * SHA-256. */
static const char* BuildRequest(X509_REQ* request, EVP_PKEY* key, const char* commonName, const char* organisation)
{
  /* The version is stored counting from zero, so 0 stands for version 1. */
  if (X509_REQ_set_version(request, 0) != 1)
    return "Failed to create the certificate request";
  X509_NAME* subject = X509_REQ_get_subject_name(request);
  /* The first -1 lets OpenSSL measure the text, the second appends the entry at the end, and 0
     starts a new name component. The subject therefore reads O, then CN. */
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, (const unsigned char*)organisation, -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, (const unsigned char*)commonName, -1, -1, 0) != 1)
    return "Failed to set the subject of the certificate request";
  const char* error = AddKeyUsage(request);
  if (error != NULL)
    return error;
  if (X509_REQ_set_pubkey(request, key) != 1)
    return "Failed to set the public key of the certificate request";
  /* Signing comes last because the signature covers the version, subject, extensions and public
     key; a later change would invalidate it. */
  if (X509_REQ_sign(request, key, EVP_sha256()) <= 0)
    return "Failed to sign the certificate request";
  return NULL;
}

/* The request and the key as PEM texts; the key's passes through secure
 * memory only. */
static const char* WritePem(X509_REQ* request, EVP_PKEY* key, char** csr, size_t* csrLength, char** keyText)
{
  const char* error = NULL;
  BIO* csrBio = BIO_new(BIO_s_mem());
  BIO* keyBio = BIO_new(BIO_s_secmem());
  /* No cipher is given, so the key is written as unencrypted PKCS#8 text, which is why its copies
     are wiped before they are freed. */
  if (csrBio == NULL || keyBio == NULL || PEM_write_bio_X509_REQ(csrBio, request) != 1 ||
      PEM_write_bio_PKCS8PrivateKey(keyBio, key, NULL, NULL, 0, NULL, NULL) != 1) {
    error = "Failed to write the certificate request or the key as PEM";
  } else {
    *csr = BioText(csrBio, csrLength);
    *keyText = BioText(keyBio, NULL);
    /* The caller gets both texts or neither: when one copy failed, the other is released and both
       pointers are reset. */
    if (*csr == NULL || *keyText == NULL) {
      free(*csr);
      CmiWipe(*keyText);
      free(*keyText);
      *csr = NULL;
      *keyText = NULL;
      error = "Failed to copy the certificate request or the key";
    }
  }
  BIO_free(csrBio);
  BIO_free(keyBio);
  return error;
}

/* Returns NULL on success and otherwise a constant message that must not be freed. After success
   both texts belong to the caller. */
const char* CreateCSR(const char* commonName, const char* organisation, char** csr, size_t* csrLength,
                      char** keyText)
{
  if (commonName == NULL || organisation == NULL || csr == NULL || csrLength == NULL || keyText == NULL)
    return "NULL or empty Argument/s are passed to the function";
  *csr = NULL;
  *keyText = NULL;
  EVP_PKEY* key = EVP_RSA_gen(2048); /* public exponent 65537 */
  X509_REQ* request = key != NULL ? X509_REQ_new() : NULL;
  const char* error = NULL;
  if (key == NULL)
    error = "Failed to generate the RSA key";
  else if (request == NULL)
    error = "Failed to create the certificate request";
  else if ((error = BuildRequest(request, key, commonName, organisation)) == NULL)
    error = WritePem(request, key, csr, csrLength, keyText);
  X509_REQ_free(request);
  EVP_PKEY_free(key);
  /* OpenSSL keeps errors in a queue per thread. An entry left here could be taken for a failure of
     a later, unrelated TLS call on this thread. */
  ERR_clear_error();
  return error;
}

/* The first CN of the subject as UTF-8. */
static const char* CertificateCN(X509* certificate, char** commonName)
{
  X509_NAME* subject = X509_get_subject_name(certificate);
  /* The search starts after the given position, so -1 begins with the first entry. */
  int index = subject != NULL ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  if (index < 0)
    return "No CommonName subject included in certificate";
  X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
  ASN1_STRING* data = entry != NULL ? X509_NAME_ENTRY_get_data(entry) : NULL;
  if (data == NULL)
    return "Could not retrieve the common name entry";
  unsigned char* utf8 = NULL;
  /* OpenSSL allocates the converted text, so it is released with OPENSSL_free and not with free; a
     negative length means that nothing was allocated. */
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0)
    return "Could not transform CN field to C string";
  /* A CN with an embedded NUL would be read shorter than it is. */
  if (memchr(utf8, '\0', (size_t)length) != NULL || (*commonName = StrnDup((char*)utf8, (size_t)length)) == NULL) {
    OPENSSL_free(utf8);
    return "Could not transform CN field to C string";
  }
  OPENSSL_free(utf8);
  return NULL;
}

/* NULL covers a file that cannot be read as well as one without a readable certificate. Otherwise
   the caller owns the certificate and frees it. */
X509* openPemFile(const char* path)
{
  size_t length = 0;
  char* text = CmiFileRead(path, QXCMI_MAX_INPUT, &length);
  X509* certificate = text != NULL ? ParseCertificate(text, length) : NULL;
  free(text);
  return certificate;
}

/* Returns NULL on success, with a name in *commonName that the caller frees, or a constant message
   on failure. */
const char* ReadCertificateCN(const char* certificatePath, char** commonName)
{
  if (certificatePath == NULL || certificatePath[0] == '\0' || commonName == NULL)
    return "NULL or empty Argument/s are passed to the function";
  X509* certificate = openPemFile(certificatePath);
  if (certificate == NULL)
    return "Could not load certificate";
  const char* error = CertificateCN(certificate, commonName);
  X509_free(certificate);
  ERR_clear_error();
  return error;
}

void sha256(const char* text, size_t length, char digest[65])
{
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int rawLength = 0;
  /* A failed digest leaves an empty string, as the function has no other way to report it. */
  digest[0] = '\0';
  if (EVP_Digest(text, length, raw, &rawLength, EVP_sha256(), NULL) != 1)
    return;
  /* Byte i fills positions 2i and 2i+1, and its terminator is overwritten by the next byte. The
     last, i = 31, fills 62 and 63 and ends the text at 64, hence the 65 characters. */
  for (unsigned int i = 0; i < rawLength && i < 32; ++i)
    snprintf(digest + 2 * i, 3, "%02x", raw[i]);
}

char* CmiCertPath(QXCMI_ClientTag* client, const char* name)
{
  return CmiFormat("%s/%s", client->certFolder, name);
}

char* CmiReadWholeFile(const char* path, size_t* length)
{
  return CmiFileRead(path, QXCMI_MAX_INPUT, length);
}

/* The folder holds the private key: it must be ours and closed to others. A
 * missing folder is created 0700. */
int CmiPrepareCertFolder(QXCMI_ClientTag* client)
{
  struct stat status;
  /* Whatever made stat fail, creating the folder is tried; if that is not possible either, the
     errno of mkdir is the one logged. */
  if (stat(client->certFolder, &status) != 0) {
    if (mkdir(client->certFolder, 0700) != 0) {
      CmiLog(client, "WriteCertificateFile failed. mkdir, errno - %d", errno);
      return 0;
    }
    return 1;
  }
  if (!S_ISDIR(status.st_mode)) {
    CmiLog(client, "WriteCertificateFile failed. There is a file with name \"%s\"", client->certFolder);
    return 0;
  }
  /* Only the write bits of group and others are tested: 0755 passes, 0775 is refused. */
  if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    CmiLog(client, "WriteCertificateFile failed. Folder \"%s\" is not owned by us or writable by others",
           client->certFolder);
    return 0;
  }
  return 1;
}

/* Writes a temporary file beside the target with its final mode, private
 * from the first byte, syncs it and returns its name; the caller renames it. */
static char* StageFile(QXCMI_ClientTag* client, const char* path, const char* bytes, size_t length, int mode)
{
  char* temporary = NULL;
  /* The two failures are told apart for the log alone; in both cases the caller sees NULL. The
     returned name is allocated and the caller frees it. */
  int rc = CmiFileStage(path, bytes, length, mode, &temporary);
  if (rc == CMI_FILE_CREATE)
    CmiLog(client, "WriteCertificateFile failed. Could not open file \"%s\" for writing. errno %d", path, errno);
  else if (rc == CMI_FILE_WRITE)
    CmiLog(client, "WriteCertificateFile failed. Could not write in file \"%s\", errno %d", path, errno);
  return temporary;
}

int CmiWriteFileAtomically(QXCMI_ClientTag* client, const char* path, const char* bytes, size_t length, int mode)
{
  /* The turn spans staging and renaming. CmiRepairPair holds one too while it collects and removes
     staged files. */
  CmiFileTurnBegin();
  char* temporary = StageFile(client, path, bytes, length, mode);
  int ok = temporary != NULL && CmiFileCommit(temporary, path) == CMI_FILE_OK;
  /* A failure to stage was already logged by StageFile, so only a failed commit is logged here. */
  if (!ok && temporary != NULL)
    CmiLog(client, "WriteCertificateFile failed. Could not open file \"%s\" for writing. errno %d", path, errno);
  CmiFileTurnEnd();
  free(temporary);
  return ok;
}

int WriteCertificateFile(QXCMI_ClientTag* client, const char* fileName, const char* bytes, size_t length)
{
  if (client == NULL || fileName == NULL || bytes == NULL || length == 0)
    return 0;
  if (!CmiPrepareCertFolder(client))
    return 0;
  char* path = CmiCertPath(client, fileName);
  if (path == NULL)
    return 0;
  /* Only the key is closed to other readers; every other file written here is public. */
  int mode = strcmp(fileName, QXCMI_KEY_FILE) == 0 ? 0600 : 0644;
  int ok = CmiWriteFileAtomically(client, path, bytes, length, mode);
  free(path);
  return ok;
}

/* Tells CmiFileStepHook, when one is set, which stage CmiWritePair has reached, so that each point
   between two file operations can be observed. */
static void Step(const char* step)
{
  if (CmiFileStepHook != NULL)
    CmiFileStepHook(step);
}

/* Both files are staged complete and synced before the first rename, and
 * renamed key first. A stop between the two renames leaves the new key beside
 * the old certificate with the new certificate staged beside them:
 * CmiRepairPair finds that at the next start and completes the pair. */
QXCMI_ErrorTag CmiWritePair(QXCMI_ClientTag* client, const char* key, const char* certificate, size_t certificateLength)
{
  if (!CmiPrepareCertFolder(client))
    return QXCMI_ERR_WRITE_KEY;
  char* keyPath = CmiCertPath(client, QXCMI_KEY_FILE);
  char* certPath = CmiCertPath(client, QXCMI_CERT_FILE);
  char* keyTemporary = NULL;
  char* certTemporary = NULL;
  QXCMI_ErrorTag rc = QXCMI_SUCCESS;
  CmiFileTurnBegin();
  /* Each branch does one operation and is reached only if those before it succeeded. The comma
     expressions report the finished step before the next begins, and the result names the file
     that failed. */
  if (keyPath == NULL || certPath == NULL)
    rc = QXCMI_ERR_CERT_PATH_NOMEM;
  else if ((keyTemporary = StageFile(client, keyPath, key, strlen(key), 0600)) == NULL)
    rc = QXCMI_ERR_WRITE_KEY;
  else if ((Step("key staged"), certTemporary = StageFile(client, certPath, certificate, certificateLength, 0644)) ==
           NULL)
    rc = QXCMI_ERR_WRITE_CERT;
  else if ((Step("certificate staged"), rename(keyTemporary, keyPath)) != 0)
    rc = QXCMI_ERR_WRITE_KEY;
  else if ((Step("key renamed"), rename(certTemporary, certPath)) != 0)
    rc = QXCMI_ERR_WRITE_CERT;
  else
    Step("certificate renamed");
  /* Logged before the unlinks below, which may change errno. */
  if (rc != QXCMI_SUCCESS && keyPath != NULL && certPath != NULL)
    CmiLog(client, "WriteCertificateFile failed. Could not write the key and certificate, errno %d", errno);
  if (keyTemporary != NULL)
    unlink(keyTemporary); /* fails harmlessly once renamed */
  if (certTemporary != NULL)
    unlink(certTemporary);
  /* A rename is an entry in the folder, so the folder has to be synced for the new names to last
     through a power failure. */
  if (rc == QXCMI_SUCCESS)
    CmiFileSyncFolder(client->certFolder);
  CmiFileTurnEnd();
  free(keyTemporary);
  free(certTemporary);
  free(keyPath);
  free(certPath);
  return rc;
}

static EVP_PKEY* ReadKeyFile(const char* path)
{
  size_t length = 0;
  char* text = CmiFileRead(path, QXCMI_MAX_INPUT, &length);
  EVP_PKEY* key = (EVP_PKEY*)ReadPem(text, length, ReadPrivateKey);
  /* Cleansed by the length read and not with CmiWipe, which would stop at a NUL byte in the file. */
  if (text != NULL)
    OPENSSL_cleanse(text, length);
  free(text);
  return key;
}

/* The staged files a stopped replacement left beside one target. */
typedef struct {
  /* Copies owned by this struct until RemoveStaged frees them. At most eight are taken; Collect
     passes over further ones. */
  char* paths[8];
  int count;
} Pending;

/* Called once for each staged file found. The count rises only when the copy succeeded, so the
   paths below count are never NULL. */
static void Collect(const char* temporary, void* context)
{
  Pending* pending = (Pending*)context;
  if (pending->count < (int)(sizeof pending->paths / sizeof pending->paths[0]))
    if ((pending->paths[pending->count] = strdup(temporary)) != NULL)
      ++pending->count;
}

/* A missing or unreadable half counts as not belonging, so CmiRepairPair also tries to complete a
   pair of which one file is absent. The check compares the certificate's public key with that of
   the key. */
static int Belong(X509* certificate, EVP_PKEY* key)
{
  return certificate != NULL && key != NULL && X509_check_private_key(certificate, key) == 1;
}

/* The installed key and certificate and what a stopped replacement staged
 * beside each. An index of count stands for the installed file. */
typedef struct {
  char* keyPath;
  char* certPath;
  Pending keys;
  Pending certs;
  /* NULL when the installed file is missing or cannot be read. The key and the certificate are
     freed by CmiRepairPair, not by the functions that borrow them. */
  EVP_PKEY* key;
  X509* certificate;
} Pair;

/* The first staged key that belongs to the candidate certificate, or the
 * installed key (keys.count) unless the certificate is the installed one
 * too; -1 for none. */
static int KeyFor(const Pair* pair, X509* candidate, int installedCertificate)
{
  /* The loop runs one past the staged keys: with two of them, 0 and 1 are staged and 2 is the
     installed key. */
  for (int k = 0; k <= pair->keys.count; ++k) {
    /* The installed key and certificate were already found not to belong together, so that
       combination is not tried again. */
    if (installedCertificate && k == pair->keys.count)
      break;
    EVP_PKEY* other = k < pair->keys.count ? ReadKeyFile(pair->keys.paths[k]) : pair->key;
    int belong = Belong(candidate, other);
    /* Only a key loaded in this pass is freed; the installed one is still needed by the caller. */
    if (other != pair->key)
      EVP_PKEY_free(other);
    if (belong)
      return k;
  }
  return -1;
}

/* A staged file wins over the installed one: the stopped replacement was
 * installing it. */
static int FindCompletion(const Pair* pair, int* chosenKey, int* chosenCert)
{
  /* After a stop between the two renames no key is staged but one certificate is. At c = 0 the
     installed key matches it as k = 0, which equals keys.count, so only the certificate remains to
     be renamed. */
  for (int c = 0; c <= pair->certs.count; ++c) {
    X509* candidate = c < pair->certs.count ? openPemFile(pair->certs.paths[c]) : pair->certificate;
    int k = candidate != NULL ? KeyFor(pair, candidate, c == pair->certs.count) : -1;
    /* As with the keys, the installed certificate is only borrowed here and stays with the pair. */
    if (candidate != pair->certificate)
      X509_free(candidate);
    if (k >= 0) {
      *chosenKey = k;
      *chosenCert = c;
      return 1;
    }
  }
  return 0;
}

/* An index equal to count means that the installed file is kept, so there is nothing to rename for
   it. */
static void CompletePair(QXCMI_ClientTag* client, const Pair* pair, int chosenKey, int chosenCert)
{
  /* Key first, as a replacement does: a stop in between is found again. */
  int ok = (chosenKey == pair->keys.count || rename(pair->keys.paths[chosenKey], pair->keyPath) == 0) &&
           (chosenCert == pair->certs.count || rename(pair->certs.paths[chosenCert], pair->certPath) == 0);
  /* Done after a failure as well, since the key may have been renamed before the certificate's
     rename failed. */
  CmiFileSyncFolder(client->certFolder);
  if (ok)
    CmiLog(client, "Certificates: \"%s\" and \"%s\" did not belong together after an interrupted "
                   "replacement; the replacement is completed", pair->keyPath, pair->certPath);
  else
    CmiLog(client, "Certificates: completing an interrupted replacement of \"%s\" failed, errno %d",
           pair->certPath, errno);
}

/* Called only for files that do not belong together. If nothing staged completes them, they are
   removed only when both could be read; a single readable file stays where it is. */
static void MendPair(QXCMI_ClientTag* client, const Pair* pair)
{
  int chosenKey = -1;
  int chosenCert = -1;
  if (FindCompletion(pair, &chosenKey, &chosenCert)) {
    CompletePair(client, pair, chosenKey, chosenCert);
  } else if (pair->key != NULL && pair->certificate != NULL) {
    /* Not a pair and nothing to complete it with: without both files the
     * client is provisioned anew. */
    int ok = (unlink(pair->keyPath) == 0 || errno == ENOENT) && (unlink(pair->certPath) == 0 || errno == ENOENT);
    CmiFileSyncFolder(client->certFolder);
    CmiLog(client, "Certificates: the key \"%s\" does not belong to the certificate \"%s\"; %s", pair->keyPath,
           pair->certPath, ok ? "both are removed and the client is provisioned anew" : "removing them failed");
  }
}

/* What is left of the staged files is stale; one of them holds a key. */
static void RemoveStaged(QXCMI_ClientTag* client, Pair* pair)
{
  /* A staged file that CompletePair has renamed no longer exists under its old name, so its unlink
     fails and it is not counted. */
  int removed = 0;
  for (int i = 0; i < pair->keys.count; ++i)
    removed += unlink(pair->keys.paths[i]) == 0;
  for (int i = 0; i < pair->certs.count; ++i)
    removed += unlink(pair->certs.paths[i]) == 0;
  if (removed > 0) {
    /* Synced only when something was removed, so that the deleted names do not come back after a
       power failure. */
    CmiFileSyncFolder(client->certFolder);
    CmiLog(client, "Certificates: removed %d temporary file(s) of an interrupted replacement", removed);
  }
  for (int i = 0; i < pair->keys.count; ++i)
    free(pair->keys.paths[i]);
  for (int i = 0; i < pair->certs.count; ++i)
    free(pair->certs.paths[i]);
}

void CmiRepairPair(QXCMI_ClientTag* client)
{
  struct stat status;
  /* Without a folder there is nothing to repair; creating it is left to CmiPrepareCertFolder. */
  if (client->certFolder == NULL || stat(client->certFolder, &status) != 0 || !S_ISDIR(status.st_mode))
    return;
  Pair pair = {CmiCertPath(client, QXCMI_KEY_FILE), CmiCertPath(client, QXCMI_CERT_FILE), {{NULL}, 0}, {{NULL}, 0},
               NULL, NULL};
  if (pair.keyPath != NULL && pair.certPath != NULL) {
    /* Held from collecting to removing, so that the list of staged files is used within the same
       turn in which it was made. */
    CmiFileTurnBegin();
    CmiFileForEachTemporary(pair.keyPath, Collect, &pair.keys);
    CmiFileForEachTemporary(pair.certPath, Collect, &pair.certs);
    pair.key = ReadKeyFile(pair.keyPath);
    pair.certificate = openPemFile(pair.certPath);
    /* A replacement stopped before its first rename leaves the old pair intact. That pair is kept
       and the staged files are dropped, not installed. */
    if (!Belong(pair.certificate, pair.key))
      MendPair(client, &pair);
    /* Has to follow MendPair, which may still need the staged files as the source of its renames. */
    RemoveStaged(client, &pair);
    EVP_PKEY_free(pair.key);
    X509_free(pair.certificate);
    ERR_clear_error();
    CmiFileTurnEnd();
  }
  free(pair.keyPath);
  free(pair.certPath);
}

/* Looks only at whether both files exist, not at whether they can be read or belong together;
   CmiRepairPair compares their contents. */
int CmiPairPresent(QXCMI_ClientTag* client)
{
  char* key = CmiCertPath(client, QXCMI_KEY_FILE);
  char* cert = CmiCertPath(client, QXCMI_CERT_FILE);
  int ok = key != NULL && cert != NULL && access(key, F_OK) == 0 && access(cert, F_OK) == 0;
  free(key);
  free(cert);
  return ok;
}

/* Returns 1 when the folder, the CA file, the key and the certificate all exist. Their contents
   are not examined. */
int CheckCertificates(QXCMI_ClientTag* client)
{
  struct stat status;
  if (stat(client->certFolder, &status) != 0 || !S_ISDIR(status.st_mode))
    return 0;
  if (access(client->caFile, F_OK) != 0)
    return 0;
  return CmiPairPresent(client);
}

/* The key goes first: when that fails, the certificate stays and the pair
 * still belongs together. A file already gone is not an error. */
int DeleteCertificates(QXCMI_ClientTag* client)
{
  /* The order of the names is the order of deletion. */
  const char* names[2] = {QXCMI_KEY_FILE, QXCMI_CERT_FILE};
  for (int i = 0; i < 2; ++i) {
    char* path = CmiCertPath(client, names[i]);
    if (path == NULL)
      return ENOMEM;
    /* errno is saved before free is called, which might change it. The function returns 0 or such
       an errno value. */
    int rc = unlink(path) == 0 || errno == ENOENT ? 0 : errno;
    free(path);
    if (rc != 0)
      return rc;
  }
  CmiFileSyncFolder(client->certFolder);
  return 0;
}

/* Every certificate and revocation list of a PEM file, as the store's own
 * file loader takes them, read through the file layer. */
static int LoadCaFile(X509_STORE* store, const char* path)
{
  size_t length = 0;
  char* text = CmiFileRead(path, QXCMI_MAX_INPUT, &length);
  /* A file that could not be read gives a NULL text, for which ReadPem returns NULL, so one check
     of entries covers both failures. */
  STACK_OF(X509_INFO)* entries = (STACK_OF(X509_INFO)*)ReadPem(text, length, ReadCertificatesAndLists);
  int count = 0;
  int ok = entries != NULL;
  for (int i = 0; ok && i < sk_X509_INFO_num(entries); ++i) {
    X509_INFO* entry = sk_X509_INFO_value(entries, i);
    /* An entry may carry a certificate, a revocation list, both or neither, so each is tested by
       itself. */
    if (entry->x509 != NULL) {
      ok = X509_STORE_add_cert(store, entry->x509) == 1;
      ++count;
    }
    if (ok && entry->crl != NULL) {
      ok = X509_STORE_add_crl(store, entry->crl) == 1;
      ++count;
    }
  }
  /* The store holds its own references to what was added, so the entries can be freed here in
     every case. */
  sk_X509_INFO_pop_free(entries, X509_INFO_free);
  free(text);
  /* A file that parses but holds neither a certificate nor a list, for example only a key, leaves
     count at 0 and is refused. */
  return ok && count > 0;
}

static int ChainsToCaFile(QXCMI_ClientTag* client, X509* certificate)
{
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  /* No extra certificates are passed for building the chain, so an intermediate that the received
     certificate needs has to be in the CA file. */
  int ok = store != NULL && context != NULL && LoadCaFile(store, client->caFile) &&
           X509_STORE_CTX_init(context, store, certificate, NULL) == 1 && X509_verify_cert(context) == 1;
  if (!ok && context != NULL)
    CmiLog(client, "Received certificate does not verify against \"%s\": %s", client->caFile,
           X509_verify_cert_error_string(X509_STORE_CTX_get_error(context)));
  /* The context refers to the store, so it goes first. */
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  return ok;
}

/* The certificate has to parse, match the key, chain to the CA file and carry a usable name, in
   that order, and the first failure decides the result. *commonName is set only on success and
   then belongs to the caller. */
QXCMI_ErrorTag CmiCheckReceivedCertificate(QXCMI_ClientTag* client, const char* pem, size_t length,
                                           const char* keyPem, char** commonName)
{
  *commonName = NULL;
  X509* certificate = ParseCertificate(pem, length);
  if (certificate == NULL) {
    CmiLog(client, "Received certificate could not be parsed");
    return QXCMI_ERR_BAD_REPLY;
  }
  QXCMI_ErrorTag rc = QXCMI_SUCCESS;
  /* Without a key, or with one that cannot be read, the result is NULL and is refused below like a
     key that does not match. */
  EVP_PKEY* key = keyPem != NULL ? (EVP_PKEY*)ReadPem(keyPem, strlen(keyPem), ReadPrivateKey) : NULL;
  if (key == NULL || X509_check_private_key(certificate, key) != 1) {
    CmiLog(client, "Received certificate does not match the pending key");
    rc = QXCMI_ERR_BAD_REPLY;
  } else if (!ChainsToCaFile(client, certificate)) {
    rc = QXCMI_ERR_BAD_REPLY;
  } else {
    const char* error = CertificateCN(certificate, commonName);
    /* The name has to pass the same check as the ids in the cloud's answers. */
    if (error != NULL || !CmiIsValidId(*commonName)) {
      CmiLog(client, "Received certificate has no usable common name (%s)", error != NULL ? error : *commonName);
      /* Freed only after the log line, which may print the name. */
      free(*commonName);
      *commonName = NULL;
      rc = QXCMI_ERR_READ_NEW_CN;
    }
  }
  EVP_PKEY_free(key);
  X509_free(certificate);
  ERR_clear_error();
  return rc;
}

QXCMI_ErrorTag CmiCheckNewCa(QXCMI_ClientTag* client, const char* pem, size_t length)
{
  X509* candidate = ParseCertificate(pem, length);
  X509* current = openPemFile(client->caFile);
  /* Refusal is the starting value; the single place that changes it is reached after both
     certificates were read and the candidate passed the CA tests. */
  QXCMI_ErrorTag rc = QXCMI_ERR_BAD_REPLY;
  if (candidate == NULL || current == NULL) {
    CmiLog(client, "New CA refused: it or the current CA could not be read");
  } else if (X509_check_ca(candidate) != 1 || (X509_get_key_usage(candidate) & KU_KEY_CERT_SIGN) == 0) {
    /* X509_check_ca gives 1 only when the basic constraints mark a CA; its other nonzero results,
       such as that for a self-signed version 1 certificate, end here too. Without a key usage
       extension OpenSSL reports all bits set, so that test then passes. */
    CmiLog(client, "New CA refused: not a certificate authority that may sign certificates");
  } else {
    /* Vouched for by the current anchor: the same key (a renewed CA) or a
     * signature made with it. */
    EVP_PKEY* currentKey = X509_get0_pubkey(current);
    /* Both keys are borrowed from their certificates and must not be freed separately. */
    EVP_PKEY* candidateKey = X509_get0_pubkey(candidate);
    /* A renewed CA with the same key passes the first test without its signature being looked at.
       One with a new key has to be signed by the current key, and X509_verify checks that
       signature alone, not dates or names. */
    if (currentKey != NULL && candidateKey != NULL &&
        (EVP_PKEY_eq(currentKey, candidateKey) == 1 || X509_verify(candidate, currentKey) == 1))
      rc = QXCMI_SUCCESS;
    else
      CmiLog(client, "New CA refused: not vouched for by the current CA");
  }
  X509_free(candidate);
  X509_free(current);
  ERR_clear_error();
  return rc;
}
