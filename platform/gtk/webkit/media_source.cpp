#include "platform/gtk/webkit/media_source.h"

#include <webkit/webkit.h>

#include <string>

#include "platform/gtk/webkit/engine_faults.h"
#include "platform/gtk/webkit/page_scripts.h"

namespace torvel::platform::gtk {

namespace {

// The engine's source buffers (WebKitGTK 2.50 with Debian 12's GStreamer 1.22; not with
// GStreamer 1.26, engine_faults.h) depart from the web standard in two ways that stop adaptive
// players (measured with Shaka Player on HLS, whose MPEG-TS segments it repackages as MP4):
// - SourceBuffer.abort() restarts the buffer's demuxer (the engine keeps it configured only
//   with GStreamer 1.23.1 and later), which forgets the initialization segment: media
//   segments appended after it are dropped without an error. Players call abort() before they
//   set timestampOffset (Shaka Player on HLS: on the first segment, after
//   seeks and on rendition switches), and the stream ends with what was buffered before.
// - A later initialization segment whose one track has another track ID than the first one's
//   makes the buffer fail ("Media failed to decode"); a player may number each rendition's
//   track on its own (Shaka Player's repackaged MPEG-TS does).
// This script, in the page's own world, keeps each buffer's last MP4 initialization segment
// (its leading ftyp and moov boxes) and appends it again with the first append after an
// abort() (where `mendAbort`); and, for a buffer whose first initialization segment had one
// track, gives a later one-track initialization segment, and the media segments that follow it,
// that first track ID (where `mendTrackId`). It is a function of the two flags.
constexpr const char* mendScript = R"js((mendAbort, mendTrackId) => {
  const proto = window.SourceBuffer && SourceBuffer.prototype;
  if (!proto) return;
  const appendBuffer = proto.appendBuffer, abort = proto.abort, changeType = proto.changeType;
  const states = new WeakMap();
  const u32 = (b, at) => b[at] * 0x1000000 + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];
  const type = (b, at) => String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]);
  const leading = new Set(['ftyp', 'moov', 'free', 'skip', 'uuid', 'pssh']);
  const containers = new Set(['moov', 'trak', 'mvex', 'moof', 'traf']);
  // Where the track ID of the box at `at` is, for the boxes that name one.
  function trackIdAt(b, at) {
    switch (type(b, at)) {
      case 'tkhd': return at + (b[at + 8] === 1 ? 28 : 20);
      case 'trex': case 'tfhd': return at + 12;
      default: return -1;
    }
  }
  function each(b, from, to, visit) {
    for (let at = from; at + 8 <= to;) {
      const size = u32(b, at);
      if (size < 8 || at + size > to) return;
      visit(at);
      if (containers.has(type(b, at))) each(b, at + 8, at + size, visit);
      at += size;
    }
  }
  // The length of the initialization segment `b` starts with, or 0.
  function initLength(b) {
    let at = 0, end = 0;
    while (at + 8 <= b.length && leading.has(type(b, at))) {
      const size = u32(b, at);
      if (size < 8 || at + size > b.length) break;
      if (type(b, at) === 'moov') end = at + size;
      at += size;
    }
    return end;
  }
  function mend(buffer, bytes) {
    const state = states.get(buffer) || {init: null, firstId: null, from: null, aborted: false};
    states.set(buffer, state);
    const initEnd = initLength(bytes);
    if (initEnd) {
      const ids = [];
      each(bytes, 0, initEnd, (at) => { if (type(bytes, at) === 'tkhd') ids.push(u32(bytes, trackIdAt(bytes, at))); });
      if (!state.init) state.firstId = ids.length === 1 ? ids[0] : null;
      state.from = mendTrackId && ids.length === 1 && state.firstId !== null && ids[0] !== state.firstId ? ids[0] : null;
    }
    let out = bytes;
    if (state.from !== null) {
      each(bytes, 0, bytes.length, (at) => {
        const idAt = trackIdAt(bytes, at);
        if (idAt < 0 || u32(bytes, idAt) !== state.from) return;
        if (out === bytes) out = bytes.slice();
        const id = state.firstId;
        out[idAt] = id >>> 24; out[idAt + 1] = (id >>> 16) & 255; out[idAt + 2] = (id >>> 8) & 255; out[idAt + 3] = id & 255;
      });
    }
    if (initEnd) {
      state.init = out.slice(0, initEnd);
    } else if (mendAbort && state.aborted && state.init) {
      const joined = new Uint8Array(state.init.length + out.length);
      joined.set(state.init);
      joined.set(out, state.init.length);
      out = joined;
    }
    return out;
  }
  proto.appendBuffer = function (data) {
    const bytes = ArrayBuffer.isView(data) ?
        new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : new Uint8Array(data);
    const mended = mend(this, bytes);
    const result = appendBuffer.call(this, mended === bytes ? data : mended);
    states.get(this).aborted = false;
    return result;
  };
  proto.abort = function () {
    const result = abort.call(this);
    const state = states.get(this);
    if (state) state.aborted = true;
    return result;
  };
  if (changeType) {
    proto.changeType = function (mimeType) {
      const result = changeType.call(this, mimeType);
      states.delete(this);
      return result;
    };
  }
})js";

