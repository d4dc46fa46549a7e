#include "platform/gtk/webkit/profile.h"

#include <glib/gstdio.h>
#include <webkit/webkit.h>

#include <cerrno>

#include "app_id.h"
#include "platform/gtk/report.h"

namespace torvel::platform::gtk {

std::string makePrivateFolder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
    return g_strerror(errno);
  }
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    return "not a folder";
  }
  if (g_access(path.c_str(), W_OK | X_OK) != 0) {
    return g_strerror(errno);
  }
  return {};
}

namespace {

bool isPlainFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

WebKitNetworkSession* openProfile(const std::string& folderName,
                                  const std::string& dataHomeProblem) {
  WebKitNetworkSession* session = nullptr;
  std::string problem = dataHomeProblem;
  if (problem.empty() && !isPlainFolderName(folderName)) {
    problem = "the profile folder name is not a plain folder name";
  }
  // Where it would have been: the data folder's variable was set aside as unusable.
  const std::string dataDir =
      (dataHomeProblem.empty() ? std::string(g_get_user_data_dir()) : "$XDG_DATA_HOME") + "/" +
      applicationId + "/" + folderName;
  const std::string cacheDir =
      std::string(g_get_user_cache_dir()) + "/" + applicationId + "/" + folderName;
  if (problem.empty()) {
    problem = makePrivateFolder(dataDir);
  }
  if (problem.empty() && !makePrivateFolder(cacheDir).empty()) {
    // A cache that cannot be written only costs speed; the profile is what matters.
    report("the cache folder %s cannot be used; pages are cached in memory only", cacheDir.c_str());
  }
  if (!problem.empty()) {
    report("the profile folder %s cannot be used (%s); this session's sign-in will not be kept",
           dataDir.c_str(), problem.c_str());
    session = webkit_network_session_new_ephemeral();
  } else {
    session = webkit_network_session_new(dataDir.c_str(), cacheDir.c_str());
    // Without this the engine keeps cookies in memory only and the viewer signs in every time.
    const std::string cookies = dataDir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  // Watching needs no downloads, and a download is a page choosing a file name in the
  // viewer's folders: every one is cancelled before it writes anything.
  g_signal_connect(session, "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer) {
                     g_signal_connect(download, "decide-destination",
                                      G_CALLBACK(+[](WebKitDownload* d, const char*, gpointer) {
                                        webkit_download_cancel(d);
                                        return TRUE;
                                      }),
                                      nullptr);
                   }),
                   nullptr);
  return session;
}

}  // namespace

Profile::~Profile() {
  if (opened) {
    g_object_unref(opened);
  }
}

WebKitNetworkSession* Profile::session(const std::string& folderName) {
  if (!opened) {
    opened = openProfile(folderName, dataHomeProblem);
  }
  return opened;
}

}  // namespace torvel::platform::gtk
