#include "handoff/hand_off.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"
#include "handoff/service_window_settings.h"

namespace torvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class HandOffTest : public ::testing::Test {
 protected:
  void tap() {
    fake.toolkit.spawn(handoff::handOff(fake.windows, fake.launcher, fake.loop));
    fake.loop.runUntilIdle();
  }
  // The component answers creation request `index` at the current virtual time.
  std::shared_ptr<testing::FakeWebViewWindow> answer(std::size_t index) {
    auto w = fake.windows.answer(index);
    fake.loop.runUntilIdle();
    return w;
  }

  testing::FakePlatform fake;
  const std::string load = "load " + std::string(handoff::frontEndAddress);
};

TEST_F(HandOffTest, WaitsOnlyForCreationAndTheDelayAndIssuesTheRestInOrder) {
  tap();
  // Nothing is asked of a window that the component has not handed over yet.
  EXPECT_THAT(fake.journal, ElementsAre("create"));

  answer(0);
  EXPECT_THAT(fake.journal, ElementsAre("create", "window0: appearance dark", "window0: " + load,
                                        "window0: on-closed"));

  fake.loop.advance(handoff::handOffDelay - 1ms);
  EXPECT_EQ(fake.journal.size(), 4u) << "the script or the hide came before the delay";

  fake.loop.advance(1ms);
  EXPECT_THAT(fake.journal, ElementsAre("create", "window0: appearance dark", "window0: " + load,
                                        "window0: on-closed", "window0: script", "launcher hide"));
  EXPECT_THAT(fake.toolkit.errors, IsEmpty());
  EXPECT_EQ(fake.toolkit.running(), 0u) << "the finished hand-off is still held";

  // Closing the service window later closes the launcher, and with it the application.
  fake.windows.windows[0]->closeByUser();
  fake.loop.runUntilIdle();
  EXPECT_EQ(fake.journal.back(), "launcher close");
}

TEST_F(HandOffTest, TheDelayRunsFromTheWindowBeingUpNotFromTheEndOfASlowLoad) {
  // The first load starts the engine and holds the loop for a while.
  fake.windows.whileLoading = [this] { fake.loop.spend(150ms); };
  tap();
  answer(0);
  fake.loop.advance(handoff::handOffDelay - 150ms - 1ms);
  EXPECT_NE(fake.journal.back(), "launcher hide") << "hidden before the delay";
  fake.loop.advance(1ms);
  EXPECT_EQ(fake.journal.back(), "launcher hide")
      << "the launcher stayed for the delay plus the time the load took";
}

TEST_F(HandOffTest, FailedCreationEndsTheHandOffAndLeavesTheLauncherUsable) {
  tap();
  fake.windows.fail(0, "no window for you");
  fake.loop.advance(10s);

  EXPECT_THAT(fake.toolkit.errors, ElementsAre("no window for you"));
  EXPECT_THAT(fake.journal, ElementsAre("create")) << "a step after the creation ran";

  // The button still works: the next activation starts a fresh hand-off.
  tap();
  answer(1);
  fake.loop.advance(handoff::handOffDelay);
  EXPECT_EQ(fake.journal.back(), "launcher hide");
}

TEST_F(HandOffTest, AnAbandonedCreationIsReportedNotAwaitedForever) {
  tap();
  fake.windows.abandon(0);
  fake.loop.advance(10s);
  ASSERT_EQ(fake.toolkit.errors.size(), 1u);
  EXPECT_THAT(fake.journal, ElementsAre("create"));
  EXPECT_EQ(fake.toolkit.running(), 0u);
}

TEST_F(HandOffTest, ClosingTheServiceWindowBeforeTheDelayClosesTheLauncherAtOnce) {
  tap();
  auto window = answer(0);
  fake.loop.advance(500ms);
  window->closeByUser();
  fake.loop.runUntilIdle();
  EXPECT_EQ(fake.journal.back(), "launcher close");
  EXPECT_EQ(fake.loop.elapsed(), 500ms);

  // The hand-off does not cancel itself; the link ignores what no longer applies.
  fake.loop.advance(handoff::handOffDelay);
  EXPECT_THAT(std::vector(fake.journal.end() - 3, fake.journal.end()),
              ElementsAre("launcher close", "window0: script", "launcher hide"));
  EXPECT_THAT(fake.toolkit.errors, IsEmpty());
}

TEST_F(HandOffTest, TwoActivationsRunSideBySideEachWithItsOwnDelay) {
  tap();
  fake.loop.advance(300ms);
  tap();
  EXPECT_EQ(fake.windows.requested.size(), 2u) << "the second tap waited for the first";

  answer(1);  // t = 300 ms; the component may answer out of order
  fake.loop.advance(200ms);
  answer(0);  // t = 500 ms
  fake.journal.clear();

  fake.loop.advance(1799ms);
  EXPECT_THAT(fake.journal, IsEmpty());
  fake.loop.advance(1ms);  // t = 2300 ms: only the second hand-off's delay has passed
  EXPECT_THAT(fake.journal, ElementsAre("window1: script", "launcher hide"));
  fake.loop.advance(200ms);  // t = 2500 ms
  EXPECT_THAT(fake.journal,
              ElementsAre("window1: script", "launcher hide", "window0: script", "launcher hide"));

  // Either service window closing closes the launcher.
  for (std::size_t i : {0u, 1u}) {
    fake.journal.clear();
    fake.windows.windows[i]->closeByUser();
    fake.loop.runUntilIdle();
    EXPECT_THAT(fake.journal, ElementsAre("launcher close")) << "window " << i;
  }
}

TEST_F(HandOffTest, TheApplicationEndingMidHandOffResumesNothing) {
  tap();
  answer(0);
  fake.loop.advance(1s);
  const auto before = fake.journal;
  // Destroys the suspended hand-off while its delay is pending; resuming it later would be a
  // use-after-free that the sanitizer build reports.
  fake.toolkit.end();
  fake.loop.advance(10s);
  EXPECT_EQ(fake.journal, before);
}

struct PaddingCase {
  handoff::HostOs os;
  int padding;
};

class ServiceWindowSettingsTest : public ::testing::TestWithParam<PaddingCase> {};

// The window's size, title and profile folder are the end-to-end tests' to see; what differs
// between hosts is the title bar's padding.
TEST_P(ServiceWindowSettingsTest, DifferOnlyInTheMacTitleBarPadding) {
  const auto s = handoff::fillServiceWindowSettings(GetParam().os);
  auto others = handoff::fillServiceWindowSettings(handoff::HostOs::other);
  others.titleBarTopPadding = GetParam().padding;
  EXPECT_EQ(s, others);
  EXPECT_EQ(s.titleBarTopPadding, GetParam().padding);
}

INSTANTIATE_TEST_SUITE_P(EveryHost, ServiceWindowSettingsTest,
                         ::testing::Values(PaddingCase{handoff::HostOs::macOS, 20},
                                           PaddingCase{handoff::HostOs::windows, 0},
                                           PaddingCase{handoff::HostOs::linux_, 0},
                                           PaddingCase{handoff::HostOs::other, 0}));

TEST(ServiceWindowSettings, TheHandOffUsesThisHostsSettings) {
  testing::FakePlatform fake;
  fake.toolkit.spawn(handoff::handOff(fake.windows, fake.launcher, fake.loop));
  fake.loop.runUntilIdle();
  ASSERT_EQ(fake.windows.requested.size(), 1u);
  EXPECT_EQ(fake.windows.requested[0], handoff::fillServiceWindowSettings(handoff::thisHostOs()));
}

}  // namespace
}  // namespace torvel
