// The program's world cannot see a media element outside the document: nothing of one reaches
// it, nor any event of one. So the service's pages hand each media element over as they play
// it, in the page's own world, before any of the page's scripts has run: as the related target
// of an event the program's world takes first and stops there (media_reach.js), so that the
// page sees nothing of it.
(() => {
  const media = window.HTMLMediaElement && HTMLMediaElement.prototype;
  if (!media) return;
  const play = media.play, apply = Reflect.apply, dispatch = EventTarget.prototype.dispatchEvent;
  const HandOver = MouseEvent;
  media.play = ({play() {
    try {
      apply(dispatch, window, [new HandOver('torvel-media', {relatedTarget: this})]);
    } catch (e) {}
    return apply(play, this, arguments);
  }}).play;
})();
