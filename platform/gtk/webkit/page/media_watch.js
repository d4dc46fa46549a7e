// Tells the program (torvelMedia) when the engine could not play a video, which may be for want
// of a decoder; not when the video's file could not be fetched, which the engine reports the
// same way (a missing file is "not supported" too). Fetching the same address tells: a fetch
// that fails, or a file of the page's own site that answers with an error status, is the
// network's doing. Another site's answer is opaque to the page, so an error status there goes
// unseen. The fetch is dropped once its answer's head is in.
document.addEventListener('error', async (e) => {
  const media = e.target;
  if (!(media instanceof HTMLMediaElement) || !media.error) return;
  if (media.error.code !== MediaError.MEDIA_ERR_DECODE &&
      media.error.code !== MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED) return;
  const message = String(media.error.message || '');
  const source = media.currentSrc;
  if (media.error.code === MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED && /^https?:/.test(source)) {
    const stop = new AbortController();
    try {
      const sameSite = new URL(source).origin === location.origin;
      const answer = await fetch(source, {mode: sameSite ? 'same-origin' : 'no-cors',
                                          credentials: 'include', cache: 'no-store',
                                          signal: stop.signal});
      stop.abort();
      if (sameSite && !answer.ok) return;
    } catch (error) {
      return;
    }
  }
  window.webkit.messageHandlers.torvelMedia.postMessage(message);
}, true);
