#include "async/async.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace torvel {
namespace {

async::Task<int> twice(async::Future<int> f) {
  co_return 2 * co_await std::move(f);
}

async::Task<void> record(async::Future<int> f, std::vector<int>& out) {
  out.push_back(co_await twice(std::move(f)));
}

// A loop, and a scope whose errors are counted.
class ScopeTest : public ::testing::Test {
 protected:
  testing::FakeLoop loop;
  std::vector<std::string> errors;
  async::Scope scope{[this](std::exception_ptr) { errors.push_back("error"); }};
  std::vector<int> out;
};

TEST_F(ScopeTest, AContinuationRunsFromTheLoopNotFromTheCompletingCall) {
  async::Promise<int> p;
  scope.spawn(record(p.future(), out));

  p.setValue(21);
  EXPECT_TRUE(out.empty()) << "resumed inside setValue";
  loop.runUntilIdle();
  EXPECT_EQ(out, std::vector<int>{42});
  EXPECT_EQ(scope.size(), 0u);
  EXPECT_TRUE(errors.empty());
}

TEST(Async, AnAlreadyCompletedFutureDoesNotSuspend) {
  testing::FakeLoop loop;
  async::Scope scope(nullptr);
  async::Promise<int> p;
  p.setValue(5);
  std::vector<int> out;
  scope.spawn(record(p.future(), out));
  EXPECT_EQ(out, std::vector<int>{10});
}

TEST(Async, ErrorsReachTheScopesHandlerThroughNestedTasks) {
  testing::FakeLoop loop;
  std::vector<std::string> errors;
  async::Scope scope([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      errors.push_back(ex.what());
    }
  });
  std::vector<int> out;
  {
    async::Promise<int> p;
    scope.spawn(record(p.future(), out));
  }  // dropped unfulfilled
  loop.runUntilIdle();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], async::BrokenPromise().what());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(scope.size(), 0u);
}

TEST(Async, ASequenceDestroyedWhileItsResumeIsQueuedIsNotResumed) {
  testing::FakeLoop loop;
  std::vector<int> out;
  async::Promise<int> p;
  {
    async::Scope scope(nullptr);
    scope.spawn(record(p.future(), out));
    p.setValue(1);  // queues the resume
  }
  loop.runUntilIdle();
  EXPECT_TRUE(out.empty());
}

TEST_F(ScopeTest, AClearedScopeDropsItsWaitingSequencesAndRunsNewOnes) {
  async::Promise<int> old;
  scope.spawn(record(old.future(), out));

  scope.clear();
  EXPECT_EQ(scope.size(), 0u);
  old.setValue(1);  // nobody waits any more
  async::Promise<int> fresh;
  scope.spawn(record(fresh.future(), out));
  fresh.setValue(3);
  loop.runUntilIdle();
  EXPECT_EQ(out, std::vector<int>{6});
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace torvel
