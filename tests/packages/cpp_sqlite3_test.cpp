/*
 * Tests a CppSQLite3 wrapper: the exception's code names and its "NAME[code]: text" messages,
 * DecodeBlobText, the blob buffer's sizes, and queries on a keyed store made by
 * fixture::WriteStore. CppSQLite3DBTest writes a three-row Archive table with a fixed key before
 * each test, and each test opens it, runs queries or scalars, and checks the rows or the thrown
 * message. ThrownMessage turns the expected exception into its text and records a failure when
 * nothing is thrown, so each error path is checked by its exact message.
 */
#include "packages/cpp_sqlite3.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "store_builder.h"

namespace {

// A null ErrorMessage becomes "(null)", because building a std::string from a null pointer is
// undefined.
std::string Message(const CppSQLite3Exception& e) {
  return e.ErrorMessage() != nullptr ? e.ErrorMessage() : "(null)";
}

// Runs `action`, expects a CppSQLite3Exception and gives its message.
template <typename Action>
std::string ThrownMessage(Action action) {
  // Only CppSQLite3Exception is caught, so any other exception escapes and fails the test.
  // Returning {} after ADD_FAILURE lets the test go on.
  try {
    action();
  } catch (const CppSQLite3Exception& e) {
    return Message(e);
  }
  ADD_FAILURE() << "no CppSQLite3Exception";
  return {};
}

// Codes without a name, including 26, 99, 102, 1001 and -1, give UNKNOWN_ERROR; 1000 is the
// wrapper's own error code.
TEST(CppSQLite3Exception, CodeNames) {
  const std::pair<int, const char*> cases[] = {
      {0, "SQLITE_OK"},        {1, "SQLITE_ERROR"},       {5, "SQLITE_BUSY"},
      {14, "SQLITE_CANTOPEN"}, {21, "SQLITE_MISUSE"},     {25, "SQLITE_RANGE"},
      {26, "UNKNOWN_ERROR"},   {99, "UNKNOWN_ERROR"},     {100, "SQLITE_ROW"},
      {101, "SQLITE_DONE"},    {1000, "CPPSQLITE_ERROR"}, {1001, "UNKNOWN_ERROR"},
      {-1, "UNKNOWN_ERROR"},   {102, "UNKNOWN_ERROR"}};
  for (const auto& [code, name] : cases) {
    EXPECT_STREQ(CppSQLite3Exception::CodeName(code), name) << code;
  }
}

TEST(CppSQLite3Exception, MessageFormAndCopy) {
  const CppSQLite3Exception wrapper(1000, "Database not open");
  EXPECT_EQ(Message(wrapper), "CPPSQLITE_ERROR[1000]: Database not open");
  EXPECT_EQ(wrapper.ErrorCode(), 1000);
  // A null text leaves the message ending in ": ", still with the name and code.
  EXPECT_EQ(Message(CppSQLite3Exception(11, nullptr)), "SQLITE_CORRUPT[11]: ");
  const CppSQLite3Exception copy(wrapper);
  EXPECT_EQ(copy.ErrorCode(), 1000);
  EXPECT_EQ(Message(copy), Message(wrapper));
  // The copy holds its own message buffer: the text is equal but the pointer differs.
  EXPECT_NE(copy.ErrorMessage(), wrapper.ErrorMessage());
}

TEST(DecodeBlobText, Cases) {
  // The first byte is an offset added mod 256, and 0x00 ends the input. 0x01 0x01 decodes to 0x00,
  // which plus 5 gives 0x05, and 0x41 plus 5 gives 0x46, so two bytes.
  const unsigned char shifted[] = {0x05, 0x01, 0x01, 0x41, 0x00};
  unsigned char out[8] = {};
  EXPECT_EQ(DecodeBlobText(shifted, out), 2);
  EXPECT_EQ(out[0], 0x05);
  EXPECT_EQ(out[1], 0x46);

  // With offset 0, the escapes 0x01 0x02 and 0x01 0x03 give 0x01 and 0x27, and 0x7F passes as it
  // is: three bytes.
  const unsigned char escapes[] = {0x00, 0x01, 0x02, 0x01, 0x03, 0x7F, 0x00};
  EXPECT_EQ(DecodeBlobText(escapes, out), 3);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0x27);
  EXPECT_EQ(out[2], 0x7F);

  // The pair 0x01 0x04 is refused, and the whole call gives -1. Input holding only the offset and
  // the end gives 0 bytes.
  const unsigned char badEscape[] = {0x00, 0x01, 0x04, 0x00};
  EXPECT_EQ(DecodeBlobText(badEscape, out), -1);
  const unsigned char empty[] = {0x10, 0x00};
  EXPECT_EQ(DecodeBlobText(empty, out), 0);