// A seek the engine starts before an element has shown its first frame, while the pipeline is
// still being built, may never end. Its flush can meet the engine pushing the first buffers
// into that pipeline, and the page's process then waits on itself for good (the page goes
// silent); or the element stays `seeking` with the target buffered, and the picture stays
// black. Players make such seeks to step over the gap before a stream's first frame (hls.js
// and Shaka Player on MPEG-TS, whose first timestamp is not 0) or to resume where the viewer
// stopped. This script, in the page's own world, does two things for every media element:
// - a seek a script asks for before the element's first frame, and sooner than 250 ms after
//   its metadata, is held until then: the last one asked for is made then, and meanwhile
//   `currentTime` reads as its target. Held so, Shaka Player on MPEG-TS started 20 of 20
//   times on Debian 12, where it had hung or stalled in 2 to 6 of 20 starts without it;
// - a seek before the first frame, from a script or the element's controls, that has not ended
//   after 2 s although its target is buffered is repeated, up to three times, waiting twice as
//   long each time: seeking to the same place again ends it.
// Seeks once a frame has been shown are the player's business and left alone: holding or
// repeating those would cut into what the player does next (a rendition switch, say).
constexpr const char* seekScript = R"js((() => {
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
})();)js";

// A <track> of a media element whose source is missing or empty should fail to load as soon as
// it is shown or hidden: readiness "failed to load", and an "error" event at the element. The
// engine (WebKitGTK before 2.54, WebKit bug 302828) leaves it loading for good instead, and the
// media element, which waits for its text tracks, never goes past HAVE_CURRENT_DATA: the first
// frame stands still, not paused and with no error. Players that make their text tracks from
// <track> elements without a source and fill them with cues themselves (a hidden track of
// segment metadata, subtitles they fetch) never start. This script, in the page's own world,
// gives such a track, once its mode is not "disabled", a source that fails at once (an empty
// data: address, which is no WebVTT file), so that the track ends where the web standard puts
// it and the element goes on. The page reads that address as the track's source. As an engine
// without the fault does, the track's load empties its cues: players add theirs later, as
// their text comes.
constexpr const char* trackScript = R"js((() => {
  const Track = window.HTMLTrackElement, Media = window.HTMLMediaElement;
  const TextTrackType = window.TextTrack;
  if (!Track || !Media || !TextTrackType) return;
  const failing = 'data:,';
  const trackOf = Object.getOwnPropertyDescriptor(Track.prototype, 'track');
  const mode = Object.getOwnPropertyDescriptor(TextTrackType.prototype, 'mode');
  if (!trackOf || !trackOf.get || !mode || !mode.get || !mode.set) return;
  const owners = new WeakMap();
  function mend(element) {
    if (!(element instanceof Track) || !(element.parentNode instanceof Media)) return;
    const src = element.getAttribute('src');
    if (src !== null && src.trim() !== '') return;
    if (mode.get.call(trackOf.get.call(element)) === 'disabled') return;
    element.setAttribute('src', failing);
  }
  // Which element a text track belongs to, learnt as a script asks the element for it.
  Object.defineProperty(Track.prototype, 'track', Object.assign({}, trackOf, {
    get() {
      const track = trackOf.get.call(this);
      if (track) owners.set(track, this);
      return track;
    },
  }));
  Object.defineProperty(TextTrackType.prototype, 'mode', Object.assign({}, mode, {
    set(value) {
      mode.set.call(this, value);
      const element = owners.get(this);
      if (element) mend(element);
    },
  }));
  // Tracks the engine shows by itself (`default`), or whose mode a script set another way:
  // looked at whenever their media element loads or waits.
  const look = (event) => {
    if (!(event.target instanceof Media)) return;
    for (const child of event.target.children) mend(child);
  };
  for (const type of ['loadstart', 'loadedmetadata', 'loadeddata', 'waiting']) {
    addEventListener(type, look, true);
  }
})();)js";

