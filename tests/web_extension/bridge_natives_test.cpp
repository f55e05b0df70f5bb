// The ten functions of `cef.message` and what their natives send or answer.
#include <gtest/gtest.h>

#include <regex>

#include "bridge_context.h"
#include "support/temp_folder.h"

namespace {

using Items = std::vector<std::string>;

// The page object must expose exactly these ten functions in this order, `cef.fs` must stringify
// as an empty object, and neither native may be reachable as a global, so both `typeof` results
// read "undefined".
TEST(BridgeNativesTest, PageSeesTheTenFunctionsAndNoNative) {
  BridgeContext bridge;
  // `Object.keys` follows property insertion order, so this string also pins the order in which
  // the functions are put on `cef.message`.
  EXPECT_EQ(bridge.Eval("Object.keys(cef.message).join()"),
            "sendMessage,setMessageCallback,openFile,openFileCallback,removeMessageCallback,"
            "createGuid,getExePath,getAppConfig,getHomeUrl,setRpkPwd");
  EXPECT_EQ(bridge.Eval("JSON.stringify(cef.fs)"), "{}");
  EXPECT_EQ(bridge.Eval("typeof sendMessage + typeof createGuid"), "undefinedundefined");
}

// Every message sent here carries the same first field, 7, and the name "Request", with four
// string items in call order.
TEST(BridgeNativesTest, SendMessageReadsNonStringsAsEmptyAndMissingParametersAsEmpty) {
  BridgeContext bridge;
  // The number 5 and the object `{a: 1}` both become "" rather than their string forms, and the
  // call itself returns undefined.
  EXPECT_EQ(bridge.Eval("cef.message.sendMessage(5, 'echo', 'echo', {a: 1})"), "undefined");
  bridge.Eval("cef.message.sendMessage('only uid')");
  bridge.Eval("cef.message.sendMessage('a\\ud800', 'p', 'a', 'x\\udc00y')");
  ASSERT_EQ(bridge.sent.size(), 3u);
  EXPECT_EQ(bridge.sent[0], (SentMessage{7, "Request", Items{"", "echo", "echo", ""}}));
  EXPECT_EQ(bridge.sent[1], (SentMessage{7, "Request", Items{"only uid", "", "", ""}}));
  EXPECT_EQ(bridge.sent[2],
            (SentMessage{7, "Request", Items{"a\xEF\xBF\xBD", "p", "a", "x\xEF\xBF\xBDy"}}));
}

// A uid holding NUL is refused by both `setMessageCallback` and `sendMessage`: no callback is
// registered and only the third call is sent. A NUL inside the args field is kept.
TEST(BridgeNativesTest, UidsHoldingNulAreRefusedAndArgsKeepTheirNuls) {
  BridgeContext bridge;
  bridge.Eval("cef.message.setMessageCallback('x\\0y', function() {})");
  bridge.Eval("cef.message.sendMessage('x\\0y', 'echo', 'echo', 'refused')");
  bridge.Eval("cef.message.sendMessage('x', 'echo', 'echo', 'a\\0b')");
  EXPECT_EQ(bridge.app.CallbackCount(), 0u);
  ASSERT_EQ(bridge.sent.size(), 1u);
  // The length 3 is needed because the plain `char*` constructor would stop at the NUL and give
  // "a".
  EXPECT_EQ(bridge.sent[0],
            (SentMessage{7, "Request", Items{"x", "echo", "echo", std::string("a\0b", 3)}}));
}

// Four calls in one script give four messages in call order, with SetRpkPwd placed between the
// requests rather than after them.
TEST(BridgeNativesTest, RequestsOfATaskGoTogetherWholeAndInOrderWithWhatElseIsSent) {
  BridgeContext bridge;
  bridge.Eval(
      "cef.message.sendMessage('\\u{1F600}u', '\\u00e9', '', 'a\\0\\u4e2d\\u{10348}');"
      "cef.message.sendMessage('2', 'p', 'a', '');"
      "cef.message.setRpkPwd('k');"
      "cef.message.sendMessage('3', 'p', 'a', 'z')");
  ASSERT_EQ(bridge.sent.size(), 4u);
  // UTF-16 to UTF-8: U+1F600 becomes F0 9F 98 80, é becomes C3 A9, 中 becomes E4 B8 AD and U+10348
  // becomes F0 90 8D 88. The last item is 1+1+3+4 = 9 bytes.
  EXPECT_EQ(bridge.sent[0],
            (SentMessage{7, "Request",
                         Items{"\xF0\x9F\x98\x80u", "\xC3\xA9", "",
                               std::string("a\0\xE4\xB8\xAD\xF0\x90\x8D\x88", 9)}}));
  EXPECT_EQ(bridge.sent[1], (SentMessage{7, "Request", Items{"2", "p", "a", ""}}));
  EXPECT_EQ(bridge.sent[2], (SentMessage{7, "SetRpkPwd", Items{"k"}}));
  EXPECT_EQ(bridge.sent[3], (SentMessage{7, "Request", Items{"3", "p", "a", "z"}}));
}

// A document that goes while its script runs still sends what it asked for until then.
TEST(BridgeNativesTest, RequestsQueuedWhenTheDocumentGoesAreSentAndLaterOnesNot) {
  BridgeContext bridge;
  // `leave` is a native the script calls midway. It hands the handler's queued requests over and
  // then releases the script context, so '1' and '2' go out and the later '3' does not. The `+`
  // turns the captureless lambda into the plain function pointer that `G_CALLBACK` needs.
  JSCValue* leave = jsc_value_new_function(bridge.context, "leave", G_CALLBACK(+[](gpointer data) {
                                             auto* self = static_cast<BridgeContext*>(data);
                                             self->handler.HandOverQueuedRequests(*self->script);
                                             self->Release(*self->script);
                                           }),
                                           &bridge, nullptr, G_TYPE_NONE, 0);
  jsc_context_set_value(bridge.context, "leave", leave);
  // The context now holds the function, so the local reference is dropped.
  g_object_unref(leave);
  bridge.Eval(
      "cef.message.sendMessage('1', 'p', 'a', 'x');"
      "cef.message.sendMessage('2', 'p', 'a', 'y');"
      "leave();"
      "cef.message.sendMessage('3', 'p', 'a', 'z')");
  ASSERT_EQ(bridge.sent.size(), 2u);
  EXPECT_EQ(bridge.sent[0], (SentMessage{7, "Request", Items{"1", "p", "a", "x"}}));
  EXPECT_EQ(bridge.sent[1], (SentMessage{7, "Request", Items{"2", "p", "a", "y"}}));
}

// `openFile` sends only its first argument and ignores the other three; `setRpkPwd` sends even an
// empty key.
TEST(BridgeNativesTest, OpenFileSendsOnlyTheUidAndSetRpkPwdTheKey) {
  BridgeContext bridge;
  bridge.Eval("cef.message.openFile('f', 'p', 'a', 'args')");
  bridge.Eval("cef.message.setRpkPwd('')");
  bridge.Eval("cef.message.setRpkPwd('k\\u00e9y')");
  ASSERT_EQ(bridge.sent.size(), 3u);
  EXPECT_EQ(bridge.sent[0], (SentMessage{7, "OpenFile", Items{"f"}}));
  EXPECT_EQ(bridge.sent[1], (SentMessage{7, "SetRpkPwd", Items{""}}));
  EXPECT_EQ(bridge.sent[2], (SentMessage{7, "SetRpkPwd", Items{"k\xC3\xA9y"}}));
}

// `Execute` is called directly, bypassing the page object. Each wrong argument count, the
// capitalised "SendMessage" (names match case by case) and the empty name must return false, leave
// `retval` empty, send nothing and register nothing.
TEST(BridgeNativesTest, WrongArgumentCountsAndUnknownNamesDoNothing) {
  BridgeContext bridge;
  JSCValue* uid = jsc_value_new_string(bridge.context, "u");
  // The parentheses make this a function expression, so evaluating it yields the function value.
  JSCValue* callback = jsc_context_evaluate(bridge.context, "(function() {})", -1);
  struct Case {
    const char* name;
    std::vector<JSCValue*> arguments;
  } cases[] = {{"sendMessage", {uid, uid, uid}},      {"sendMessage", {uid, uid, uid, uid, uid}},
               {"setMessageCallback", {uid}},         {"openFileCallback", {uid, callback, uid}},
               {"removeMessageCallback", {}},         {"removeMessageCallback", {uid, uid}},
               {"SendMessage", {uid, uid, uid, uid}}, {"", {}}};
  for (const Case& c : cases) {
    Orv::WebProcess::JsValueRef retval;
    EXPECT_FALSE(
        bridge.handler.Execute(c.name, {*bridge.script, bridge.context, c.arguments}, retval))
        << c.name << " with " << c.arguments.size();
    EXPECT_FALSE(retval);
  }
  EXPECT_TRUE(bridge.sent.empty());
  EXPECT_EQ(bridge.app.CallbackCount(), 0u);
  g_object_unref(uid);
  g_object_unref(callback);
}

// Each GUID must be upper-case hex in 8-4-4-4-12 groups, and two calls must differ.
TEST(BridgeNativesTest, GuidsAreUpperCaseAndNew) {
  BridgeContext bridge;
  const std::string a = bridge.Eval("cef.message.createGuid()");
  const std::string b = bridge.Eval("cef.message.createGuid()");
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

// The default `BridgeContext` has no program folder, so both getters give undefined, which
// `String()` renders as "undefined". The home URL answers regardless.
TEST(BridgeNativesTest, ExePathAndAppConfigAreUndefinedWithoutAProgramFolder) {
  BridgeContext bridge;
  EXPECT_EQ(bridge.Eval("String(cef.message.getExePath())"), "undefined");
  EXPECT_EQ(bridge.Eval("String(cef.message.getAppConfig())"), "undefined");
  EXPECT_EQ(bridge.Eval("cef.message.getHomeUrl()"), "http://home/");
}

// `file` is written to packages/app.json unless it is "-"; `startup` goes to `BridgeContext`;
// `expected` is the JSON `getAppConfig` must return.
struct ConfigCase {
  const char* name;
  std::string file;  // packages/app.json; "-" for none
  std::string startup;
  std::string expected;
};

class AppConfigTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(AppConfigTest, StartUpConfigurationIsMergedOverTheFile) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "packages");
  if (GetParam().file != "-") folder.Write("packages/app.json", GetParam().file);
  // The context is built over the temporary folder with the case's start-up configuration, so
  // `getExePath` gives that folder.
  BridgeContext bridge(folder.path(), GetParam().startup);
  EXPECT_EQ(bridge.Eval("cef.message.getExePath()"), folder.path());
  EXPECT_EQ(bridge.Eval("cef.message.getAppConfig()"), GetParam().expected);
  // A second call must give the same merged text.
  EXPECT_EQ(bridge.Eval("cef.message.getAppConfig()"), GetParam().expected) << "read again";
}

