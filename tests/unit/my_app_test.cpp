#include "app/my_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"

namespace torvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class StartUpTest : public ::testing::Test {
 protected:
  void startUp() {
    fake.toolkit.spawn(app::startUp(fake.platform));
    fake.loop.runUntilIdle();
  }
  testing::FakePlatform fake;
};

TEST_F(StartUpTest, BuildsTheScreenOnlyOnceTheLinkHasInitialised) {
  startUp();
  EXPECT_THAT(fake.journal, ElementsAre("toolkit init", "link init"));
  EXPECT_EQ(fake.toolkit.state, nullptr);

  fake.launcher.init.setValue();
  fake.loop.runUntilIdle();
  // With the screen up, the window component gets ready for the window the button opens.
  EXPECT_THAT(fake.journal,
              ElementsAre("toolkit init", "link init", "run app", "build", "prepare"));
  EXPECT_THAT(fake.toolkit.errors, IsEmpty());
  EXPECT_EQ(fake.toolkit.running(), 0u);

  // Ready for exactly the window a press asks for.
  fake.toolkit.shell.home.button.onPressed();
  fake.loop.runUntilIdle();
  ASSERT_EQ(fake.windows.requested.size(), 1u);
  EXPECT_THAT(fake.windows.prepared, ElementsAre(fake.windows.requested[0]));
}

TEST_F(StartUpTest, ALinkThatFailsStopsStartUpAndReportsTheError) {
  startUp();
  fake.launcher.init.setError(
      std::make_exception_ptr(std::runtime_error("no window manager link")));
  fake.loop.runUntilIdle();
  EXPECT_THAT(fake.toolkit.errors, ElementsAre("no window manager link"));
  EXPECT_THAT(fake.journal, ElementsAre("toolkit init", "link init"));
  EXPECT_EQ(fake.toolkit.root, nullptr);
}

class LauncherScreenTest : public StartUpTest {
 protected:
  void SetUp() override {
    startUp();
    fake.launcher.init.setValue();
    fake.loop.runUntilIdle();
    fake.journal.clear();
  }
};

// What the screen looks like is the end-to-end tests' (test_launcher_screen): here, that a
// rebuild gives the screen that was shown, not a new one.
TEST_F(LauncherScreenTest, EveryBuildReturnsTheSameScreen) {
  EXPECT_EQ(fake.toolkit.state->build(), fake.toolkit.shell);
  EXPECT_EQ(fake.toolkit.state->build(), fake.toolkit.state->build());
}

TEST_F(LauncherScreenTest, TheButtonStartsAHandOffWithoutWaitingForIt) {
  const auto& press = fake.toolkit.shell.home.button.onPressed;
  ASSERT_TRUE(press);
  press();
  fake.loop.runUntilIdle();
  EXPECT_THAT(fake.journal, ElementsAre("create"));
  EXPECT_EQ(fake.toolkit.running(), 1u);

  // A second press while the first hand-off still waits starts another one.
  press();
  fake.loop.runUntilIdle();
  EXPECT_THAT(fake.journal, ElementsAre("create", "create"));
  EXPECT_EQ(fake.toolkit.running(), 2u);
}

}  // namespace
}  // namespace torvel
