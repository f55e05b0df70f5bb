/*
 * Wraps SQLite's C calls for reading stores. CppSQLite3DB opens a connection read-only through the
 * read-ahead VFS, then prepares and binds statements. RunQuery returns a CppSQLite3Query that owns
 * the stepped statement and already sits on its first row or at its end. NextRow advances the
 * query, and the field readers check the statement and the column index first. Failed checks throw
 * a CppSQLite3Exception carrying SQLite's code, or CPPSQLITE_ERROR for the wrapper's own checks.
 * CppSQLite3BlobBuffer holds a malloc'ed copy sized for the escaped text form, which GetBytes
 * decodes in place.
 */
#include "packages/cpp_sqlite3.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "packages/read_ahead_vfs.h"

namespace {

const char* ErrorText(sqlite3* connection) {
  const char* text = connection != nullptr ? sqlite3_errmsg(connection) : nullptr;
  return text != nullptr ? text : "";
}

[[noreturn]] void ThrowWrapperError(const char* text) {
  throw CppSQLite3Exception(CPPSQLITE_ERROR, text);
}

}  // namespace

// ---- CppSQLite3Exception ----

CppSQLite3Exception::CppSQLite3Exception(int code, const char* text)
    : code_(code),
      message_(sqlite3_mprintf("%s[%d]: %s", CodeName(code), code, text ? text : "")) {}

// Copies the text rather than the pointer, so each object frees only its own message; a null
// message stays null.
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : code_(other.code_),
      message_(other.message_ ? sqlite3_mprintf("%s", other.message_) : nullptr) {}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(message_); }

const char* CppSQLite3Exception::CodeName(int code) {
  static constexpr const char* kSqliteNames[] = {
      "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
      "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
      "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
      "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
      "SQLITE_FORMAT",   "SQLITE_RANGE"};
  constexpr int kNamedCount = static_cast<int>(std::size(kSqliteNames));
  // Codes 0 to 25 are named by their position in the table, so 5 gives SQLITE_BUSY; other codes,
  // extended result codes included, go to the switch.
  if (code >= 0 && code < kNamedCount) return kSqliteNames[code];
  switch (code) {
    case 100:
      return "SQLITE_ROW";
    case 101:
      return "SQLITE_DONE";
    case CPPSQLITE_ERROR:
      return "CPPSQLITE_ERROR";
    default:
      return "UNKNOWN_ERROR";
  }
}

// ---- DecodeBlobText and CppSQLite3BlobBuffer ----

int DecodeBlobText(const unsigned char* input, unsigned char* output) {
  // The first input byte is the offset added to every decoded byte; decoding stops at the first
  // NUL after it.
  const unsigned char offset = *input++;
  int written = 0;
  for (unsigned char c; (c = *input++) != 0;) {
    // 0x01 pairs with the next byte: 0x01, 0x02 and 0x03 map to the values below, and any other
    // follower rejects the whole input.
    if (c == 0x01) {
      switch (*input++) {
        case 0x01:
          c = 0x00;
          break;
        case 0x02:
          c = 0x01;
          break;
        case 0x03:
          c = 0x27;
          break;
        default:
          return -1;
      }
    }
    // The addition wraps modulo 256. Each output byte uses at least one input byte after the
    // offset byte, so the output never overtakes the input and decoding in place works.
    output[written++] = static_cast<unsigned char>(c + offset);
  }
  return written;
}

void CppSQLite3BlobBuffer::Clear() {
  if (buffer_ == nullptr) return;
  binaryLength_ = 0;
  bufferLength_ = 0;
  free(buffer_);
  buffer_ = nullptr;
}

unsigned char* CppSQLite3BlobBuffer::Allocate(int n) {
  Clear();
  // Room for the worst case of the text encoding: every byte escaped, plus offset and NUL.
  const long long size = n < 0 ? -1 : 3 + (257LL * n) / 254;
  if (size < 0 || size > INT32_MAX) ThrowWrapperError("Cannot allocate memory");
  buffer_ = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
  if (buffer_ == nullptr) ThrowWrapperError("Cannot allocate memory");
  binaryLength_ = n;
  bufferLength_ = static_cast<int>(size);
  encoded_ = false;
  return buffer_;
}

void CppSQLite3BlobBuffer::SetBytes(const unsigned char* bytes, int n) {
  unsigned char* target = Allocate(n);
  // The copy is skipped for n = 0, where bytes may be null.
  if (n > 0) memcpy(target, bytes, static_cast<size_t>(n));
}

