/*
 * Drives a ViewerModel through a PhoneCanvas on a virtual run loop, so notices and delivery
 * deadlines expire only when a test calls runFor. An answer goes from setMessage and sendAnswer
 * through the canvas's onAnswer slot into the fixture's list, and the tests pass the recorded
 * identifier back through acknowledge to play the phone's receipt. The fixture replaces the
 * process's main loop while a test runs and puts the former one back afterwards. The tests cover
 * change notices to observers, expiry of notices, refused answers, early, late and foreign
 * receipts, and a canvas that has ended.
 */
#include "phone/viewer/viewer_model.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "phone/viewer/phone_canvas.hpp"
#include "base/virtual_run_loop.hpp"
#include "tests/support/phone/fake_canvas_window.hpp"
#include "tests/support/phone/canvas_session.hpp"
#include "tests/support/phone/scripted_library.hpp"

namespace valtric::phone::viewer {
namespace {

struct Sent {
  std::string text;
  std::string id;
};

class ViewerModelTest : public ::testing::Test {
 public:
  // The loop is swapped in the initializer list, before the canvas exists, so timers started from
  // then on count virtual time. A new model can neither reply nor take input, hence the two
  // setters at the end.
  ViewerModelTest() : previous(base::useMainLoop(&loop)) {
    auto session = phone::testing::scriptedSession(library);
    canvas = PhoneCanvas::make(session, std::nullopt, true, std::make_unique<phone::testing::FakeCanvasWindow>(1000.0));
    canvas->onAnswer = [this](const std::string& text, const std::string& id) { sent.push_back({text, id}); };
    model().setCanReply(true);
    model().setEnabled(true);
  }
  // The canvas goes while the virtual loop is still the main loop, and the former loop is back
  // before the loop member is destroyed.
  ~ViewerModelTest() override {
    canvas.reset();
    base::useMainLoop(previous);
  }
  ViewerModel& model() { return canvas->ui(); }
  // Returns nothing about the outcome: a refused answer shows only in replyState and in sent
  // staying as it was.
  void answer(std::string text) {
    model().setMessage(std::move(text));
    model().sendAnswer();
  }

