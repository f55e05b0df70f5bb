#pragma once
// Reads files out of keyed package stores (SQLCipher databases with a table "Archive" of 1 MiB
// chunks). Stores stay open once opened; the most recent file of at most 512 KiB is kept in
// memory, for that store and key only; where the chunks of the last few files read by range lie
// is remembered, so a file read piece by piece is looked up by path once. Every store access of the
// program's processes in one login session is serialized by the session lock
// "org_tovrane.FileManager.lock". Nothing here writes to a store.
//
// Key, package path and file name are NUL-terminated texts in the ANSI code page. The package
// path is the store file's path on disk (its spellings through "." and empty components are one
// store); the file name is the path inside the store as the URL gave it. A key is used only when
// its store is first opened in this process and never logged.
#include <cstdint>

class FileManager {
 public:
  static constexpr uint32_t kBlockSize = 1048576;

  // The process-wide instance; the first call also creates the session lock and registers
  // Shutdown to run at exit.
  static FileManager* GetInstance();

  // The file's size in bytes; 0 when the store does not hold it under this exact name (letter
  // case included) or on any store error.
  int GetFileSize(const char* key, const char* packagePath, const char* fileName);

  // Opens the store now, as the first read with this key would, so that read finds it open.
  // Quiet: a store that cannot be opened is left for the read to try again (and log). A first
  // read that asks with another key has the store opened again with its own, so it sees what it
  // would have seen without this call. False when the store could not be opened.
  bool OpenAhead(const char* key, const char* packagePath);

  // Copies the file into a new char[length] handed out through `buffer` (the caller deletes it
  // with delete[], whatever comes back); `length` 0 asks for the size to be looked up, in any
  // ASCII letter case. Returns the number of bytes copied. `buffer` is set once the size is
  // known and left untouched before that.
  int ReadFileContent(const char* key, const char* packagePath, const char* fileName,
                      uint32_t length, char*& buffer);

  // Copies bytes [offset, offset + count) of the file into `buffer` (at least `count` bytes,
  // owned by the caller), reading only the chunks that hold them. The name is matched as
  // ReadFileContent matches it. Returns the number of bytes copied: fewer than `count` when the
  // file ends first, 0 on any store error (logged as ReadFileContent logs it).
  int ReadFileRange(const char* key, const char* packagePath, const char* fileName, uint32_t offset,
                    uint32_t count, char* buffer);

  // Why a file cannot be read, for the log: the store is missing or unreadable, the key does
  // not open it (a wrong key, or a file that is not a store), the key opens it but its content
  // is damaged or cut short (SQLite's "malformed" answer), or it does not hold the file.
  enum class Unreadable { kNo, kStoreMissing, kKeyRefused, kStoreDamaged, kFileMissing };
  Unreadable WhyUnreadable(const char* key, const char* packagePath, const char* fileName);

  // Closes and forgets every open store. Throws CppSQLite3Exception when one cannot be closed.
  static void CloseAll();
  // Run at exit: closes the stores, frees the cache and closes the session lock.
  static void Shutdown();

  struct ContentCache;

 private:
  FileManager() = default;
};
