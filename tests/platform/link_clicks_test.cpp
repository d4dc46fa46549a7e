#include "platform/gtk/webkit/link_clicks.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace torvel::platform::gtk {
namespace {

// The link watch's reports reach the memory as the content manager hands them over: as the
// script's value, through the receiver's callback.
class LinkClicksTest : public ::testing::Test {
 protected:
  void report(JSCValue* value) {
    using Received = void (*)(WebKitUserContentManager*, JSCValue*, gpointer);
    reinterpret_cast<Received>(receiver.received)(nullptr, value, receiver.data);
  }
  void click(const char* address) {
    g_autoptr(JSCValue) value = jsc_value_new_string(context, address);
    report(value);
  }
  void TearDown() override { g_object_unref(context); }

  LinkClicks clicks;
  ScriptReceiver receiver = clicks.receiver();
  JSCContext* context = jsc_context_new();
};

TEST_F(LinkClicksTest, AClickAnswersOneNavigationAndOnlyToItsOwnAddress) {
  click("https://service.example/a");
  EXPECT_TRUE(clicks.take("https://service.example/a"));
  EXPECT_FALSE(clicks.take("https://service.example/a")) << "one click answered twice";

  // A navigation elsewhere spends the click: its own navigation was stopped by the page.
  click("https://service.example/a");
  EXPECT_FALSE(clicks.take("https://service.example/b"));
  EXPECT_FALSE(clicks.take("https://service.example/a"));

  // The latest click is the one that counts.
  click("https://service.example/a");
  click("https://service.example/b");
  EXPECT_FALSE(clicks.take("https://service.example/a"));
}

TEST_F(LinkClicksTest, AReportThatIsNoAddressIsNoClick) {
  g_autoptr(JSCValue) number = jsc_value_new_number(context, 7);
  report(number);
  click("");
  EXPECT_FALSE(clicks.take(""));
  EXPECT_FALSE(clicks.take("7"));
}

}  // namespace
}  // namespace torvel::platform::gtk
