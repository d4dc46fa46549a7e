#include "platform/gtk/webkit/engine_faults.h"

#include <gtest/gtest.h>

#include <string>

namespace torvel::platform::gtk {
namespace {

struct ReleaseCase {
  const char* release;
  EngineVersions versions;
  // The faults found, as the log line names them.
  const char* found;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) {
  *os << c.release;
}

class FaultsTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(FaultsTest, AreToldFromTheVersionsRunning) {
  const ReleaseCase& c = GetParam();
  const EngineFaults faults = faultsOf(c.versions);
  std::string found;
  for (const Workaround& w : workarounds()) {
    if (w.found && faults.*w.found) {
      found += std::string(found.empty() ? "" : " ") + w.name;
    }
  }
  EXPECT_EQ(found, c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, FaultsTest,
    ::testing::Values(
        ReleaseCase{"Debian 12",
                    {{1, 22, 0}, {2, 50, 6}, {1, 16, 0}},
                    "abort-init track-id early-seek empty-track pause-inhibition frame-pool"},
        ReleaseCase{"Debian 13", {{1, 26, 2}, {2, 54, 0}, {1, 18, 2}}, "early-seek frame-pool"},
        // The first releases measured or known without each fault.
        ReleaseCase{"GStreamer 1.23.1, WebKitGTK 2.52",
                    {{1, 23, 1}, {2, 52, 3}, {1, 18, 0}},
                    "track-id early-seek empty-track pause-inhibition frame-pool"},
        ReleaseCase{"GStreamer 1.23.0",
                    {{1, 23, 0}, {2, 54, 1}, {1, 18, 0}},
                    "abort-init track-id early-seek frame-pool"}));

// The log line names each fault told from the versions, in the registry's order, which the
// end-to-end tests read.
TEST(Faults, TheLogLineNamesEachFaultFound) {
  EngineFaults faults;
  faults.newTrackIdFails = true;
  EXPECT_EQ(describe({{1, 22, 0}, {2, 50, 6}, {1, 16, 0}}, faults, false),
            "Engine: GStreamer 1.22.0, WebKitGTK 2.50.6, cairo 1.16.0; faults: abort-init no, "
            "track-id yes, early-seek no, empty-track no, pause-inhibition no, frame-pool no; "
            "left unmended (TORVEL_ENGINE_MENDS=off)");
}

}  // namespace
}  // namespace torvel::platform::gtk
