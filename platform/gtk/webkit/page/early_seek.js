// Workaround "early-seek" (engine_faults.cpp). A seek the engine starts before an element has
// shown its first frame, while the pipeline is still being built, may never end. Its flush can
// meet the engine pushing the first buffers into that pipeline, and the page's process then
// waits on itself for good (the page goes silent); or the element stays `seeking` with the
// target buffered, and the picture stays black. Players make such seeks to step over the gap
// before a stream's first frame (hls.js and Shaka Player on MPEG-TS, whose first timestamp is
// not 0) or to resume where the viewer stopped. This script, in the page's own world, does two
// things for every media element:
// - a seek a script asks for before the element's first frame, and sooner than 250 ms after
//   its metadata, is held until then: the last one asked for is made then, and meanwhile
//   `currentTime` reads as its target. Held so, Shaka Player on MPEG-TS started 20 of 20
//   times on Debian 12, where it had hung or stalled in 2 to 6 of 20 starts without it;
// - a seek before the first frame, from a script or the element's controls, that has not ended
//   after 2 s although its target is buffered is repeated, up to three times, waiting twice as
//   long each time: seeking to the same place again ends it.
// Seeks once a frame has been shown are the player's business and left alone: holding or
// repeating those would cut into what the player does next (a rendition switch, say).
(() => {
  const media = window.HTMLMediaElement && HTMLMediaElement.prototype;
  const time = media && Object.getOwnPropertyDescriptor(media, 'currentTime');
  if (!time || !time.set || !time.get) return;
  const holdMs = 250;
  const watched = new WeakMap();
  function buffered(element, at) {
    const ranges = element.buffered;
    for (let i = 0; i < ranges.length; i++) {
      if (ranges.start(i) - 0.05 <= at && at < ranges.end(i)) return true;
    }
    return false;
  }
  // `atMetadata`: seen first as its metadata comes, when it has shown nothing yet, whatever its
  // readyState already says.
  function watch(element, atMetadata) {
    if (!(element instanceof HTMLMediaElement)) return null;
    let state = watched.get(element);
    if (state) return state;
    // Seen first in the middle of a seek, an element that has shown frames may be back to
    // HAVE_METADATA; what it has played tells.
    const played = element.played;
    let shown = !atMetadata && (element.readyState >= element.HAVE_CURRENT_DATA ||
        (played.length > 0 && played.end(played.length - 1) > played.start(0)));
    let timer = 0, repeats = 0, holdTimer = 0;
    // When the metadata came; seen first with its metadata already there, from now on.
    let metadataAt = element.readyState >= element.HAVE_METADATA ? performance.now() : null;
    state = {held: null};
    const release = () => {
      clearTimeout(holdTimer);
      holdTimer = 0;
      if (state.held === null) return;
      const target = state.held;
      state.held = null;
      time.set.call(element, target);
    };
    const holdUntilDue = () => {
      if (state.held === null || metadataAt === null || holdTimer) return;
      holdTimer = setTimeout(release, Math.max(0, metadataAt + holdMs - performance.now()));
    };
    // Whether the seek to `target` is held rather than made now.
    state.hold = (target) => {
      if (shown || (metadataAt !== null && performance.now() - metadataAt >= holdMs)) {
        release();
        return false;
      }
      state.held = target;
      holdUntilDue();
      return true;
    };
    const check = () => {
      timer = 0;
      if (!element.seeking || shown || repeats >= 3) return;
      const target = time.get.call(element);
      if (buffered(element, target)) {
        repeats++;
        time.set.call(element, target);
      }
      timer = setTimeout(check, 2000 << repeats);
    };
    element.addEventListener('loadedmetadata', () => {
      metadataAt = performance.now();
      holdUntilDue();
    });
    element.addEventListener('seeking', () => {
      if (!timer) timer = setTimeout(check, 2000 << repeats);
    });
    element.addEventListener('loadeddata', () => { shown = true; });
    element.addEventListener('emptied', () => {
      shown = false;
      metadataAt = null;
      state.held = null;
      clearTimeout(holdTimer);
      holdTimer = 0;
    });
    element.addEventListener('seeked', () => {
      clearTimeout(timer);
      timer = 0;
      repeats = 0;
    });
    watched.set(element, state);
    return state;
  }
  Object.defineProperty(media, 'currentTime', Object.assign({}, time, {
    get() {
      const state = watched.get(this);
      return state && state.held !== null ? state.held : time.get.call(this);
    },
    set(value) {
      const state = watch(this);
      // What the engine would refuse (not a number) it refuses now, as it would.
      const target = Number(value);
      if (!state || !Number.isFinite(target) || !state.hold(target)) time.set.call(this, value);
    },
  }));
  // Every element of the document is watched from its metadata on, so that a seek right after
  // it is held for as long as it needs; those out of the document from their first seek.
  addEventListener('loadedmetadata', (event) => watch(event.target, true), true);
  addEventListener('seeking', (event) => watch(event.target), true);
})();
