#include "platform/gtk/webkit/window_state.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace torvel::platform::gtk {
namespace {

constexpr WindowState firstStart{1280, 720, false, 1.0};

std::string withValues(const char* width, const char* height, const char* maximized,
                       const char* zoom) {
  return std::string("[ServiceWindow]\nwidth=") + width + "\nheight=" + height +
         "\nmaximized=" + maximized + "\nzoom=" + zoom + "\n";
}

TEST(WindowStateText, ReadsBackWhatItWrites) {
  for (const WindowState& state :
       {firstStart, WindowState{1000, 600, true, 0.67}, WindowState{3840, 2160, false, 3.0},
        WindowState{1, 1, false, 0.5}, WindowState{1600, 900, true, 1.1}}) {
    const std::string text = windowStateText(state);
    const ParsedWindowState parsed = parseWindowState(text);
    ASSERT_TRUE(parsed.state) << text << parsed.problem;
    EXPECT_EQ(*parsed.state, state) << text;
  }
}

TEST(WindowStateText, LeavesAloneWhatALaterReleaseAdds) {
  const ParsedWindowState parsed =
      parseWindowState("# a comment\n[Elsewhere]\nsomething=else\n" +
                       withValues("900", "500", "true", "1.25") + "position=left\n");
  ASSERT_TRUE(parsed.state) << parsed.problem;
  EXPECT_EQ(*parsed.state, (WindowState{900, 500, true, 1.25}));
}

TEST(WindowStateText, DamagedTextHoldsNoState) {
  const std::vector<std::string> damaged = {
      "",
      "\x7f\x45\x4c\x46 not a key file",
      "[Elsewhere]\nwidth=1000\n",
      "[ServiceWindow]\nwidth=1000\nheight=600\nmaximized=false\n",  // no zoom
      withValues("banana", "600", "false", "1.0"),
      withValues("1000.5", "600", "false", "1.0"),
      withValues("99999999999", "600", "false", "1.0"),
      withValues("0", "600", "false", "1.0"),
      withValues("1000", "-600", "false", "1.0"),
      withValues("1000", "600", "perhaps", "1.0"),
      withValues("1000", "600", "false", "0.49"),
      withValues("1000", "600", "false", "3.01"),
      withValues("1000", "600", "false", "nan"),
      withValues("1000", "600", "false", "inf"),
  };
  for (const std::string& text : damaged) {
    const ParsedWindowState parsed = parseWindowState(text);
    EXPECT_FALSE(parsed.state) << text;
    EXPECT_FALSE(parsed.problem.empty()) << text;
  }
}

TEST(WindowStateFit, EachSideWithinTheArea) {
  struct Case {
    WindowState state;
    int areaWidth, areaHeight;
    int width, height;
  };
  for (const Case& c : {
           Case{{1280, 720, false, 1.0}, 1920, 1080, 1280, 720},
           Case{{1920, 1080, false, 1.0}, 1920, 1080, 1920, 1080},
           Case{{5000, 4000, true, 1.5}, 1920, 1053, 1920, 1053},
           Case{{2000, 600, false, 1.0}, 1366, 768, 1366, 600},
           Case{{800, 1200, false, 1.0}, 1366, 768, 800, 768},
       }) {
    const WindowState fitted = fittedInto(c.state, c.areaWidth, c.areaHeight);
    EXPECT_EQ(fitted, (WindowState{c.width, c.height, c.state.maximized, c.state.zoom}))
        << c.state.width << "x" << c.state.height << " in " << c.areaWidth << "x" << c.areaHeight;
  }
}

// The file in a folder of its own, with what the program says on stderr.
class KeptWindowStateFile : public testing::Test {
 protected:
  void SetUp() override {
    root = g_dir_make_tmp("torvel-window-state-XXXXXX", nullptr);
    ASSERT_NE(root, nullptr);
    folder = std::string(root) + "/state/tv.torvel.Launcher";
    path = folder + "/window-state";
    said().clear();
    previous = g_set_printerr_handler(+[](const char* text) { said() += text; });
  }
  void TearDown() override {
    g_set_printerr_handler(previous);
    const std::string command = "rm -rf '" + std::string(root) + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    g_free(root);
  }

