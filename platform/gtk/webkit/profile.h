// The browser profile the service windows share: sign-in, cookies and local storage kept
// between runs in folders of the viewer's own.
#pragma once

#include <string>
#include <utility>

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace torvel::platform::gtk {

// The profile every service window's view is made with, opened once a run.
class Profile {
 public:
  // `dataHomeProblem`: why the data folder cannot hold the profile; empty when it can.
  explicit Profile(std::string dataHomeProblem) : dataHomeProblem(std::move(dataHomeProblem)) {}
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // The network session on the profile kept in `folderName` under the application's data and
  // cache folders, both made readable by the owner only; opened the first time it is asked for.
  // Where it cannot be used, or the data folder cannot hold it, says so and opens one that
  // lives in memory for this run, changing nothing on disk. Downloads are never written.
  WebKitNetworkSession* session(const std::string& folderName);

 private:
  std::string dataHomeProblem;
  WebKitNetworkSession* opened = nullptr;
};

// Creates `path` (and missing parents) readable by the owner only, for what the program keeps of
// the viewer's. Returns an empty string on success, else why it cannot be used.
std::string makePrivateFolder(const std::string& path);

}  // namespace torvel::platform::gtk
