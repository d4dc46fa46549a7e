// The mini player's side in the program's world of the top frame (mini_player.cpp): the video
// the small window shows alone, shown so and given back as it was, and the service's pages'
// requests for it (picture_in_picture.js), passed on to the program with a token that names
// this document, since every window's page posts to the one handler.
(() => {
  const post = (token) => window.webkit.messageHandlers.torvelMini.postMessage(token);
  // The viewer's last press or key, where the engine has no navigator.userActivation: as long
  // as a browser's transient activation lasts.
  let gesture = -Infinity;
  for (const type of ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'keydown', 'touchend']) {
    addEventListener(type, (e) => { if (e.isTrusted) gesture = performance.now(); }, true);
  }
  const activated = () => navigator.userActivation ? navigator.userActivation.isActive
                                                   : performance.now() - gesture < 5000;
  // Whether the service's page API is in this document: only there do its events go.
  let api = false;
  let chosen = null;
  let shown = null;
  let asked = null;
  // Each element whose style attribute was changed, with the attribute as it was.
  let touched = [];

  const tell = (video, type, width, height) => {
    if (!api) return;
    video.dispatchEvent(new MouseEvent(type, {bubbles: true, composed: true,
                                              screenX: width || 0, screenY: height || 0}));
  };
  const restyle = (node, properties) => {
    touched.push([node, node.getAttribute('style')]);
    for (const [name, value] of Object.entries(properties)) {
      node.style.setProperty(name, value, 'important');
    }
  };
  // The element around `node` in the tree it is drawn in, out of shadow trees and slots.
  const around = (node) => node.assignedSlot ||
      (node.parentNode instanceof ShadowRoot ? node.parentNode.host : node.parentElement);
  // Nothing but the video: the video fixed over the whole view, above everything else, out of
  // every ancestor that would hold a fixed element inside itself or stack it below the rest.
  // Not by hiding the page around it (visibility): the engine's page then stopped answering
  // when the film was still loading.
  const showAlone = (video) => {
    const root = document.documentElement;
    restyle(root, {overflow: 'hidden', background: '#000'});
    for (let node = around(video); node && node !== root; node = around(node)) {
      restyle(node, {transform: 'none', filter: 'none', perspective: 'none', contain: 'none',
                     'will-change': 'auto', 'backdrop-filter': 'none',
                     '-webkit-backdrop-filter': 'none', 'content-visibility': 'visible',
                     'clip-path': 'none', mask: 'none', opacity: '1', isolation: 'auto',
                     'mix-blend-mode': 'normal', 'z-index': '2147483647'});
    }
    restyle(video, {position: 'fixed', left: '0', top: '0', right: 'auto', bottom: 'auto',
                    width: '100vw', height: '100vh', 'min-width': '0', 'min-height': '0',
                    'max-width': 'none', 'max-height': 'none', margin: '0', padding: '0',
                    border: '0', 'box-sizing': 'border-box', 'z-index': '2147483647',
                    'object-fit': 'contain', background: '#000', visibility: 'visible',
                    transform: 'none', filter: 'none', 'clip-path': 'none', opacity: '1',
                    display: 'block'});
    shown = video;
  };
  const giveBack = () => {
    for (const [node, style] of touched.reverse()) {
      if (style === null) node.removeAttribute('style');
      else node.setAttribute('style', style);
    }
    touched = [];
    const was = shown;
    shown = null;
    return was;
  };
  const playing = (media) => media instanceof HTMLVideoElement && media.ownerDocument === document &&
      media.isConnected && !media.paused && !media.ended && media.readyState >= 2 &&
      media.videoWidth > 0;

  // The page's requests: 0 says the page API is here (as it starts, and again when asked), 1 asks for the event's video, 2 asks to
  // leave. Taken before the page could see them; a request the program takes is cancelled,
  // which is the page's answer.
  addEventListener('torvel-pip', (e) => {
    e.stopImmediatePropagation();
    if (e.detail === 0) {
      api = true;
      return;
    }
    const video = e.composedPath()[0];
    if (e.detail === 1 && !(video instanceof HTMLVideoElement && activated())) return;
    if (e.detail === 2 && !shown) return;
    const token = Array.from(crypto.getRandomValues(new Uint32Array(4))).join('-');
    asked = {token, video: e.detail === 1 ? video : null};
    e.preventDefault();
    post(token);
  }, true);

  // The page's world may have started before this one or after it: asked, it says again that
  // the API is there.
  dispatchEvent(new Event('torvel-pip-here'));

  const mini = {
    // The largest video playing, for the window's key: its picture's size, or null.
    choose() {
      let best = null;
      let bestArea = -1;
      if (globalThis.torvelMedia) {
        torvelMedia((media) => {
          if (!playing(media)) return;
          const box = media.getBoundingClientRect();
          const area = box.width * box.height || media.videoWidth * media.videoHeight / 1e6;
          if (area > bestArea) {
            best = media;
            bestArea = area;
          }
        });
      }
      chosen = best;
      return best ? [best.videoWidth, best.videoHeight] : null;
    },
    // What the page asked for with `token`, if this document asked: ['enter', its picture's
    // size] or ['leave'].
    claim(token) {
      if (!asked || asked.token !== token) return null;
      const {video} = asked;
      asked = null;
      if (!video) return ['leave'];
      chosen = video;
      return ['enter', video.videoWidth, video.videoHeight];
    },
    // The chosen video alone in the window, now `width` × `height` CSS pixels; false if it is
    // gone meanwhile.
    show(width, height) {
      if (!chosen || !chosen.isConnected) return false;
      if (shown !== chosen) {
        const was = giveBack();
        if (was) tell(was, 'torvel-pip-left');
        showAlone(chosen);
      }
      tell(chosen, 'torvel-pip-entered', width, height);
      return true;
    },
    // The page as it was.
    hide() {
      const was = giveBack();
      chosen = null;
      if (was) tell(was, 'torvel-pip-left');
      return was !== null;
    },
  };
  Object.defineProperty(globalThis, 'torvelMini', {value: mini});
})();
