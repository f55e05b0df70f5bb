// The page callback registry, with real script callbacks in a plain script context.
#include <gtest/gtest.h>

#include "bridge_context.h"

namespace {

// The callback runs with `this` as the global object and exactly one argument. The bytes E4 B8 AD
// arrive as 中. `Respond` is false because the callback returns undefined, and the registration
// survives both answers, so the count stays 1.
TEST(ClientAppTest, ResponseRunsTheCallbackOfItsUidWithTheResultAsOnlyArgument) {
  BridgeContext bridge;
  bridge.Eval(
      "var got = []; cef.message.setMessageCallback('u', function() {"
      " got.push([this === globalThis, arguments.length, arguments[0]]); })");
  EXPECT_FALSE(bridge.Respond("u", "first \xE4\xB8\xAD"));
  EXPECT_FALSE(bridge.Respond("u", "second"));
  EXPECT_EQ(bridge.Eval("got"), "[[true,1,\"first 中\"],[true,1,\"second\"]]");
  EXPECT_EQ(bridge.app.CallbackCount(), 1u);
}

// The 6 answer bytes are 'a', NUL, 'b', EF BF BD. The page string has 4 code units: index 1 is 0
// and index 3 is 65533, so neither the NUL nor the replacement character cuts the text.
TEST(ClientAppTest, AnAnswerFromTheChannelReachesItsCallbackWhole) {
  BridgeContext bridge;
  bridge.Eval("var got = ''; cef.message.setMessageCallback('u', function(t) { got = t; })");
  bridge.app.DeliverAnswer("u", std::string("a\0b\xEF\xBF\xBD", 6));
  EXPECT_EQ(bridge.Eval("got.length + ':' + got.charCodeAt(1) + ':' + got.charCodeAt(3)"),
            "4:0:65533");
}

// The throw on 'bad' does not stop the batch, but removing 'u' while handling 'last' keeps
// 'dropped' from running, so `got` holds five entries. Registering another uid ('w') during each
// 'v' call does not stop the remaining 'v' answers.
TEST(ClientAppTest, AnswersInARowRunInOrderAndStopWhereTheRegistryChanges) {
  BridgeContext bridge;
  bridge.Eval(
      "var got = []; cef.message.setMessageCallback('u', function(t) {"
      " got.push(t); if (t === 'bad') throw new Error('bad one');"
      " if (t === 'last') cef.message.removeMessageCallback('u'); })");
  bridge.app.DeliverAnswers(
      "u", {"a", std::string_view("b\0c", 3), "\xF0\x9F\x98\x80x", "bad", "last", "dropped"});
  EXPECT_EQ(bridge.Eval("JSON.stringify(got)"),
            "[\"a\",\"b\\u0000c\",\"\xF0\x9F\x98\x80x\",\"bad\",\"last\"]");
  bridge.Eval(
      "cef.message.setMessageCallback('v', function(t) {"
      " got.push('v' + t); cef.message.setMessageCallback('w', function() {}); })");
  bridge.app.DeliverAnswers("v", {"1", "2", "3"});
  // `slice(5)` skips the five entries from the first batch.
  EXPECT_EQ(bridge.Eval("got.slice(5).join()"), "v1,v2,v3");
}

// Answers of many uids, as the channel hands them over: each goes to its own callback, in
// order, as the registry stands when it runs, whichever document registered it.
TEST(ClientAppTest, AnswersOfManyUidsRunInOrderEachByTheRegistryAsItStands) {
  BridgeContext bridge;
  // A second script context acts as another document whose callback sits in the same registry. It
  // is released and unreferenced at the end.
  JSCContext* other = jsc_context_new();
  auto document = bridge.NewDocument(other);
  BridgeContext::EvalIn(
      other, "var got = []; cef.message.setMessageCallback('o', function(t) { got.push(t); })");
  bridge.Eval(
      "var got = [];"
      "function note(name) { return function(t) {"
      "  got.push([name, t, this === globalThis, arguments.length]); }; }"
      "['a', 'b', 'c'].forEach(function(n) { cef.message.setMessageCallback(n, note(n)); });"
      "cef.message.setMessageCallback('x', function(t) {"
      "  got.push(['x', t]); cef.message.removeMessageCallback('c');"
      "  cef.message.setMessageCallback('late', note('late')); });"
      "cef.message.setMessageCallback('t', function(t) { got.push(['t', t]); throw 'bad'; });");
  const std::vector<Orv::WebProcess::AnswerView> answers = {
      {"a", "1"}, {"b", "2"}, {"none", "3"},  {"a", std::string_view("\0z", 2)},
      {"o", "4"}, {"b", "5"}, {"t", "6"},     {"c", "\xF0\x9F\x98\x80"},
      {"x", "8"}, {"c", "9"}, {"late", "10"}, {"a", "11"},
  };
  // `DeliverFront` returns how many answers from the front it handled, which must be at least one.
  // Advancing `first` by that count walks all twelve answers.
  for (size_t first = 0; first < answers.size();) {
    const size_t took = bridge.app.DeliverFront(std::span(answers).subspan(first));
    ASSERT_GE(took, 1u);
    first += took;
  }
  // Trace: "none" has no callback and is skipped. 'o' runs in the other context. 't' throws after
  // pushing. 'x' removes 'c' and registers 'late', so the later 'c' ("9") is dropped and "10"
  // reaches 'late'. That gives nine entries here.
  EXPECT_EQ(bridge.Eval("JSON.stringify(got)"),
            "[[\"a\",\"1\",true,1],[\"b\",\"2\",true,1],[\"a\",\"\\u0000z\",true,1],"
            "[\"b\",\"5\",true,1],[\"t\",\"6\"],[\"c\",\"\xF0\x9F\x98\x80\",true,1],"
            "[\"x\",\"8\"],[\"late\",\"10\",true,1],[\"a\",\"11\",true,1]]");
  EXPECT_EQ(BridgeContext::EvalIn(other, "got.join()"), "4");
  bridge.Release(*document);
  g_object_unref(other);
}

struct HandledCase {
  const char* returns;
  bool handled;
};

class HandledFlagTest : public testing::TestWithParam<HandledCase> {};

// `Respond` reports handled only when the callback returns the boolean true. 1, 'true', undefined,
// a throw and a non-function all give false, and the context must still evaluate afterwards.
TEST_P(HandledFlagTest, OnlyABooleanTrueCountsAsHandled) {
  BridgeContext bridge;
  bridge.Eval(std::string("cef.message.setMessageCallback('u', ") + GetParam().returns + ")");
  EXPECT_EQ(bridge.Respond("u", "x"), GetParam().handled);
  EXPECT_EQ(bridge.Eval("1 + 1"), "2") << "the context is usable after the call";
}

INSTANTIATE_TEST_SUITE_P(
    Returns, HandledFlagTest,
    testing::Values(HandledCase{"function() { return true; }", true},
                    HandledCase{"function() { return false; }", false},
                    HandledCase{"function() { return 1; }", false},
                    HandledCase{"function() { return 'true'; }", false},
                    HandledCase{"function() {}", false},
                    HandledCase{"function() { throw new Error('boom'); }", false},
                    HandledCase{"'not a function'", false}, HandledCase{"undefined", false}));

// On an empty registry nothing runs. Names other than exactly "Response" are ignored, uid lookup
// is case-sensitive, and unknown uids give false, so `calls` stays 0.
TEST(ClientAppTest, NothingRunsForOtherNamesUnknownUidsOrAnEmptyRegistry) {
  BridgeContext bridge;
  EXPECT_FALSE(bridge.Respond("u", "x"));
  bridge.Eval(
      "var calls = 0; cef.message.setMessageCallback('u', function() { calls++; return true; })");
  EXPECT_FALSE(bridge.app.OnProcessMessageReceived("Request", {"u", "x"}));
  EXPECT_FALSE(bridge.app.OnProcessMessageReceived("response", {"u", "x"}));
  EXPECT_FALSE(bridge.Respond("U", "x"));
  EXPECT_FALSE(bridge.Respond("other", "x"));
  EXPECT_EQ(bridge.Eval("calls"), "0");
  // A Response carrying only the uid still reaches the callback, which returns true.
  EXPECT_TRUE(bridge.app.OnProcessMessageReceived("Response", {"u"}))
      << "missing result reads empty";
}

// While 'u' is registered, the second registration is ignored, so "1" reaches A.
// `RemoveMessageCallback` is true once and then false, after which B can register and gets "2".
TEST(ClientAppTest, FirstRegistrationWinsUntilRemoved) {
  BridgeContext bridge;
  bridge.Eval(
      "var got = '';"
      "cef.message.setMessageCallback('u', function(t) { got += 'A' + t; });"
      "cef.message.setMessageCallback('u', function(t) { got += 'B' + t; });");
  bridge.Respond("u", "1");
  EXPECT_TRUE(bridge.app.RemoveMessageCallback("u"));
  EXPECT_FALSE(bridge.app.RemoveMessageCallback("u"));
  bridge.Eval("cef.message.setMessageCallback('u', function(t) { got += 'B' + t; })");
  bridge.Respond("u", "2");
  EXPECT_EQ(bridge.Eval("got"), "A1B2");
}

// Lookup is case-sensitive, so "Key" and "key" are separate entries with separate callbacks.
TEST(ClientAppTest, UidsDifferingOnlyInCaseAreSeparate) {
  BridgeContext bridge;
  bridge.Eval(
      "var got = '';"
      "cef.message.setMessageCallback('Key', function(t) { got += 'upper' + t; });"
      "cef.message.setMessageCallback('key', function(t) { got += 'lower' + t; });");
  bridge.Respond("key", "1");
  bridge.Respond("Key", "2");
  EXPECT_EQ(bridge.Eval("got"), "lower1upper2");
}

// During its own delivery a callback may remove itself and register another uid. Later answers for
// 'u' then find nothing, while 'v' is reachable.
TEST(ClientAppTest, CallbackMayRemoveItselfAndRegisterOthersDuringDelivery) {
  BridgeContext bridge;
  bridge.Eval(
      "var got = '';"
      "cef.message.setMessageCallback('u', function(t) {"
      "  cef.message.removeMessageCallback('u');"
      "  cef.message.setMessageCallback('v', function(t2) { got += 'v' + t2; return true; });"
      "  got += 'u' + t; return true; })");
  EXPECT_TRUE(bridge.Respond("u", "1"));
  EXPECT_FALSE(bridge.Respond("u", "2"));
  EXPECT_TRUE(bridge.Respond("v", "3"));
  EXPECT_EQ(bridge.Eval("got"), "u1v3");
}

TEST(ClientAppTest, CallbackWhoseDocumentGoesDuringDeliveryRunsToItsEnd) {
  BridgeContext bridge;
  JSCContext* other = jsc_context_new();
  auto document = bridge.NewDocument(other);
  BridgeContext::EvalIn(
      other,
      "var runs = 0; cef.message.setMessageCallback('d', function() { runs++; return true; })");
  // A callback of the first document that releases the second one's registrations on the way.
  using Target = std::pair<BridgeContext*, Orv::WebProcess::ScriptContext*>;
  // A native that drops the other document's registrations from inside a callback of the first
  // document.
  auto releaseOther = +[](gpointer data) {
    auto* target = static_cast<Target*>(data);
    target->first->Release(*target->second);
  };
  auto freeTarget = +[](gpointer data) { delete static_cast<Target*>(data); };
  // The `Target` lives on the heap and belongs to the function: `freeTarget` deletes it when the
  // function is destroyed.
  JSCValue* function =
      jsc_value_new_function(bridge.context, nullptr, reinterpret_cast<GCallback>(releaseOther),
                             new Target(&bridge, document.get()), freeTarget, G_TYPE_NONE, 0);
  jsc_context_set_value(bridge.context, "releaseOther", function);
  g_object_unref(function);
  bridge.Eval("cef.message.setMessageCallback('r', function() { releaseOther(); return true; })");
  // 'd' runs once, and 'r' then releases the other document mid-delivery yet still returns true.
  // Afterwards 'd' is gone, `runs` stays 1, and only 'r' remains.
  EXPECT_TRUE(bridge.Respond("d", ""));
  EXPECT_TRUE(bridge.Respond("r", ""));
  EXPECT_FALSE(bridge.Respond("d", "")) << "the released document's callback is gone";
  EXPECT_EQ(BridgeContext::EvalIn(other, "runs"), "1");
  EXPECT_EQ(bridge.app.CallbackCount(), 1u);
  // The released document's bridge no longer registers anything.
  BridgeContext::EvalIn(other, "cef.message.setMessageCallback('late', function() {})");
  EXPECT_EQ(bridge.app.CallbackCount(), 1u);
  g_object_unref(other);
}

// Releasing the other document removes 'theirs' while 'mine', registered by the first document,
// still answers.
TEST(ClientAppTest, ReleasingADocumentDropsOnlyItsRegistrations) {
  BridgeContext bridge;
  JSCContext* other = jsc_context_new();
  auto document = bridge.NewDocument(other);
  bridge.Eval("cef.message.setMessageCallback('mine', function() { return true; })");
  BridgeContext::EvalIn(other,
                        "cef.message.setMessageCallback('theirs', function() { return true; })");
  bridge.Release(*document);
  EXPECT_TRUE(bridge.Respond("mine", ""));
  EXPECT_FALSE(bridge.Respond("theirs", ""));
  g_object_unref(other);
}

// After 100000 registrations the last one still answers, and releasing the main script context
// drops every one of them.
TEST(ClientAppTest, HundredThousandRegistrationsComeAndGo) {
  BridgeContext bridge;
  bridge.Eval(
      "for (var i = 0; i < 100000; i++) cef.message.setMessageCallback('r' + i, function() { "
      "return true; })");
  EXPECT_EQ(bridge.app.CallbackCount(), 100000u);
  EXPECT_TRUE(bridge.Respond("r99999", ""));
  bridge.Release(*bridge.script);
  EXPECT_EQ(bridge.app.CallbackCount(), 0u);
}

}  // namespace
