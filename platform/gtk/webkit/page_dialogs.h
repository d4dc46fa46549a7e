// The dialogs a service window's pages ask for: alert, confirm and prompt, the file chooser,
// and printing; and the program's own question before a secure page's form is sent in the clear.
// Each belongs to its window: drawn inside it or modal to it, gone with it, and never in the
// viewer's way out of a page. A page's script waits for its dialog's answer, and its process does
// nothing else meanwhile, not even a navigation the viewer asks for: a page that asks again as soon
// as it is answered would otherwise keep the viewer for good.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/gtk/webkit/window_part.h"

typedef struct _WebKitScriptDialog WebKitScriptDialog;
typedef struct _WebKitFileChooserRequest WebKitFileChooserRequest;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace torvel::platform::gtk {

class PageDialogs : WindowPart {
 public:
  // The window's child must be an overlay: the page's dialog goes over the page in it.
  explicit PageDialogs(ServiceWindow& window);
  ~PageDialogs();
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

  // The viewer leaves the page shown (the bar's button, back, forward, reload) by `go`: its open
  // dialog is cancelled, and so is every one it asks for until the next page is shown. A page
  // that asks for one all the same does not let go of its process: that process is ended and
  // the viewer's `go` made again, in a new one.
  void leave(std::function<void()> go);

  // A form of the page shown is about to go to `target` unencrypted, from a page that came over
  // a secure connection (`decision`, the engine's navigation to it): held while the viewer is
  // asked, as browsers ask, and `send` with it if they say so; ignored otherwise, and whenever
  // the question goes unanswered (the viewer leaves the page, the window closes).
  void askBeforeSendingInTheClear(WebKitPolicyDecision* decision, const std::string& target,
                                  std::function<void(WebKitPolicyDecision*)> send);

 private:
  bool onScriptDialog(WebKitScriptDialog* dialog);
  void arrived() { leaving = nullptr; }
  void show(WebKitScriptDialog* dialog);
  void answer(bool ok);
  void answerForm(bool send);
  // The card goes, answered, and the page has the keyboard again.
  void hideCard();
  // The card's words: a page's dialog's, or the program's question about a form.
  void wordCard(bool aboutForm);
  void stopPage();
  void onPageShown();
  void onPageGone();
  bool onFileChooser(WebKitFileChooserRequest* request);
  void closeFileChooser();
  void onWindowHidden();

  GtkWidget* card = nullptr;
  GtkWidget* title = nullptr;
  GtkWidget* address = nullptr;
  GtkWidget* message = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* stopButton = nullptr;
  GtkWidget* cancelButton = nullptr;
  GtkWidget* okButton = nullptr;
  // The dialog shown, held until it is answered.
  WebKitScriptDialog* open = nullptr;
  // The form navigation asked about, held until the viewer answers, and how to let it go on.
  WebKitPolicyDecision* heldForm = nullptr;
  std::function<void(WebKitPolicyDecision*)> sendForm;
  // Dialogs the page shown has asked for, each within a short while of the last one's answer.
  unsigned inARow = 0;
  gint64 lastAnswered = 0;
  // The viewer chose to see no more of this page's dialogs.
  bool stopped = false;
  // How the viewer is leaving the page shown, until the next page is shown.
  std::function<void()> leaving;
  bool endingProcess = false;
  bool printingSaid = false;
  // The file chooser shown, and the page's request it answers.
  GObject* chooser = nullptr;
  WebKitFileChooserRequest* chooserRequest = nullptr;
};

}  // namespace torvel::platform::gtk
