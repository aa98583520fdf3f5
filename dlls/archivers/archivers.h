/* The archiver DLLs the host loads by file name: their C entry points and result codes.
 *
 * Three shared objects, each a DLL by the runtime's value rules (numbers as
 * 32-bit ints, texts as pointers to zero-terminated strings, a by-reference
 * buffer as a pointer to the caller's characters; NIL arrives as 0):
 *
 *   sevenzip.so   the 7-Zip command interface over Debian's 7-Zip program
 *                 (7zz, else 7z; LK_SEVENZIP names another). SevenZip splits the
 *                 command line by Windows' rules into an argument vector, drops
 *                 the "-hide" switch (there is no window to hide), and starts the
 *                 program without a shell, input from /dev/null, in a UTF-8
 *                 locale. Its exit code and output give the result below; the
 *                 output goes into the caller's buffer, cut to its size.
 *                 In Unicode mode (SevenZipSetUnicodeMode(1)) the command line
 *                 and the output are UTF-8, otherwise ANSI code page 1250.
 *   addzip.so     the zip interface over libarchive: one archive per addZIP()
 *                 call, made from the settings given since addZIP_Initialise.
 *   addunzip.so   the unzip interface over libarchive.
 * Paths and texts given to the zip and unzip interfaces are ANSI 1250, as the
 * library hands every Windows-style DLL its text (CONVTOANSICP); names reach
 * the file system and the archive's entries as UTF-8. Paths are the platform's.
 *
 * Every setter gives 0, or an error code (also kept as the last error) for a
 * value it refuses. The settings are the process's, one archive job at a time.
 */
#ifndef LK_ARCHIVERS_H
#define LK_ARCHIVERS_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- 7-Zip ------------------------------------------------------------- */

enum {
  LK_7Z_OK = 0,
  LK_7Z_WARNING = 0x8101,      /* finished with warnings (7-Zip's exit code 1) */
  LK_7Z_FATAL = 0x8102,        /* failed for a reason not told apart below */
  LK_7Z_DAMAGED = 0x8103,      /* not an archive, or a damaged one */
  LK_7Z_PASSWORD = 0x8104,     /* wrong or missing password */
  LK_7Z_COMMAND_LINE = 0x8105, /* the command line was refused (or empty) */
  LK_7Z_MEMORY = 0x8106,       /* not enough memory */
  LK_7Z_STOPPED = 0x8107,      /* the program was stopped or killed */
  LK_7Z_NO_PROGRAM = 0x8108    /* the 7-Zip program could not be started */
};

int SevenZip(int window, const char* commandLine, char* output, int outputSize);
int SevenZipSetUnicodeMode(int on);    /* gives 1 */
int SevenZipSetBackGroundMode(int on); /* gives 1; there is no progress window either way */

/* ---- zip and unzip ----------------------------------------------------- */

/* Results of addZIP() and addUNZIP() and of the last-error calls. */
enum {
  LK_AZ_OK = 0,
  LK_AZ_BAD_ARGUMENT = 1,  /* a setting out of range, or a missing text */
  LK_AZ_NO_ARCHIVE = 2,    /* no archive name was given */
  LK_AZ_NO_FILES = 3,      /* nothing to add: no file matched */
  LK_AZ_CANNOT_OPEN = 4,   /* the archive or a file could not be opened or read */
  LK_AZ_CANNOT_WRITE = 5,  /* the archive or a file could not be written */
  LK_AZ_DAMAGED = 6,       /* not a zip archive, or a damaged one */
  LK_AZ_PASSWORD = 7,      /* an encrypted entry and no password, or a wrong one */
  LK_AZ_UNSUPPORTED = 8,   /* spanning, or an entry the library cannot read */
  LK_AZ_UNSAFE_NAME = 9    /* an entry whose name leaves the target folder; nothing
                              of it was written, the other entries were extracted */
};

/* Warnings (addZIP_GetLastWarning, addUNZIP_GetLastWarning): the job went on. */
enum {
  LK_AZ_WARN_NONE = 0,
  LK_AZ_WARN_NOT_FOUND = 1, /* an include matched nothing */
  LK_AZ_WARN_DUPLICATE = 2, /* two files would have had one name; the first was kept */
  LK_AZ_WARN_EXISTS = 3,    /* an existing file was kept (no overwrite) */
  LK_AZ_WARN_SKIPPED = 4    /* an entry that is no file or folder (a link) was left out */
};

/* What a zip entry's name keeps of the file's path (addZIP_SaveStructure). */
enum { LK_AZ_NAMES_ONLY = 0, LK_AZ_RELATIVE = 1, LK_AZ_FULL_PATH = 2 };

int addZIP_Initialise(void);               /* every setting back to its default */
int addZIP_ArchiveName(const char* path);  /* the archive to make or add to */
int addZIP_Include(const char* spec);      /* a file, a folder, or a name pattern with * and ?
                                              in its last part; every call adds one */
int addZIP_Exclude(const char* pattern);   /* leaves out files whose name or entry name matches */
int addZIP_Recurse(int on);                /* folders and patterns reach into subfolders (default 0) */
int addZIP_Overwrite(int on);              /* 1: an existing archive is replaced whole; 0 (default):
                                              its entries stay, those of the same name are replaced */
int addZIP_Span(int on);                   /* 0 only: spanning is not supported */
int addZIP_SetCompressionLevel(int level); /* 0 stores, 1 to 9 deflate (default 6) */
int addZIP_SaveStructure(int mode);        /* LK_AZ_NAMES_ONLY, LK_AZ_RELATIVE (default), LK_AZ_FULL_PATH:
                                              relative to the folder of a pattern or file, to the
                                              parent of a folder */
int addZIP_Encrypt(const char* password);  /* traditional zip encryption; NULL or "" for none */
int addZIP_SetParentWindowHandle(int window);
int addZIP_SetWindowHandle(int window);
int addZIP(void);                          /* makes the archive: 0, or the error; the archive is
                                              written to a new file renamed into place, so a failed
                                              job leaves an existing archive as it was */
int addZIP_GetLastError(void);
int addZIP_GetLastWarning(void);

int addUNZIP_Initialise(void);
int addUNZIP_ArchiveName(const char* path);
int addUNZIP_ExtractTo(const char* folder); /* created when missing (default: the current folder) */
int addUNZIP_Include(const char* pattern);  /* entries whose name or last part matches; none: all */
int addUNZIP_RestoreStructure(int on);      /* 1 (default): the entries' folders; 0: all into the target */
int addUNZIP_Overwrite(int on);             /* 1: existing files are replaced; 0 (default): kept */
int addUNZIP_Decrypt(const char* password);
int addUNZIP_SetParentWindowHandle(int window);
int addUNZIP_SetWindowHandle(int window);
int addUNZIP(void);                         /* extracts: 0, or the first error; a file is written
                                               under a temporary name and renamed into place once
                                               whole, so a failed entry leaves nothing behind. No
                                               entry writes outside the target folder: absolute
                                               names, drive letters and ".." are refused, links are
                                               left out, and no link on the way is followed */
int addUNZIP_GetLastError(void);
int addUNZIP_GetLastWarning(void);

#ifdef __cplusplus
}
#endif

#endif
