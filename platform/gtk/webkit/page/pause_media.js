// A hidden window's page must not keep playing (playback.cpp): every media element within reach
// (media_reach.js) is paused.
if (globalThis.torvelMedia) torvelMedia((media) => media.pause());
