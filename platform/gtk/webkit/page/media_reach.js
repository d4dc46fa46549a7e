// In the program's world of every page: `torvelMedia(act)` runs `act` once on each media
// element within reach: those in the document, in its open shadow trees and frames, and those
// handed over as they played (media_hand_over.js), kept weakly. An element handed over from
// inside a shadow tree arrives as the tree's host, and is found inside it if the tree is open.
(() => {
  const played = [];
  addEventListener('torvel-media', (event) => {
    event.stopImmediatePropagation();
    const node = event.relatedTarget;
    if (!node) return;
    for (let i = played.length - 1; i >= 0; i--) {
      const known = played[i].deref();
      if (!known) played.splice(i, 1);
      else if (known === node) return;
    }
    played.push(new WeakRef(node));
  }, true);
  const each = (act) => {
    const done = new Set();
    const visit = (media) => {
      if (done.has(media)) return;
      done.add(media);
      try { act(media); } catch (e) {}
    };
    const search = (root) => {
      for (const node of root.querySelectorAll('*')) {
        if (node instanceof HTMLMediaElement) {
          visit(node);
        } else if (node instanceof HTMLIFrameElement || node instanceof HTMLFrameElement) {
          try {
            const reach = node.contentWindow && node.contentWindow.torvelMedia;
            if (reach) reach(act);
          } catch (e) {}
        }
        if (node.shadowRoot) search(node.shadowRoot);
      }
    };
    for (const known of played) {
      const node = known.deref();
      if (node instanceof HTMLMediaElement) visit(node);
      else if (node && node.shadowRoot) search(node.shadowRoot);
    }
    search(document);
  };
  Object.defineProperty(globalThis, 'torvelMedia', {value: each});
})();
