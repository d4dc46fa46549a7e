// Workarounds "abort-init" and "track-id" (engine_faults.cpp). The engine's source buffers
// depart from the web standard in two ways that stop adaptive players (measured with Shaka
// Player on HLS, whose MPEG-TS segments it repackages as MP4):
// - SourceBuffer.abort() restarts the buffer's demuxer, which forgets the initialization
//   segment: media segments appended after it are dropped without an error. Players call
//   abort() before they set timestampOffset (Shaka Player on HLS: on the first segment, after
//   seeks and on rendition switches), and the stream ends with what was buffered before.
// - A later initialization segment whose one track has another track ID than the first one's
//   makes the buffer fail ("Media failed to decode"); a player may number each rendition's
//   track on its own (Shaka Player's repackaged MPEG-TS does).
// This script, in the page's own world, keeps each buffer's last MP4 initialization segment
// (its leading ftyp and moov boxes) and appends it again with the first append after an
// abort() (where `mendAbort`); and, for a buffer whose first initialization segment had one
// track, gives a later one-track initialization segment, and the media segments that follow it,
// that first track ID (where `mendTrackId`).
//
// Workaround "early-seek" too, where `holdReplacing`: an append that replaces media the engine
// has already queued for playing makes it flush that stream to queue the new media instead,
// and before the first frame that flush can meet the pipeline still being built, as a seek's
// does (docs/media.md): the hung page processes' main thread waits in a pad probe around the
// video stream's FLUSH_STOP, where the sink lets its pads go only once its sound pad is blocked
// too, and the sound's media waits on that thread to be appended; or the element stays at its
// metadata. dash.js switches renditions so at every start, before the first frame: one segment
// at one rendition, abort(), the other's initialization segment and its segment for the same
// two seconds; on two CPUs that start hung or stood still 4 to 6 times in 20 on Debian 12. Such
// an append (an MP4 media segment whose media starts within what its buffer already has) is
// held until the element's first frame, 2 s at most: meanwhile the buffer reads as updating,
// and abort() drops it, as it would end an append the engine was making.
//
// It is a function of the three flags, which the program calls with whether each fault is
// there.
(mendAbort, mendTrackId, holdReplacing) => {
  const proto = window.SourceBuffer && SourceBuffer.prototype;
  if (!proto) return;
  const appendBuffer = proto.appendBuffer, abort = proto.abort, changeType = proto.changeType;
  const states = new WeakMap();
  const u32 = (b, at) => b[at] * 0x1000000 + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];
  const type = (b, at) => String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]);
  const leading = new Set(['ftyp', 'moov', 'free', 'skip', 'uuid', 'pssh']);
  const containers = new Set(['moov', 'trak', 'mdia', 'mvex', 'moof', 'traf']);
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
  const bytesOf = (data) => ArrayBuffer.isView(data) ?
      new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : new Uint8Array(data);
  function mendedAppend(data) {
    const bytes = bytesOf(data);
    const mended = mend(this, bytes);
    const result = appendBuffer.call(this, mended === bytes ? data : mended);
    states.get(this).aborted = false;
    return result;
  }
  const hold = holdReplacing ? holder() : null;
  proto.appendBuffer = hold ? function (data) {
    if (hold.has(this)) throw hold.busy();
    if (hold.replaces(this, bytesOf(data))) {
      hold.add(this, data, (held) => mendedAppend.call(this, held));
      return;
    }
    return mendedAppend.call(this, data);
  } : mendedAppend;
  proto.abort = function () {
    const dropped = hold && hold.drop(this);
    const result = abort.call(this);
    const state = states.get(this);
    if (state) state.aborted = true;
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
  if (changeType) {
    proto.changeType = function (mimeType) {
      if (hold && hold.has(this)) throw hold.busy();
      const result = changeType.call(this, mimeType);
      states.delete(this);
      return result;
    };
  }
  if (hold) {
    const remove = proto.remove;
    proto.remove = function () {
      if (hold.has(this)) throw hold.busy();
      return remove.apply(this, arguments);
    };
  }

  // Which appends replace queued media before the first frame, and holding them.
  function holder() {
    const HAVE_CURRENT_DATA = 2;
    const releaseMs = 2000;
    const sources = MediaSource.prototype;
    const addSourceBuffer = sources.addSourceBuffer;
    const createObjectURL = URL.createObjectURL;
    const sourceOf = new WeakMap();  // a buffer's media source
    const elementOf = new WeakMap();  // a media source's element
    const byAddress = new Map();  // object URL -> media source, until an element loads it
    const timescales = new WeakMap();  // a buffer's track IDs -> their timescales
    const held = new WeakMap();  // a buffer's held append
    URL.createObjectURL = function (object) {
      const address = createObjectURL.apply(this, arguments);
      if (object instanceof MediaSource) byAddress.set(address, object);
      return address;
    };
    // Media events do not bubble; a listener in the window's capture phase still sees them.
    addEventListener('loadstart', (event) => {
      const element = event.target;
      if (!(element instanceof HTMLMediaElement) || !byAddress.has(element.currentSrc)) return;
      elementOf.set(byAddress.get(element.currentSrc), element);
      byAddress.delete(element.currentSrc);
    }, true);
    sources.addSourceBuffer = function () {
      const buffer = addSourceBuffer.apply(this, arguments);
      sourceOf.set(buffer, this);
      return buffer;
    };
    // Where an MP4 media segment's media starts, in seconds, or null; an initialization
    // segment's timescales are kept for the media segments that follow it.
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
    function settle(buffer) {
      const entry = held.get(buffer);
      if (!entry) return null;
      held.delete(buffer);
      clearTimeout(entry.timer);
      entry.element.removeEventListener('loadeddata', entry.release);
      delete buffer.updating;
      return entry;
    }
    return {
      has: (buffer) => held.has(buffer),
      busy: () => new DOMException('The source buffer is still updating', 'InvalidStateError'),
      replaces(buffer, bytes) {
        const start = startOf(buffer, bytes);
        const source = sourceOf.get(buffer);
        const element = source && elementOf.get(source);
        if (start === null || !element || element.readyState >= HAVE_CURRENT_DATA ||
            buffer.updating) {
          return false;
        }
        const at = start + buffer.timestampOffset, ranges = buffer.buffered;
        for (let i = 0; i < ranges.length; i++) {
          if (ranges.start(i) - 0.05 <= at && at < ranges.end(i) - 0.05) return true;
        }
        return false;
      },
      add(buffer, data, append) {
        const element = elementOf.get(sourceOf.get(buffer));
        const release = () => {
          if (!settle(buffer)) return;
          try {
            append(data);
          } catch (error) {
            // The page's call has long returned: the failure reaches it as an append's does.
            buffer.dispatchEvent(new Event('error'));
            buffer.dispatchEvent(new Event('updateend'));
          }
        };
        held.set(buffer, {element, release, timer: setTimeout(release, releaseMs)});
        element.addEventListener('loadeddata', release);
        Object.defineProperty(buffer, 'updating', {configurable: true, get: () => true});
      },
      drop: (buffer) => settle(buffer) !== null,
    };
  }
}