  // Output can share the input, since each output byte here uses at least one input byte after the
  // offset. 0x02 plus 0xFF wraps to 0x01, and 0x03 plus 0xFF wraps to 0x02.
  unsigned char inPlace[] = {0xFF, 0x02, 0x03, 0x00};  // offset -1 mod 256
  EXPECT_EQ(DecodeBlobText(inPlace, inPlace), 2);
  EXPECT_EQ(inPlace[0], 0x01);
  EXPECT_EQ(inPlace[1], 0x02);
}

TEST(CppSQLite3BlobBuffer, SizesAndBytes) {
  CppSQLite3BlobBuffer buffer;
  buffer.Allocate(0);
  // BufferLength is the size for the encoded form and exceeds the binary length: 3 for no bytes,
  // 1014 for 1000 bytes.
  EXPECT_EQ(buffer.BufferLength(), 3);
  buffer.Allocate(1000);
  EXPECT_EQ(buffer.BufferLength(), 1014);
  EXPECT_EQ(buffer.BinaryLength(), 1000);
  // The bytes hold a NUL and an apostrophe, values the encoded form escapes, and they must come
  // back unchanged.
  const std::string bytes("a\0b'c", 5);
  buffer.SetBytes(reinterpret_cast<const unsigned char*>(bytes.data()), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetBytes()), 5), bytes);
  EXPECT_EQ(ThrownMessage([&] { buffer.Allocate(-1); }),
            "CPPSQLITE_ERROR[1000]: Cannot allocate memory");
  buffer.Clear();
  EXPECT_EQ(buffer.GetBytes(), nullptr);
  EXPECT_EQ(buffer.BufferLength(), 0);
}

class CppSQLite3DBTest : public ::testing::Test {
 protected:
  // Two rows share the Path "it's" with serial numbers 0 and 1, so the query below with
  // SerialNumber >= 1 must return only "defg".
  void SetUp() override {
    fixture::WriteStore(store_, "0123456789abcdef",
                        {{0, "it's", 3, "abc"}, {1, "it's", 4, "defg"}, {0, "other", 2, "xy"}});
  }
  TempFolder folder_;
  const std::string store_ = folder_.File("store.wpk");
};

TEST_F(CppSQLite3DBTest, BoundTextIsComparedWholeApostropheIncluded) {
  CppSQLite3DB db;
  db.Open(store_.c_str(), "0123456789abcdef");
  EXPECT_EQ(db.RunScalar("select count(*) from Archive"), 3);
  // The apostrophe is bound as data, so the whole "it's" must match.
  CppSQLite3Query query = db.RunQuery(
      "select Content, Size from Archive where Path = ? and SerialNumber >= ?"
      " order by SerialNumber",
      {std::string_view("it's"), 1});
  ASSERT_FALSE(query.Eof());
  int count = 0;
  // BlobField returns a pointer and sets count to the byte length; FieldValue returns the same
  // content as text.
  const unsigned char* bytes = query.BlobField(query.FieldIndex("Content"), count);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), count), "defg");
  EXPECT_STREQ(query.FieldValue("Content"), "defg");
  query.NextRow();
  EXPECT_TRUE(query.Eof());
  // A scalar query that yields no row throws rather than returning a default.
  EXPECT_EQ(ThrownMessage([&] { db.RunScalar("select Size from Archive where Path = 'it'"); }),
            "CPPSQLITE_ERROR[1000]: Invalid scalar query");
}

