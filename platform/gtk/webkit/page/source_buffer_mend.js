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
// that first track ID (where `mendTrackId`). It is a function of the two flags, which the
// program calls with whether each fault is there.
(mendAbort, mendTrackId) => {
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
}