// The same fault comes from the engine itself: an append that replaces media the engine has
// already queued for playing makes it flush that stream to queue the new media instead, and
// before the first frame that flush can meet the pipeline still being built, as a seek's does
// (the hung page processes' main thread waits in a pad probe around the video stream's
// FLUSH_STOP, where the sink's pads are released only once its sound pad is blocked too, and
// the sound's media waits on that thread to be appended; or the element stays at its
// metadata). dash.js switches renditions so at every start, before the first frame: one
// segment at one rendition, abort(), the other's initialization segment and its segment for
// the same two seconds. On two CPUs that start hung or stood still 4 to 6 times in 20 on
// Debian 12. This script, in the page's own world, holds such an append (an MP4 media segment
// whose media starts within what its buffer already has) until the element's first frame,
// 2 s at most: meanwhile the buffer reads as updating, and abort() drops it, as it would end
// an append the engine was making.
constexpr const char* replacingScript = R"js((() => {
  const buffers = window.SourceBuffer && SourceBuffer.prototype;
  const sources = window.MediaSource && MediaSource.prototype;
  if (!buffers || !sources) return;
  const HAVE_CURRENT_DATA = 2;
  const releaseMs = 2000;
  const appendBuffer = buffers.appendBuffer, abort = buffers.abort, remove = buffers.remove;
  const addSourceBuffer = sources.addSourceBuffer;
  const createObjectURL = URL.createObjectURL;
  const sourceOf = new WeakMap();  // a buffer's media source
  const elementOf = new WeakMap();  // a media source's element
  const byAddress = new Map();  // object URL -> media source, until an element loads it
  const timescales = new WeakMap();  // a buffer's track IDs -> their timescales
  const held = new WeakMap();  // a buffer's held append: {data, timer, element, release}

  URL.createObjectURL = function (object) {
    const address = createObjectURL.apply(this, arguments);
    if (object instanceof MediaSource) byAddress.set(address, object);
    return address;
  };
  // Media events do not bubble; a listener on the window's capture phase still sees them.
  addEventListener('loadstart', (event) => {
    const element = event.target;
    if (!(element instanceof HTMLMediaElement)) return;
    const source = byAddress.get(element.currentSrc);
    if (!source) return;
    byAddress.delete(element.currentSrc);
    elementOf.set(source, element);
  }, true);
  sources.addSourceBuffer = function () {
    const buffer = addSourceBuffer.apply(this, arguments);
    sourceOf.set(buffer, this);
    return buffer;
  };

  const u32 = (b, at) => b[at] * 0x1000000 + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];
  const type = (b, at) => String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]);
  const containers = new Set(['moov', 'trak', 'mdia', 'moof', 'traf']);
  function each(b, from, to, visit) {
    for (let at = from; at + 8 <= to;) {
      const size = u32(b, at);
      if (size < 8 || at + size > to) return;
      visit(at);
      if (containers.has(type(b, at))) each(b, at + 8, at + size, visit);
      at += size;
    }
  }
  // Where an MP4 media segment's media starts, in seconds of its buffer's tracks, or null; an
  // initialization segment's timescales are kept for the media segments that follow it.
  function startOf(buffer, b) {
    let id = null, start = null, init = null;
    const scales = timescales.get(buffer);
    each(b, 0, b.length, (at) => {
      const full = b[at + 8] === 1;
      switch (type(b, at)) {
        case 'moov': init = new Map(); break;
        case 'tkhd': id = u32(b, at + (full ? 28 : 20)); break;
        case 'mdhd': if (init && id !== null) init.set(id, u32(b, at + (full ? 28 : 20))); break;
        case 'tfhd': id = u32(b, at + 12); break;
        case 'tfdt': {
          const scale = scales && scales.get(id);
          if (!scale) break;
          const base = full ? u32(b, at + 12) * 0x100000000 + u32(b, at + 16) : u32(b, at + 12);
          if (start === null || base / scale < start) start = base / scale;
          break;
        }
      }
    });
    if (init) timescales.set(buffer, init);
    return start;
  }
  function alreadyBuffered(buffer, at) {
    const ranges = buffer.buffered;
    for (let i = 0; i < ranges.length; i++) {
      if (ranges.start(i) - 0.05 <= at && at < ranges.end(i) - 0.05) return true;
    }
    return false;
  }
  function settle(buffer) {
    const hold = held.get(buffer);
    if (!hold) return null;
    held.delete(buffer);
    clearTimeout(hold.timer);
    hold.element.removeEventListener('loadeddata', hold.release);
    delete buffer.updating;
    return hold;
  }
  function hold(buffer, element, data) {
    const release = () => {
      const hold = settle(buffer);
      if (!hold) return;
      try {
        appendBuffer.call(buffer, hold.data);
      } catch (error) {
        // The page's call has long returned: the failure reaches it as the web standard's
        // append error does.
        buffer.dispatchEvent(new Event('error'));
        buffer.dispatchEvent(new Event('updateend'));
      }
    };
    held.set(buffer, {data, element, release, timer: setTimeout(release, releaseMs)});
    element.addEventListener('loadeddata', release);
    Object.defineProperty(buffer, 'updating', {configurable: true, get: () => true});
  }
  const busy = () => new DOMException('The source buffer is still updating', 'InvalidStateError');

  buffers.appendBuffer = function (data) {
    if (held.has(this)) throw busy();
    const bytes = ArrayBuffer.isView(data) ?
        new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : new Uint8Array(data);
    const start = startOf(this, bytes);
    const source = sourceOf.get(this);
    const element = source && elementOf.get(source);
    if (start !== null && element && element.readyState < HAVE_CURRENT_DATA && !this.updating &&
        alreadyBuffered(this, start + this.timestampOffset)) {
      hold(this, element, data);
      return;
    }
    return appendBuffer.call(this, data);
  };
  buffers.remove = function () {
    if (held.has(this)) throw busy();
    return remove.apply(this, arguments);
  };
  buffers.abort = function () {
    const dropped = settle(this);
    const result = abort.call(this);
    if (dropped) {
      // As for an append the engine was making: it ends with abort and updateend, each a task
      // of its own after this one.
      setTimeout(() => {
        this.dispatchEvent(new Event('abort'));
        this.dispatchEvent(new Event('updateend'));
      });
    }
    return result;
  };
})();)js";

// In the page's own world, where its players call the engine; in every frame of the service's,
// since players run in frames too.
PageScript forServicePlayers(std::string source) {
  return {std::move(source), ScriptWorld::page, ScriptFrames::all, ScriptSites::service};
}

}  // namespace

void mendPlayers(PageScripts& scripts) {
  const EngineFaults& faults = engineFaults();
  if (faults.abortForgetsInitSegment || faults.newTrackIdFails) {
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    scripts.add(forServicePlayers(std::string("(") + mendScript + ")(" +
                                  flag(faults.abortForgetsInitSegment) + ", " +
                                  flag(faults.newTrackIdFails) + ");"));
  }
  if (faults.earlySeekHangs) {
    scripts.add(forServicePlayers(seekScript));
    // After the source-buffer mends: it holds the page's append before they see it.
    scripts.add(forServicePlayers(replacingScript));
  }
  if (faults.emptyTrackNeverLoads) {
    scripts.add(forServicePlayers(trackScript));
  }
}

}  // namespace torvel::platform::gtk