const unsigned char* CppSQLite3BlobBuffer::GetBytes() {
  if (encoded_) {
    // Decoding happens at most once; afterwards encoded_ is false, and later calls return the same
    // bytes with the decoded length.
    const int decoded = DecodeBlobText(buffer_, buffer_);
    if (decoded == -1) ThrowWrapperError("Cannot decode binary");
    binaryLength_ = decoded;
    encoded_ = false;
  }
  return buffer_;
}

// ---- CppSQLite3Query ----

CppSQLite3Query::CppSQLite3Query(sqlite3* connection, sqlite3_stmt* statement, bool eof)
    : connection_(connection),
      statement_(statement),
      eof_(eof),
      columnCount_(sqlite3_column_count(statement)),
      ownsStatement_(true) {}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept { TakeOver(other); }

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    // The current statement is finalized before the other's is taken over; its errors are
    // swallowed because this operator is noexcept.
    FinalizeQuietly();
    TakeOver(other);
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() { FinalizeQuietly(); }

void CppSQLite3Query::TakeOver(CppSQLite3Query& other) noexcept {
  connection_ = other.connection_;
  statement_ = other.statement_;
  eof_ = other.eof_;
  columnCount_ = other.columnCount_;
  ownsStatement_ = other.ownsStatement_;
  // Clearing only the statement is enough: the source's Finalize then returns at once.
  other.statement_ = nullptr;
}

void CppSQLite3Query::FinalizeQuietly() noexcept {
  try {
    Finalize();
  } catch (const CppSQLite3Exception&) {
  }
}

void CppSQLite3Query::CheckStatement() const {
  if (statement_ == nullptr) ThrowWrapperError("Null Virtual Machine pointer");
}

bool CppSQLite3Query::Eof() const {
  CheckStatement();
  return eof_;
}

void CppSQLite3Query::NextRow() {
  CheckStatement();
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_DONE) {
    eof_ = true;
  } else if (result != SQLITE_ROW) {
    // Any other step result ends the query. The statement is finalized, which returns the step's
    // error, and set to null, so later calls throw the null-statement error.
    const int code = sqlite3_finalize(statement_);
    statement_ = nullptr;
    throw CppSQLite3Exception(code, ErrorText(connection_));
  }
}

int CppSQLite3Query::IntField() const {
  CheckStatement();
  if (columnCount_ < 1) ThrowWrapperError("Invalid field index requested");
  if (sqlite3_column_type(statement_, 0) == SQLITE_NULL) return 0;
  return sqlite3_column_int(statement_, 0);
}

int64_t CppSQLite3Query::Int64Field(int column) const {
  CheckStatement();
  if (column < 0 || column >= columnCount_) ThrowWrapperError("Invalid field index requested");
  return sqlite3_column_int64(statement_, column);
}

const unsigned char* CppSQLite3Query::BlobField(int column, int& byteCount) const {
  CheckStatement();
  if (column < 0 || column > columnCount_ - 1) ThrowWrapperError("Invalid field index requested");
  // The pointer belongs to SQLite and lasts until the statement steps again or is finalized.
  byteCount = sqlite3_column_bytes(statement_, column);
  return static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
}

int CppSQLite3Query::FieldIndex(const char* name) const {
  CheckStatement();
  // Linear, case-sensitive search in which the first column with that name wins; a missing name
  // throws.
  for (int column = 0; column < columnCount_; ++column) {
    const char* columnName = sqlite3_column_name(statement_, column);
    if (columnName != nullptr && strcmp(columnName, name) == 0) return column;
  }
  ThrowWrapperError("Invalid field name requested");
}

const char* CppSQLite3Query::FieldValue(const char* name) const {
  const int column = FieldIndex(name);
  // SQLite returns a null pointer for a NULL value; the text lasts until the next step or
  // finalize.
  return reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
}

void CppSQLite3Query::Finalize() {
  if (statement_ == nullptr || !ownsStatement_) return;
  sqlite3_stmt* statement = statement_;
  // Cleared before finalizing, so even if this throws, neither a second call nor the destructor
  // finalizes the statement again.
  statement_ = nullptr;
  const int result = sqlite3_finalize(statement);
  if (result != SQLITE_OK) throw CppSQLite3Exception(result, ErrorText(connection_));
}

// ---- CppSQLite3DB ----

CppSQLite3DB::~CppSQLite3DB() {
  // Close errors are swallowed so that the destructor never throws.
  try {
    Close();
  } catch (const CppSQLite3Exception&) {
  }
}

