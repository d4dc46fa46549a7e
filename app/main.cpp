#include "app/my_app.h"
#include "platform/gtk/host.h"

// The launcher takes no command line: arguments are not even looked at.
int main() {
  return torvel::platform::gtk::runHost(torvel::app::startUp);
}