INSTANTIATE_TEST_SUITE_P(
    Files, AppConfigTest,
    testing::Values(ConfigCase{"bom", "\xEF\xBB\xBF{\"b\":1,\"a\":\"<x>\"}", "{\"c\":\"2\"}",
                               "{\"a\":\"\\u003Cx>\",\"b\":1,\"c\":\"2\"}"},
                    ConfigCase{"nested", "{\"n\":{\"keep\":1,\"over\":1},\"s\":\"file\"}",
                               "{\"n\":{\"over\":\"2\"},\"s\":\"start\"}",
                               "{\"n\":{\"keep\":1,\"over\":\"2\"},\"s\":\"start\"}"},
                    ConfigCase{"short", "{}", "{\"a\":\"1\"}", "{\"a\":\"1\"}"},
                    ConfigCase{"missing", "-", "{\"a\":\"1\"}", "{\"a\":\"1\"}"},
                    ConfigCase{"notjson", "{oops", "{\"a\":\"1\"}", "{\"a\":\"1\"}"},
                    ConfigCase{"array", "[1,2]", "{\"a\":\"1\"}", "{\"a\":\"1\"}"},
                    ConfigCase{"deep", std::string(100000, '[') + std::string(100000, ']'),
                               "{\"a\":\"1\"}", "{\"a\":\"1\"}"},
                    ConfigCase{"badstartup", "{\"f\":true}", "", "{\"f\":true}"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
