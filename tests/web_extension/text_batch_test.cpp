// The batch format both ways: what the native side writes the script cuts into the same texts,
// and what the script writes the native side cuts into the same texts.
#include "web_extension/text_batch.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "web_extension/client_app_extension_handler.h"
#include "web_extension/scripts/text_batch.js.h"

namespace {

using Texts = std::vector<std::string>;

// One case of the round trip, where name becomes the test's suffix through the lambda at the end
// of the instantiation and texts are the strings sent each way.
struct BatchCase {
  const char* name;
  Texts texts;
};

// Each test gets a fresh JavaScriptCore context with the value of the batch script bound to the
// global "batch", so the snippets passed to Eval can call batch.cut, batch.empty and batch.add.
class TextBatchTest : public testing::TestWithParam<BatchCase> {
 protected:
  TextBatchTest() : context_(jsc_context_new()) {
    batch_ = jsc_context_evaluate(context_, Orv::WebProcess::kTextBatchJs, -1);
    jsc_context_set_value(context_, "batch", batch_);
  }
  ~TextBatchTest() override {
    g_object_unref(batch_);
    g_object_unref(context_);
  }

  // Builds the script string from GBytes with an explicit size, so texts with embedded NULs such
  // as the nul_kept case keep every byte; the caller owns the returned value.
  JSCValue* Text(const std::string& utf8) {
    GBytes* bytes = g_bytes_new(utf8.data(), utf8.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    return value;
  }
  JSCValue* Eval(const char* code) { return jsc_context_evaluate(context_, code, -1); }

  JSCContext* context_;
  JSCValue* batch_;
};

TEST_P(TextBatchTest, EachSideCutsWhatTheOtherWrote) {
  const Texts& texts = GetParam().texts;

  Orv::WebProcess::TextBatchWriter writer;
  for (const std::string& text : texts) ASSERT_TRUE(writer.Add(text));
  EXPECT_EQ(writer.count(), texts.size());
  // The wrapper returns null when the count cut reports differs from the number of callbacks it
  // made, so a miscount fails the array check below.
  JSCValue* cut = Eval(
      "(function(texts, lengths) { var seen = [];"
      "  var count = batch.cut(texts, lengths, function(t) { seen.push(t); });"
      "  return count === seen.length ? seen : null; })");
  JSCValue* joined = Text(writer.texts());
  JSCValue* seen = jsc_value_function_call(cut, JSC_TYPE_VALUE, joined, G_TYPE_STRING,
                                           writer.lengths().c_str(), G_TYPE_NONE);
  ASSERT_TRUE(jsc_value_is_array(seen));
  Texts fromScript;
  // Reads one index past the last text, so an extra string the script produced would lengthen
  // fromScript and fail the comparison; an index past the array's end gives a value that is not a
  // string and is skipped.
  for (size_t i = 0; i < texts.size() + 1; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(seen, static_cast<guint>(i));
    if (jsc_value_is_string(item)) fromScript.push_back(Orv::Adapter::StringValue(item));
    g_object_unref(item);
  }
  EXPECT_EQ(fromScript, texts) << "native to script";

  // The script side builds its own batch by adding each argument in turn, then hands back texts,
  // lengths and count as one array.
  JSCValue* write = Eval(
      "(function() { var b = batch.empty();"
      "  for (var i = 0; i < arguments.length; i++) batch.add(b, arguments[i]);"
      "  return [b.texts, b.lengths, b.count]; })");
  GPtrArray* arguments = g_ptr_array_new_with_free_func(g_object_unref);
  for (const std::string& text : texts) g_ptr_array_add(arguments, Text(text));
  JSCValue* written = jsc_value_function_callv(write, arguments->len,
                                               reinterpret_cast<JSCValue**>(arguments->pdata));
  g_ptr_array_unref(arguments);
  JSCValue* scriptTexts = jsc_value_object_get_property_at_index(written, 0);
  JSCValue* scriptLengths = jsc_value_object_get_property_at_index(written, 1);
  JSCValue* scriptCount = jsc_value_object_get_property_at_index(written, 2);
  const std::string allTexts = Orv::Adapter::StringValue(scriptTexts);
  const std::string lengths = Orv::Adapter::StringValue(scriptLengths);
  // The lengths must match byte for byte, so both sides write lengths the same way; for the single
  // text "ok" the writer gives "2,".
  EXPECT_EQ(lengths, writer.lengths()) << "the same lengths on both sides";
  EXPECT_EQ(jsc_value_to_int32(scriptCount), static_cast<int32_t>(texts.size()));
  Orv::WebProcess::TextBatchReader reader(allTexts, lengths);
  Texts fromNative;
  for (std::string_view text; reader.Next(text);) fromNative.emplace_back(text);
  EXPECT_EQ(fromNative, texts) << "script to native";

  for (JSCValue* value :
       {cut, joined, seen, write, written, scriptTexts, scriptLengths, scriptCount}) {
    g_object_unref(value);
  }
}

// The cases cover no texts, empty texts, digits and commas inside texts, two-, three- and
// four-byte UTF-8, kept NULs and a long text.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextBatchTest,
    testing::Values(BatchCase{"none", {}}, BatchCase{"one_empty", {""}},
                    BatchCase{"empties_between", {"", "a", "", "", "bc", ""}},
                    BatchCase{"digits_and_commas", {"12,", ",", "3"}},
                    BatchCase{"two_byte", {"\xC3\xA9t\xC3\xA9", "\xC3\xA9"}},
                    BatchCase{"three_byte", {"\xE4\xB8\xAD\xE6\x96\x87", "x"}},
                    BatchCase{"astral", {"\xF0\x9F\x98\x80", "a\xF0\x90\x8D\x88z", ""}},
                    BatchCase{"nul_kept", {std::string("a\0b", 3), std::string(1, '\0')}},
                    BatchCase{"long", {std::string(100000, 'q'), "end"}}),
    [](const auto& test) { return std::string(test.param.name); });

// Invalid UTF-8 and an encoded surrogate are refused and leave the writer as it was after "ok":
// texts "ok", lengths "2," and count 1.
TEST(TextBatchWriterTest, TextsThatAreNotUtf8AreRefused) {
  Orv::WebProcess::TextBatchWriter writer;
  EXPECT_TRUE(writer.Add("ok"));
  EXPECT_FALSE(writer.Add("\xFF"));
  EXPECT_FALSE(writer.Add("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(writer.texts(), "ok");
  EXPECT_EQ(writer.lengths(), "2,");
  EXPECT_EQ(writer.count(), 1u);
}

}  // namespace
