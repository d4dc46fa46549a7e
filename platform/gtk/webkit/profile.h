// The browser profile the service windows share: sign-in, cookies and local storage kept
// between runs in folders of the viewer's own.
#pragma once

#include <string>

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace torvel::platform::gtk {

// Opens the profile kept in `folderName` under the application's data and cache folders,
// both made readable by the owner only. Where it cannot be used, or `dataHomeProblem` says why
// the data folder cannot hold it, says so and opens one that lives in memory for this run,
// changing nothing on disk. Downloads are never written.
WebKitNetworkSession* openProfile(const std::string& folderName,
                                  const std::string& dataHomeProblem = {});

// Creates `path` (and missing parents) readable by the owner only, for what the program keeps of
// the viewer's. Returns an empty string on success, else why it cannot be used.
std::string makePrivateFolder(const std::string& path);

}  // namespace torvel::platform::gtk