  static std::string& said() {
    static std::string text;
    return text;
  }
  static bool exists(const std::string& p) { return g_file_test(p.c_str(), G_FILE_TEST_EXISTS); }
  static unsigned mode(const std::string& p) {
    GStatBuf info{};
    return g_stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  void write(const std::string& text) {
    ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
    ASSERT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr));
  }
  // What was said is one line, from the program, naming the file.
  void expectOneLineNamingTheFile() {
    EXPECT_EQ(said().rfind("TORVEL Launcher: ", 0), 0u) << said();
    EXPECT_EQ(said().find('\n'), said().size() - 1) << said();
    EXPECT_NE(said().find("window-state"), std::string::npos) << said();
  }

  char* root = nullptr;
  std::string folder;
  std::string path;
  GPrintFunc previous = nullptr;
};

TEST_F(KeptWindowStateFile, FirstStartThenWhatTheWindowWasAtItsClose) {
  {
    KeptWindowState kept(path, firstStart);
    EXPECT_EQ(kept.state(), firstStart);
    kept.save();
    // Nothing to keep yet: no file, not even its folder.
    EXPECT_FALSE(exists(std::string(root) + "/state"));
    kept.keepWindow(1000, 600, true);
    kept.keepZoom(1.25);
    kept.save();
  }
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(path), 0600u);
  KeptWindowState next(path, firstStart);
  EXPECT_EQ(next.state(), (WindowState{1000, 600, true, 1.25}));
  EXPECT_EQ(said(), "");
}

TEST_F(KeptWindowStateFile, WrittenOnlyWhenChanged) {
  KeptWindowState kept(path, firstStart);
  kept.keepWindow(1000, 600, false);
  kept.save();
  ASSERT_TRUE(exists(path));
  g_unlink(path.c_str());
  kept.keepWindow(1000, 600, false);
  kept.keepZoom(1.0);
  kept.save();
  EXPECT_FALSE(exists(path)) << "written again with nothing changed";
  kept.keepZoom(0.9);
  kept.save();
  EXPECT_TRUE(exists(path));
}

TEST_F(KeptWindowStateFile, NoWindowsSizeOrZoomChangesNothing) {
  KeptWindowState kept(path, firstStart);
  kept.keepWindow(0, 600, true);
  kept.keepWindow(1000, -1, true);
  kept.keepZoom(5.0);
  EXPECT_EQ(kept.state(), firstStart);
}

TEST_F(KeptWindowStateFile, DamagedFileMeansTheFirstStartSaidOnceAndIsWrittenAfresh) {
  // A line break in the folder's name must not break the line that names it.
  folder = std::string(root) + "/state\nfolder";
  path = folder + "/window-state";
  write(withValues("1000", "600", "false", "7"));
  {
    KeptWindowState kept(path, firstStart);
    EXPECT_EQ(kept.state(), firstStart);
    expectOneLineNamingTheFile();
    // Even unchanged, so that the next run reads a sound file.
    kept.save();
  }
  said().clear();
  KeptWindowState next(path, firstStart);
  EXPECT_EQ(next.state(), firstStart);
  EXPECT_EQ(said(), "");
}

TEST_F(KeptWindowStateFile, UnreadableFileMeansTheFirstStartSaidOnce) {
  // A folder, and a pipe nobody writes to, which must not hold the program up.
  for (const char* kind : {"folder", "pipe"}) {
    said().clear();
    ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
    if (std::string(kind) == "folder") {
      ASSERT_EQ(g_mkdir(path.c_str(), 0700), 0);
    } else {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    KeptWindowState kept(path, firstStart);
    EXPECT_EQ(kept.state(), firstStart) << kind;
    expectOneLineNamingTheFile();
    g_remove(path.c_str());
  }
}

TEST_F(KeptWindowStateFile, FailedWriteSaidOnce) {
  // A file where the application's folder would be.
  ASSERT_EQ(g_mkdir_with_parents((std::string(root) + "/state").c_str(), 0700), 0);
  ASSERT_TRUE(g_file_set_contents(folder.c_str(), "", 0, nullptr));
  KeptWindowState kept(path, firstStart);
  expectOneLineNamingTheFile();
  said().clear();
  kept.keepWindow(1000, 600, false);
  kept.save();
  expectOneLineNamingTheFile();
  const std::string first = said();
  kept.keepZoom(1.1);
  kept.save();
  EXPECT_EQ(said(), first);
}

}  // namespace
}  // namespace torvel::platform::gtk
