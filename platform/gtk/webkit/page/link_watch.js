// Reports to the program (torvelLink) the link the viewer clicked, in the top frame: the engine
// reports a link click from any frame alike. Trusted events only: a page's own el.click() is not
// the viewer's. The path, not the target, finds a link the click landed inside of, shadow trees
// included.
for (const type of ['click', 'auxclick']) {
  addEventListener(type, (e) => {
    if (!e.isTrusted) return;
    for (const node of e.composedPath()) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.href) {
        window.webkit.messageHandlers.torvelLink.postMessage(node.href);
        return;
      }
    }
  }, true);
}