  // Declared before previous, because members are initialized in this order and the initializer of
  // previous hands out this loop's address.
  base::VirtualRunLoop loop;
  base::RunLoop* previous;
  phone::testing::ScriptedLibrary library;
  std::shared_ptr<PhoneCanvas> canvas;
  std::vector<Sent> sent;
};

TEST_F(ViewerModelTest, StartsConnectingAndDisabled) {
  ViewerModel fresh;
  EXPECT_EQ(fresh.status(), "Connecting\xE2\x80\xA6");
  EXPECT_EQ(fresh.counter(), "");
  EXPECT_EQ(fresh.replyState(), "");
  EXPECT_FALSE(fresh.enabled());
  EXPECT_FALSE(fresh.canReply());
  EXPECT_FALSE(fresh.waiting());
  EXPECT_EQ(fresh.level(), 0);
}

TEST_F(ViewerModelTest, ObserversHearEachChangeOnce) {
  int changes = 0;
  const auto id = model().observe([&] { ++changes; });
  model().setStatus("Connected");
  // The same text again is no change. The count of 2 comes from the first setStatus and from
  // setEnabled(false); setCounter comes after unobserve.
  model().setStatus("Connected");
  model().setEnabled(false);
  model().unobserve(id);
  model().setCounter("1 action");
  EXPECT_EQ(changes, 2);
}

TEST_F(ViewerModelTest, NoticeClearsFourSecondsAfterTheLastOfTheSameText) {
  model().notify("Use up to 500 US keyboard characters.");
  loop.runFor(3);
  model().notify("Use up to 500 US keyboard characters.");
  // Now at 4.05 s: the timer of the notice at 0 s fired at 4 s, while that of the notice at 3 s is
  // due only at 7 s.
  loop.runFor(1.05);
  EXPECT_EQ(model().error(), "") << "the first timer finds the same text and clears it";
  model().notify("first");
  loop.runFor(2);
  model().notify("second");
  // 4.5 s after "first" but only 2.5 s after "second"; two more seconds bring "second" to 4.5 s.
  loop.runFor(2.5);
  EXPECT_EQ(model().error(), "second") << "the first notice's timer leaves the second alone";
  loop.runFor(2);
  EXPECT_EQ(model().error(), "");
}

TEST_F(ViewerModelTest, TimersOutlivingTheModelDoNothing) {
  auto alone = std::make_shared<ViewerModel>();
  alone->notify("gone");
  alone.reset();
  answer("on its way");
  canvas.reset();
  // Six seconds pass both the 4 s of a notice and the 5 s of a delivery; the test passes if
  // neither timer touches a destroyed model.
  loop.runFor(6);
}

TEST_F(ViewerModelTest, AnswerIsTrimmedAndSentWithANewIdentifier) {
  answer("  yes, go on \n");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "yes, go on");
  EXPECT_EQ(sent[0].id.size(), 36u);
  // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen: the version digit of a UUID.
  EXPECT_EQ(sent[0].id[14], '4') << "a random UUID";
  EXPECT_EQ(model().message(), "  yes, go on \n") << "the field keeps what was typed";
  EXPECT_TRUE(model().waiting());
  EXPECT_EQ(model().replyState(), "Delivering\xE2\x80\xA6");
  EXPECT_EQ(model().sending(), sent[0].id);
}

// The limit is 4096 bytes of UTF-8 counted after trimming: 4096 letters with a space and a newline
// around them pass, while 1366 three-byte characters make 4098 bytes and fail. U+2028 and U+00A0
// are trimmed as white space too.
TEST_F(ViewerModelTest, RefusedAnswersLeaveTheDeliveryAlone) {
  struct Case {
    std::string text;
    std::string state;
    bool sent;
  } cases[] = {
      {std::string(4096, 'a'), "Delivering\xE2\x80\xA6", true},
      {" " + std::string(4096, 'a') + "\n", "Delivering\xE2\x80\xA6", true},
      {std::string(4097, 'a'), "Shorten the answer to 4 KB", false},
      {[] {
         std::string t;
         for (int i = 0; i < 1366; ++i) t += "\xE2\x82\xAC";  // 4098 bytes in 1366 characters
         return t;
       }(),
       "Shorten the answer to 4 KB", false},
      {" \n\t\r\n ", "Enter an answer first", false},
      {"\xE2\x80\xA8\xC2\xA0", "Enter an answer first", false},
      {"", "Enter an answer first", false},
  };
  for (const auto& c : cases) {
    sent.clear();
    // Ends the delivery a former case left in flight, which would otherwise block this one.
    model().acknowledge(model().sending().value_or(""));
    answer(c.text);
    EXPECT_EQ(model().replyState(), c.state) << c.text.size();
    EXPECT_EQ(sent.size(), c.sent ? 1u : 0u) << c.text.size();
    EXPECT_EQ(model().waiting(), c.sent);
  }
}

TEST_F(ViewerModelTest, NothingIsSentWithoutAnAnnouncementControlsOrSlot) {
  struct Case {
    const char* what;
    std::function<void(ViewerModelTest&)> arrange;
  } cases[] = {
      {"no announcement", [](ViewerModelTest& t) { t.model().setCanReply(false); }},
      {"controls disabled", [](ViewerModelTest& t) { t.model().setEnabled(false); }},
      {"no slot", [](ViewerModelTest& t) { t.canvas->onAnswer = nullptr; }},
      {"in flight",
       [](ViewerModelTest& t) {
         t.answer("first");
         t.sent.clear();
       }},
  };
  for (const auto& c : cases) {
    // Undoes what the former case arranged, so that one obstacle at a time is tested.
    model().setCanReply(true);
    model().setEnabled(true);
    canvas->onAnswer = [this](const std::string& text, const std::string& id) { sent.push_back({text, id}); };
    model().acknowledge(model().sending().value_or(""));
    model().setReplyState("");
    c.arrange(*this);
    // Read after arrange, since the case in flight has already set its own delivery state.
    const std::string before = model().replyState();
    answer("hello");
    EXPECT_TRUE(sent.empty()) << c.what;
    EXPECT_EQ(model().replyState(), before) << c.what;
  }
  auto orphan = std::make_shared<ViewerModel>();
  orphan->setCanReply(true);
  orphan->setEnabled(true);
  orphan->setMessage("hello");
  orphan->sendAnswer();
  EXPECT_EQ(orphan->replyState(), "") << "no canvas";
}

TEST_F(ViewerModelTest, ReceiptEndsTheDeliveryAndEmptiesTheField) {
  answer("done");
  model().acknowledge("00000000-0000-4000-8000-000000000000");
  EXPECT_TRUE(model().waiting()) << "another answer's receipt changes nothing";
  model().acknowledge(sent[0].id);
  EXPECT_FALSE(model().waiting());
  EXPECT_EQ(model().message(), "");
  EXPECT_EQ(model().replyState(), "Received on iPhone");
  EXPECT_FALSE(model().sending());
  loop.runFor(6);
  EXPECT_EQ(model().replyState(), "Received on iPhone") << "the deadline of a received answer does nothing";
}

TEST_F(ViewerModelTest, LateReceiptStillCountsAndOnlyTheNewestIdentifierDoes) {
  answer("first");
  loop.runFor(4.9);
  EXPECT_EQ(model().replyState(), "Delivering\xE2\x80\xA6");
  // Together with the 4.9 s above this puts the deadline between 4.9 s and 5.1 s.
  loop.runFor(0.2);
  EXPECT_EQ(model().replyState(), "Delivery unconfirmed");
  EXPECT_FALSE(model().waiting());
  EXPECT_EQ(model().message(), "first") << "kept so it can be sent again";
  loop.runFor(1);
  answer("second");
  ASSERT_EQ(sent.size(), 2u);
  model().acknowledge(sent[0].id);
  EXPECT_EQ(model().replyState(), "Delivering\xE2\x80\xA6") << "the older answer's receipt is ignored";
  model().acknowledge(sent[1].id);
  EXPECT_EQ(model().replyState(), "Received on iPhone");

  answer("third");
  loop.runFor(6);
  // No newer answer has replaced "third", so its receipt still counts after the deadline.
  model().acknowledge(sent[2].id);
  EXPECT_EQ(model().replyState(), "Received on iPhone") << "a receipt 6 s late";
  EXPECT_EQ(model().message(), "");
}

TEST_F(ViewerModelTest, AnEndedCanvasLeavesThePendingDeadline) {
  answer("pending");
  canvas->end("cancelled");
  EXPECT_FALSE(model().enabled());
  EXPECT_EQ(model().message(), "");
  loop.runFor(5.1);
  EXPECT_EQ(model().replyState(), "Delivery unconfirmed");
  // Enabled and filled again, so neither the controls nor an empty field accounts for the answer
  // not being sent.
  model().setEnabled(true);
  model().setMessage("again");
  model().sendAnswer();
  EXPECT_EQ(sent.size(), 1u) << "the ended canvas emptied its slot";
}

}  // namespace
}  // namespace valtric::phone::viewer
