// SDL_Flip for the web's SDL 1.2, linked over its own (which does nothing).
//
// That SDL draws straight onto the page's canvas, so the browser shows a frame half done
// whenever the game waits inside it: in the one-second restart pause the player would
// see the cleared, black screen. Native SDL shows a frame only when it is flipped, and
// the game counts on that. So from the first flip on, the screen surface draws onto a
// canvas off the page, and each flip copies the finished frame onto the page's canvas.
mergeInto(LibraryManager.library, {
  SDL_Flip__deps: ['$SDL'],
  SDL_Flip: function (surf) {
    var screen = SDL.surfaces[surf];
    if (surf !== SDL.screen || !screen) return 0;
    if (!screen.pageContext) {
      // The first frame was drawn on the page itself: keep it as the back canvas's start.
      var back = document.createElement('canvas');
      back.width = screen.canvas.width;
      back.height = screen.canvas.height;
      var backContext = back.getContext('2d');
      backContext.drawImage(screen.canvas, 0, 0);
      screen.pageContext = screen.ctx;
      screen.canvas = back;
      screen.ctx = backContext;
    }
    screen.pageContext.drawImage(screen.canvas, 0, 0);
    // The page reads its gamepads here: the game takes its events right after the flip,
    // where it also takes the keys, so a pad is never a frame behind a key.
    if (Module['onFlip']) Module['onFlip']();
    return 0;
  },
});