void CppSQLite3DB::Open(const char* fileName, const char* key) {
  // Stores are only read: read-only also keeps a missing store from being created empty.
  int result =
      sqlite3_open_v2(fileName, &connection_, SQLITE_OPEN_READONLY, packages::ReadAheadVfsName());
  if (result != SQLITE_OK) throw CppSQLite3Exception(result, ErrorText(connection_));
  // SQLCipher refuses an empty key where other codecs read it as "not encrypted"; an empty key
  // therefore opens the file as a plain database.
  const size_t keyLength = strlen(key);
  if (keyLength > 0) {
    result = sqlite3_key(connection_, key, static_cast<int>(keyLength));
    if (result != SQLITE_OK) throw CppSQLite3Exception(result, ErrorText(connection_));
  }
  sqlite3_busy_timeout(connection_, busyTimeoutMs_);
}

void CppSQLite3DB::Close() {
  if (connection_ == nullptr) return;
  // On failure connection_ is kept, so IsOpen stays true and a later Close tries again;
  // sqlite3_close fails while statements are still unfinalized.
  if (sqlite3_close(connection_) != SQLITE_OK) ThrowWrapperError("Unable to close database");
  connection_ = nullptr;
}

void CppSQLite3DB::CheckOpen() const {
  if (connection_ == nullptr) ThrowWrapperError("Database not open");
}

sqlite3_stmt* CppSQLite3DB::Prepare(const char* sql) {
  CheckOpen();
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int result = sqlite3_prepare_v2(connection_, sql, -1, &statement, &tail);
  if (result != SQLITE_OK) throw CppSQLite3Exception(result, ErrorText(connection_));
  return statement;
}

void CppSQLite3DB::Bind(sqlite3_stmt* statement, std::initializer_list<CppSQLite3Value> values) {
  // Placeholders count from 1: {"a", 5, int64_t{7}} binds "a" to ?1, 5 to ?2 and 7 to ?3.
  int index = 1;
  for (const CppSQLite3Value& value : values) {
    int result;
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the string_view only has to live through
      // this call.
      result = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                                 SQLITE_TRANSIENT);
    } else if (const auto* number = std::get_if<int>(&value)) {
      result = sqlite3_bind_int(statement, index, *number);
    } else {
      result = sqlite3_bind_int64(statement, index, std::get<int64_t>(value));
    }
    if (result != SQLITE_OK) {
      // The error text is read before the statement is finalized here, so a failed bind leaves
      // nothing for the caller to finalize.
      const CppSQLite3Exception error(result, ErrorText(connection_));
      sqlite3_finalize(statement);
      throw error;
    }
    ++index;
  }
}

CppSQLite3Query CppSQLite3DB::RunQuery(const char* sql,
                                       std::initializer_list<CppSQLite3Value> values) {
  CheckOpen();
  sqlite3_stmt* statement = Prepare(sql);
  Bind(statement, values);
  // The first step runs here, so an empty result gives a query with Eof already true.
  const int result = sqlite3_step(statement);
  if (result == SQLITE_DONE || result == SQLITE_ROW) {
    return CppSQLite3Query(connection_, statement, result == SQLITE_DONE);
  }
  const int code = sqlite3_finalize(statement);
  throw CppSQLite3Exception(code, ErrorText(connection_));
}

bool CppSQLite3DB::ReadBlob(const char* table, const char* column, int64_t row, int offset,
                            int count, void* out) {
  CheckOpen();
  sqlite3_blob* blob = nullptr;
  bool read = sqlite3_blob_open(connection_, "main", table, column, row, 0, &blob) == SQLITE_OK;
  // Short-circuiting keeps the size check and the read off a failed open. A 100-byte blob with
  // offset 90 allows count 10 but refuses 11.
  read = read && offset >= 0 && count >= 0 && sqlite3_blob_bytes(blob) - offset >= count &&
         sqlite3_blob_read(blob, out, count, offset) == SQLITE_OK;
  sqlite3_blob_close(blob);
  return read;
}

int CppSQLite3DB::RunScalar(const char* sql) {
  CppSQLite3Query query = RunQuery(sql);
  // Needs at least one row and one column; returns the first column of the first row, and the
  // query is finalized when it leaves scope.
  if (query.Eof() || query.ColumnCount() < 1) ThrowWrapperError("Invalid scalar query");
  return query.IntField();
}
