// Workaround "pause-inhibition" (engine_faults.cpp). The engine asks the desktop to stay awake
// when a video with sound starts, and asks it to let go only when a media element looks again at
// whether it still needs that, which a pause does not make it do. A change of the element's
// loop attribute does; flipped twice, the attribute ends as it was.
if (globalThis.torvelMedia) torvelMedia((media) => { media.loop = !media.loop; media.loop = !media.loop; });
