// The web's Picture-in-Picture for the service's own players, in the page's world of its top
// frame, on the program's mini player (mini_player.js, mini_player.cpp): the engine's GTK port
// has none. Requests go to the program's world as events it takes before the page sees them,
// and its answers come back the same way; nothing of either reaches the page's listeners.
(() => {
  const video = window.HTMLVideoElement && HTMLVideoElement.prototype;
  if (!video || 'requestPictureInPicture' in video) return;
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Ask = MouseEvent;
  const ask = (target, detail) => !apply(dispatch, target, [
      new Ask('torvel-pip', {bubbles: true, composed: true, cancelable: true, detail})]);
  const refuse = (name, message) => Promise.reject(new DOMException(message, name));

  const sizes = new WeakMap();
  const handlers = new WeakMap();
  // An `on<type>` attribute of `proto`, as the web's event handler attributes are.
  const handlerAttribute = (proto, type) => {
    Object.defineProperty(proto, 'on' + type, {
      configurable: true, enumerable: true,
      get() { const own = handlers.get(this); return (own && own[type]) || null; },
      set(f) {
        let own = handlers.get(this);
        if (!own) handlers.set(this, own = {});
        if (own[type]) this.removeEventListener(type, own[type].listener);
        own[type] = typeof f === 'function' ? f : null;
        if (own[type]) {
          own[type].listener = (e) => apply(f, this, [e]);
          this.addEventListener(type, own[type].listener);
        }
      },
    });
  };
  class PictureInPictureWindow extends EventTarget {
    get width() { return sizes.get(this)[0]; }
    get height() { return sizes.get(this)[1]; }
  }
  handlerAttribute(PictureInPictureWindow.prototype, 'resize');
  Object.defineProperty(globalThis, 'PictureInPictureWindow',
                        {value: PictureInPictureWindow, configurable: true, writable: true});

  let element = null;
  let pipWindow = null;
  let entering = null;
  let leaving = [];

  const fire = (target, type) => {
    const event = new Event(type, {bubbles: true});
    Object.defineProperty(event, 'pictureInPictureWindow', {value: pipWindow});
    apply(dispatch, target, [event]);
  };
  const left = () => {
    if (!element) return;
    const was = element;
    sizes.set(pipWindow, [0, 0]);
    element = null;
    fire(was, 'leavepictureinpicture');
    for (const resolve of leaving.splice(0)) resolve();
  };
  addEventListener('torvel-pip-entered', (e) => {
    e.stopImmediatePropagation();
    const target = e.composedPath()[0];
    if (element && element !== target) left();
    if (element !== target) {
      element = target;
      pipWindow = new PictureInPictureWindow();
      sizes.set(pipWindow, [e.screenX, e.screenY]);
      fire(target, 'enterpictureinpicture');
    }
    if (entering && entering.video === target) {
      entering.resolve(pipWindow);
      entering = null;
    }
  }, true);
  addEventListener('torvel-pip-left', (e) => {
    e.stopImmediatePropagation();
    left();
  }, true);
  addEventListener('resize', () => {
    if (!element) return;
    const [width, height] = sizes.get(pipWindow);
    if (width === innerWidth && height === innerHeight) return;
    sizes.set(pipWindow, [innerWidth, innerHeight]);
    apply(dispatch, pipWindow, [new Event('resize')]);
  });

  const define = (proto, name, descriptor) => Object.defineProperty(
      proto, name, Object.assign({configurable: true, enumerable: true}, descriptor));
  define(video, 'requestPictureInPicture', {writable: true, value: function () {
    if (!(this instanceof HTMLVideoElement)) {
      return Promise.reject(new TypeError('Illegal invocation'));
    }
    if (this.disablePictureInPicture) {
      return refuse('InvalidStateError', 'disablePictureInPicture is set on the video');
    }
    if (this.readyState === HTMLMediaElement.HAVE_NOTHING) {
      return refuse('InvalidStateError', 'The video has no data yet');
    }
    if (this.videoWidth === 0 || this.videoHeight === 0) {
      return refuse('InvalidStateError', 'The element has no video');
    }
    if (element === this) return Promise.resolve(pipWindow);
    if (navigator.userActivation && !navigator.userActivation.isActive) {
      return refuse('NotAllowedError', 'Picture-in-Picture needs a click or a key press');
    }
    if (!ask(this, 1)) {
      return refuse('NotAllowedError', 'Picture-in-Picture needs a click or a key press');
    }
    if (entering) entering.reject(new DOMException('Another video was asked for', 'AbortError'));
    return new Promise((resolve, reject) => { entering = {video: this, resolve, reject}; });
  }});
  define(video, 'disablePictureInPicture', {
    get() { return this.hasAttribute('disablepictureinpicture'); },
    set(on) { this.toggleAttribute('disablepictureinpicture', Boolean(on)); },
  });
  handlerAttribute(video, 'enterpictureinpicture');
  handlerAttribute(video, 'leavepictureinpicture');
  define(Document.prototype, 'pictureInPictureEnabled', {get() { return true; }});
  define(Document.prototype, 'exitPictureInPicture', {writable: true, value: function () {
    if (!element) {
      return refuse('InvalidStateError', 'No element is in Picture-in-Picture');
    }
    if (!ask(window, 2)) return refuse('InvalidStateError', 'Picture-in-Picture is ending');
    return new Promise((resolve) => leaving.push(resolve));
  }});
  // As the web's is: retargeted into the tree it is asked of.
  const inTreeOf = (root) => {
    let node = element;
    while (node && node.getRootNode() !== root) {
      const outer = node.getRootNode();
      node = outer instanceof ShadowRoot ? outer.host : null;
    }
    return node;
  };
  for (const proto of [Document.prototype, ShadowRoot.prototype]) {
    define(proto, 'pictureInPictureElement', {get() { return inTreeOf(this); }});
  }
  // Said as this starts, and again when the program's world starts after it.
  addEventListener('torvel-pip-here', (e) => {
    e.stopImmediatePropagation();
    ask(window, 0);
  }, true);
  ask(window, 0);
})();
