#include "app/ending.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"

namespace torvel {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
using app::EndCause;

constexpr auto keepPages = 1000ms;

// Writes what the ending asks into the journal, with the virtual time it was asked at.
class FakeEndingHost : public app::EndingHost {
 public:
  FakeEndingHost(testing::Journal& journal, testing::FakeLoop& loop)
      : journal(journal), loop(loop) {}

  void takeWindowsAway() override { log("windows away"); }
  bool engineStarted() const override { return engine; }
  bool pagesOpened() const override { return opened; }
  bool pagesStarted() const override { return pages; }
  void closePages() override { log("pages closed"); }
  void keepRunning() override { log("kept running"); }
  void letRunningGo() override { log("let go"); }
  void quit() override { log("quit"); }
  void startOver() override { log("started over"); }

  bool engine = true;
  bool opened = true;
  bool pages = true;

 private:
  void log(const std::string& what) {
    journal.push_back(std::to_string(loop.elapsed().count()) + " ms: " + what);
  }
  testing::Journal& journal;
  testing::FakeLoop& loop;
};

class EndingTest : public ::testing::Test {
 protected:
  void run(std::chrono::milliseconds time = 10s) { loop.advance(time); }

  testing::Journal journal;
  testing::FakeLoop loop;
  FakeEndingHost host{journal, loop};
  async::Scope scope{[](std::exception_ptr) { FAIL() << "the ending threw"; }};
  app::Ending ending{host, loop, scope, keepPages};
};

TEST_F(EndingTest, KeepsThePagesAMomentThenClosesThemAndQuits) {
  ending.end(EndCause::closed);
  EXPECT_TRUE(ending.ending());
  run();
  EXPECT_THAT(journal, ElementsAre("0 ms: windows away", "0 ms: kept running",
                                   "1000 ms: pages closed", "1300 ms: quit", "1300 ms: let go"));
}

TEST_F(EndingTest, WithoutTheEngineQuitsAtOnce) {
  host.engine = false;
  ending.end(EndCause::closed);
  run();
  EXPECT_THAT(journal, ElementsAre("0 ms: windows away", "0 ms: quit"));
}

TEST_F(EndingTest, WaitsForPagesStillStarting) {
  host.pages = false;
  ending.end(EndCause::closed);
  run(3000ms);
  host.pages = true;
  run();
  EXPECT_THAT(journal, ElementsAre("0 ms: windows away", "0 ms: kept running",
                                   "3550 ms: pages closed", "3850 ms: quit", "3850 ms: let go"));
}

TEST_F(EndingTest, GivesUpOnPagesThatNeverStart) {
  host.pages = false;
  ending.end(EndCause::closed);
  run(20s);
  EXPECT_THAT(journal, ElementsAre("0 ms: windows away", "0 ms: kept running",
                                   "6500 ms: pages closed", "6800 ms: quit", "6800 ms: let go"));
}

// The engine up with no page opened: the view prepared ahead of a click that never came.
TEST_F(EndingTest, WithNoPageOpenedKeepsNone) {
  host.opened = false;
  ending.end(EndCause::closed);
  run();
  EXPECT_THAT(journal, ElementsAre("0 ms: windows away", "0 ms: kept running", "0 ms: pages closed",
                                   "0 ms: quit", "0 ms: let go"));
}

TEST_F(EndingTest, WithNoPageOpenedWaitsForOneStillStarting) {
  host.opened = host.pages = false;
  ending.end(EndCause::closed);
  run(300ms);
  host.pages = true;
  run();
  EXPECT_THAT(journal, ElementsAre("0 ms: windows away", "0 ms: kept running",
                                   "850 ms: pages closed", "1150 ms: quit", "1150 ms: let go"));
}

// What a start of the program while the run ends leads to, by what ended the run and what came
// after the start.
struct Case {
  const char* name;
  EndCause cause;
  bool signalAfterTheStart;
  const char* outcome;
};

class EndingCases : public EndingTest, public ::testing::WithParamInterface<Case> {};

TEST_P(EndingCases, AStartWhileEnding) {
  const Case& c = GetParam();
  ending.end(c.cause);
  run(500ms);
  EXPECT_TRUE(ending.startedAgain());
  if (c.signalAfterTheStart) {
    ending.end(EndCause::signal);
  }
  // More closing changes nothing.
  ending.end(EndCause::closed);
  run();
  EXPECT_THAT(journal,
              ElementsAre("0 ms: windows away", "0 ms: kept running", "1000 ms: pages closed",
                          std::string("1300 ms: ") + c.outcome, "1300 ms: let go"));
  EXPECT_EQ(ending.ending(), std::string(c.outcome) == "quit");
}

INSTANTIATE_TEST_SUITE_P(Ending, EndingCases,
                         ::testing::Values(Case{"closed", EndCause::closed, false, "started over"},
                                           // A logout while the launcher is about to come back: the
                                           // session must not have to kill the program.
                                           Case{"closed then signalled", EndCause::closed, true,
                                                "quit"},
                                           Case{"signalled", EndCause::signal, false, "quit"},
                                           Case{"failed", EndCause::failed, false, "quit"}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == ' ') {
                               ch = '_';
                             }
                           }
                           return name;
                         });

TEST_F(EndingTest, AStartWhileRunningIsNotTheEndings) {
  EXPECT_FALSE(ending.startedAgain());
  EXPECT_FALSE(ending.ending());
  run();
  EXPECT_TRUE(journal.empty());
}

TEST_F(EndingTest, StartedOverItCanEndAgain) {
  ending.end(EndCause::closed);
  ending.startedAgain();
  run();
  EXPECT_FALSE(ending.ending());
  journal.clear();
  ending.end(EndCause::closed);
  run();
  EXPECT_THAT(journal, ElementsAre("10000 ms: windows away", "10000 ms: kept running",
                                   "11000 ms: pages closed", "11300 ms: quit", "11300 ms: let go"));
}

}  // namespace
}  // namespace torvel
