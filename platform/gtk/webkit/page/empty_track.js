// Workaround "empty-track" (engine_faults.cpp). A <track> of a media element whose source is
// missing or empty should fail to load as soon as it is shown or hidden: readiness "failed to
// load", and an "error" event at the element. The engine leaves it loading for good instead,
// and the media element, which waits for its text tracks, never goes past HAVE_CURRENT_DATA:
// the first frame stands still, not paused and with no error. Players that make their text
// tracks from <track> elements without a source and fill them with cues themselves (a hidden
// track of segment metadata, subtitles they fetch) never start. This script, in the page's own
// world, gives such a track, once its mode is not "disabled", a source that fails at once (an
// empty data: address, which is no WebVTT file), so that the track ends where the web standard
// puts it and the element goes on. The page reads that address as the track's source. As an
// engine without the fault does, the track's load empties its cues: players add theirs later,
// as their text comes.
(() => {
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
})();
