// Runs from a program folder whose shell.ini sets MsgSize to 0, a size with no room.
#include "core/orv_core_api.h"
#include "core/orv_core_pln_manager.h"
#include "core_test_support.h"

namespace {

using coretest::Responses;

class NoRoomMsgSize : public coretest::CoreTest {};

// MsgSize 0 is raised to one unit, giving 1 << 20 = 1,048,576 code units, and the change is
// logged.
TEST_F(NoRoomMsgSize, IsRaisedToOneUnitAndLogged) {
  const size_t capacity = Orv::Core::OrvCorePlnManager::GetInstance()->answerBufferChars();
  EXPECT_EQ(capacity, size_t{1} << 20);
  EXPECT_NE(
      coretest::HostLogText().find(
          "【OrvCorePlnManager】 MsgSize \"0\" leaves no room for an answer; 1 is used instead."),
      std::string::npos);

  const std::string count = std::to_string(capacity);
  // Asking unruly to fill the whole capacity under uid "fill" returns capacity minus one 'x'
  // characters, which shows the raised size is the one used.
  OrvCorePostRequest(std::u16string(count.begin(), count.end()).c_str(), "fill", "unruly", "fill");
  const auto replies = Responses::WaitFor("fill", 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result, std::u16string(capacity - 1, u'x'));
}

}  // namespace
