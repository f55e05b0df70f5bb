#pragma once
// A thin object layer over SQLCipher for reading keyed stores: one connection, one statement
// with its cursor, the error object every failure throws, and a heap copy of one column value.
// Nothing here writes to a database. An object is used by one thread at a time.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

// Code of the wrapper's own errors.
constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception {
 public:
  // The message is "NAME[code]: text".
  CppSQLite3Exception(int code, const char* text);
  CppSQLite3Exception(const CppSQLite3Exception& other);
  CppSQLite3Exception& operator=(const CppSQLite3Exception&) = delete;
  virtual ~CppSQLite3Exception();

  int ErrorCode() const { return code_; }
  // May be null when the message could not be allocated.
  const char* ErrorMessage() const { return message_; }

  static const char* CodeName(int code);

 private:
  int code_;
  char* message_;  // sqlite3_mprintf
};

// Decodes SQLite 2 binary-as-text in place or into `output`: the first byte is an offset, 0x01
// escapes the next byte. Returns the number of bytes written, or -1 for a bad escape.
int DecodeBlobText(const unsigned char* input, unsigned char* output);

class CppSQLite3BlobBuffer {
 public:
  CppSQLite3BlobBuffer() = default;
  CppSQLite3BlobBuffer(const CppSQLite3BlobBuffer&) = delete;
  CppSQLite3BlobBuffer& operator=(const CppSQLite3BlobBuffer&) = delete;
  ~CppSQLite3BlobBuffer() { Clear(); }

  void Clear();
  unsigned char* Allocate(int n);
  void SetBytes(const unsigned char* bytes, int n);
  const unsigned char* GetBytes();
  int BinaryLength() const { return binaryLength_; }
  int BufferLength() const { return bufferLength_; }

 private:
  unsigned char* buffer_ = nullptr;  // malloc
  int binaryLength_ = 0;
  int bufferLength_ = 0;
  bool encoded_ = false;
};

class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3* connection, sqlite3_stmt* statement, bool eof);
  // Takes the other query's statement over, so only one object finalizes it.
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  virtual ~CppSQLite3Query();

  bool Eof() const;
  int ColumnCount() const { return columnCount_; }
  void NextRow();
  int IntField() const;
  // Column `column` as a 64-bit integer (0 for NULL).
  int64_t Int64Field(int column) const;
  const unsigned char* BlobField(int column, int& byteCount) const;
  int FieldIndex(const char* name) const;
  const char* FieldValue(const char* name) const;
  void Finalize();

 private:
  void CheckStatement() const;
  void TakeOver(CppSQLite3Query& other) noexcept;
  void FinalizeQuietly() noexcept;

  sqlite3* connection_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  bool eof_ = true;
  int columnCount_ = 0;
  bool ownsStatement_ = false;
};

// A value bound to a placeholder: UTF-8 text, a 32-bit or a 64-bit integer.
using CppSQLite3Value = std::variant<std::string_view, int, int64_t>;

class CppSQLite3DB {
 public:
  CppSQLite3DB() = default;
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  virtual ~CppSQLite3DB();

  // Opens an existing database read-only and hands it the key (the bytes before the NUL); an
  // empty key reads the file as a plain database. A wrong key shows at the first read.
  void Open(const char* fileName, const char* key);
  void Close();
  bool IsOpen() const { return connection_ != nullptr; }
  sqlite3_stmt* Prepare(const char* sql);
  CppSQLite3Query RunQuery(const char* sql, std::initializer_list<CppSQLite3Value> values = {});
  int RunScalar(const char* sql);
  // Copies `count` bytes from `offset` of the blob in `column` of row `row` of `table` straight
  // into `out`, reading only the pages up to them. False when the value cannot be read so
  // (no such row, not a blob, too short, or any store error).
  bool ReadBlob(const char* table, const char* column, int64_t row, int offset, int count,
                void* out);

  static constexpr int kBusyTimeoutMs = 60000;

 private:
  void CheckOpen() const;
  void Bind(sqlite3_stmt* statement, std::initializer_list<CppSQLite3Value> values);

  sqlite3* connection_ = nullptr;
  int busyTimeoutMs_ = kBusyTimeoutMs;
};