TEST_F(CppSQLite3DBTest, FieldErrorsAndNullSum) {
  CppSQLite3DB db;
  db.Open(store_.c_str(), "0123456789abcdef");
  // sum() over no rows still yields one row holding NULL, so Eof is false and IntField reads the
  // NULL as 0.
  CppSQLite3Query none =
      db.RunQuery("select sum(Size) from Archive where Path = ?", {std::string_view("missing")});
  EXPECT_FALSE(none.Eof());
  EXPECT_EQ(none.IntField(), 0);
  int count = 0;
  // The result has one column, so index 1 is out of range just as -1 is, and "Content" names no
  // column in it.
  EXPECT_EQ(ThrownMessage([&] { none.BlobField(1, count); }),
            "CPPSQLITE_ERROR[1000]: Invalid field index requested");
  EXPECT_EQ(ThrownMessage([&] { none.BlobField(-1, count); }),
            "CPPSQLITE_ERROR[1000]: Invalid field index requested");
  EXPECT_EQ(ThrownMessage([&] { none.FieldIndex("Content"); }),
            "CPPSQLITE_ERROR[1000]: Invalid field name requested");
  // Once the statement is finalized, every call that needs it throws the null-statement error; a
  // default-built query starts in that state.
  none.Finalize();
  EXPECT_EQ(ThrownMessage([&] { none.Eof(); }),
            "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  EXPECT_EQ(ThrownMessage([&] { none.IntField(); }),
            "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  EXPECT_EQ(ThrownMessage([&] { none.FieldValue("Size"); }),
            "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  CppSQLite3Query empty;
  EXPECT_EQ(ThrownMessage([&] { empty.NextRow(); }),
            "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(CppSQLite3DBTest, FailingStepsThrowTheFinalizeCode) {
  CppSQLite3DB db;
  db.Open(store_.c_str(), "0123456789abcdef");
  // abs() of the smallest integer fails while stepping, not while preparing.
  EXPECT_EQ(ThrownMessage([&] { db.RunQuery("select abs(-9223372036854775807 - 1)"); }),
            "SQLITE_ERROR[1]: integer overflow");
  // The first row steps without error, so RunQuery returns; the overflow comes at NextRow, and the
  // second NextRow shows the statement is already gone.
  CppSQLite3Query query =
      db.RunQuery("select abs(v) from (select 1 as v union all select -9223372036854775807 - 1)");
  EXPECT_FALSE(query.Eof());
  EXPECT_EQ(ThrownMessage([&] { query.NextRow(); }), "SQLITE_ERROR[1]: integer overflow");
  EXPECT_EQ(ThrownMessage([&] { query.NextRow(); }),
            "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  // A syntax error fails while preparing; only the prefix of its message is compared.
  EXPECT_EQ(ThrownMessage([&] { db.RunQuery("select from"); }).rfind("SQLITE_ERROR[1]: ", 0), 0u);
  EXPECT_NO_THROW(db.Close());
}

TEST_F(CppSQLite3DBTest, TakenOverStatementIsFinalizedOnce) {
  CppSQLite3DB db;
  db.Open(store_.c_str(), "0123456789abcdef");
  {
    CppSQLite3Query source = db.RunQuery("select Path from Archive");
    CppSQLite3Query target = db.RunQuery("select Size from Archive");
    // After the move, target runs source's statement and source is left with none.
    target = std::move(source);  // target's own statement is finalized here
    EXPECT_FALSE(target.Eof());
    EXPECT_EQ(ThrownMessage([&] { source.Eof(); }),
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  }
  // A statement left unfinalized would make the close fail.
  EXPECT_NO_THROW(db.Close());
  // After Close the database reports closed, and a second Close does not throw.
  EXPECT_FALSE(db.IsOpen());
  EXPECT_NO_THROW(db.Close());
}

TEST_F(CppSQLite3DBTest, KeysAndOpenFailures) {
  CppSQLite3DB wrong;
  wrong.Open(store_.c_str(), "fedcba9876543210");  // accepted here, refused at the first read
  // The wrong key shows only at the first read, as code 26, which has no name in the wrapper's
  // table.
  EXPECT_EQ(ThrownMessage([&] { wrong.RunScalar("select count(*) from sqlite_master"); }),
            "UNKNOWN_ERROR[26]: file is encrypted or is not a database");

  // A store written with an empty key opens with an empty key and reads normally.
  const std::string plain = folder_.File("plain.wpk");
  fixture::WriteStore(plain, "", {{0, "a", 1, "z"}});
  CppSQLite3DB unkeyed;
  unkeyed.Open(plain.c_str(), "");
  EXPECT_EQ(unkeyed.RunScalar("select count(*) from Archive"), 1);

  const std::string missing = folder_.File("missing.wpk");
  CppSQLite3DB absent;
  EXPECT_EQ(ThrownMessage([&] { absent.Open(missing.c_str(), "k"); }),
            "SQLITE_CANTOPEN[14]: unable to open database file");
  // Opening a missing file fails with SQLITE_CANTOPEN and leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(missing));

  CppSQLite3DB closed;
  // On a database never opened, both RunQuery and Prepare throw the wrapper's "Database not open".
  EXPECT_EQ(ThrownMessage([&] { closed.RunQuery("select 1"); }),
            "CPPSQLITE_ERROR[1000]: Database not open");
  EXPECT_EQ(ThrownMessage([&] { closed.Prepare("select 1"); }),
            "CPPSQLITE_ERROR[1000]: Database not open");
}

TEST_F(CppSQLite3DBTest, NothingIsWrittenThroughTheWrapper) {
  CppSQLite3DB db;
  db.Open(store_.c_str(), "0123456789abcdef");
  // The delete fails as read-only, and the count below shows all 3 rows remain.
  const std::string text = ThrownMessage([&] { db.RunQuery("delete from Archive"); });
  EXPECT_EQ(text.rfind("SQLITE_READONLY[8]: ", 0), 0u) << text;
  EXPECT_EQ(db.RunScalar("select count(*) from Archive"), 3);
}

}  // namespace
