// The page around the game: loads it when the browser can run it, says when it ends.
"use strict";
(function () {
  const canvas = document.getElementById("canvas");
  const status = document.getElementById("status");
  let ended = false;

  // The game reads the keyboard through the document; these keys would scroll the page.
  const scrolling = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", " ", "Spacebar"]);
  window.addEventListener("keydown", (e) => {
    if (scrolling.has(e.key)) e.preventDefault();
    // Once the game is over its SDL still listens and would swallow every key, reload too.
    if (ended) e.stopPropagation();
  }, true);
  for (const type of ["keyup", "keypress"]) {
    window.addEventListener(type, (e) => { if (ended) e.stopPropagation(); }, true);
  }

  // SDL cancels mouse presses on the canvas, which would keep a click from focusing it.
  // Taking the focus must not scroll the page either.
  canvas.addEventListener("mousedown", () => canvas.focus({ preventScroll: true }));
  canvas.focus({ preventScroll: true });

  if (typeof WebAssembly !== "object" || typeof WebAssembly.instantiate !== "function") {
    status.textContent = "This game needs WebAssembly, which this browser does not offer.";
    return;
  }

  status.textContent = "Loading\u2026";
  window.Module = {
    canvas: canvas,
    onRuntimeInitialized: () => { status.textContent = ""; },
    onExit: (code) => {
      ended = true;
      status.textContent = code === 0
        ? "The game has ended. Reload the page to play again."
        : "The game has ended (status " + code + "). Reload the page to play again.";
    },
    onAbort: () => {
      ended = true;
      status.textContent = "The game stopped on an error. Reload the page to start it again.";
    },
  };
  const script = document.createElement("script");
  script.src = "index.js";
  script.onerror = () => {
    status.textContent = "The game could not be loaded. Reload the page to try again.";
  };
  document.body.appendChild(script);
})();
