#include "platform/gtk/webkit/page_scripts.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "platform/gtk/webkit/page_files.h"

namespace torvel::platform::gtk {
namespace {

// The files compiled in that no row names: what every service-only row is wrapped in, and what
// the windows and the error page are made from.
const std::set<std::string> notScripts = {"service_only.js", "service_window.css", "error.html"};

TEST(PageScripts, TheTableAndTheCompiledFilesNameTheSameScripts) {
  const std::vector<std::string> names = pageFileNames();
  const std::set<std::string> compiled(names.begin(), names.end());
  std::set<std::string> named = notScripts;
  for (const PageScriptRow& row : pageScripts()) {
    if (row.file) {
      EXPECT_TRUE(compiled.contains(row.file)) << row.file << " is in the table, not compiled in";
      named.insert(row.file);
    }
  }
  for (const std::string& file : compiled) {
    EXPECT_TRUE(named.contains(file)) << file << " is compiled in, and no row runs it";
  }
}

// Each script as the engine is given it, with the faults all found and none found, on the
// service's sites alone where its row says so: a fault in a file, or in how the program puts
// the file together, shows here rather than in a page.
TEST(PageScripts, EveryScriptParsesAsTheEngineGetsIt) {
  EngineFaults all;
  for (const Workaround& w : workarounds()) {
    if (w.found) {
      all.*w.found = true;
    }
  }
  ServiceScope scope("https://torvel.tv/");
  scope.addLanding("https://www.torvel-tv.com/");
  std::unique_ptr<JSCContext, decltype(&g_object_unref)> js(jsc_context_new(), g_object_unref);
  for (const PageScriptRow& row : pageScripts()) {
    if (!row.file) {
      continue;
    }
    for (const EngineFaults& faults : {all, EngineFaults{}}) {
      std::string source = scriptText(row, faults);
      if (row.sites == ScriptSites::service) {
        source = forServiceOnly(scope, source);
      }
      JSCException* raw = nullptr;
      const JSCCheckSyntaxResult result =
          jsc_context_check_syntax(js.get(), source.c_str(), static_cast<gssize>(source.size()),
                                   JSC_CHECK_SYNTAX_MODE_SCRIPT, row.file, 1, &raw);
      std::unique_ptr<JSCException, decltype(&g_object_unref)> error(raw, g_object_unref);
      EXPECT_EQ(result, JSC_CHECK_SYNTAX_RESULT_SUCCESS)
          << row.file << ": " << (error ? jsc_exception_get_message(error.get()) : "");
    }
  }
}

// A script that is a function of its faults is called with whether each is found.
TEST(PageScripts, AFunctionOfItsFaultsIsCalledWithThem) {
  const PageScriptRow& mend =
      pageScripts()[static_cast<std::size_t>(PageScriptName::sourceBufferMend)];
  EngineFaults faults;
  faults.*mend.gate[1] = true;
  const std::string source = scriptText(mend, faults);
  EXPECT_TRUE(source.ends_with(")(false, true, false);")) << source.substr(source.size() - 40);
}

TEST(PageFiles, TheErrorPageHasAValueForEveryPlaceholder) {
  for (LoadProblem problem :
       {LoadProblem::offline, LoadProblem::notFound, LoadProblem::refused, LoadProblem::timedOut,
        LoadProblem::insecure, LoadProblem::crashed, LoadProblem::other}) {
    for (const char* detail : {"", "Network is unreachable"}) {
      const std::string html = errorPageHtml(problem, "https://torvel.tv/", detail);
      EXPECT_EQ(html.find("{{"), std::string::npos) << static_cast<int>(problem) << detail;
    }
  }
}

TEST(PageFiles, ValuesFillPlaceholdersAndStayText) {
  struct Case {
    const char* text;
    const char* filled;
  };
  const Case cases[] = {
      {"a {{x}} b {{y}}", "a 1 b {{x}}"},
      // A name not given, and braces that are no placeholder, are left as they are.
      {"{{z}} {x} {{x", "{{z}} {x} {{x"},
      {"{{x}}{{x}}", "11"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filled(c.text, {{"x", "1"}, {"y", "{{x}}"}}), c.filled) << c.text;
  }
}

}  // namespace
}  // namespace torvel::platform::gtk
