// The one file that sees both sides: the application (app/) and the GTK host that runs it
// (platform/gtk/), which knows the application only through the ports in platform/.
#include "app/ending.h"
#include "app/my_app.h"
#include "platform/gtk/host.h"

// The launcher takes no command line: arguments are not even looked at.
int main() {
  return torvel::platform::gtk::runHost(torvel::app::startUp, torvel::app::makeEnding);
}
