// What the phone shows and keeps around the sound: the lock screen's title and play/pause
// (Media Session), and the screen kept on while the instrument plays where the player chose
// it (the choice remembered on this device).
const KEEP_ON = 'tonkel.screen-on';

function remembered() {
  try { return localStorage.getItem(KEEP_ON) !== 'off'; } catch { return true; }
}
function remember(on) {
  try { localStorage.setItem(KEEP_ON, on ? 'on' : 'off'); } catch { /* no storage here: for this visit only */ }
}

// `toggle`: the screen-on checkbox; `play()`, `pause()`: what the lock screen's controls do.
export function setupSession(toggle, layout, { play, pause }) {
  let playing = false, lock = null;
  toggle.checked = remembered();

  // The browser lets go of the lock whenever the page is hidden: it is taken again when it shows.
  async function keepAwake() {
    if (!navigator.wakeLock || !playing || !toggle.checked || document.hidden || lock) return;
    try {
      lock = await navigator.wakeLock.request('screen');
      lock.addEventListener('release', () => { lock = null; });
      if (!playing || !toggle.checked) letGo();
    } catch { /* refused (low battery, a browser's policy): the screen may dim */ }
  }
  function letGo() {
    if (lock) lock.release().catch(() => {});
    lock = null;
  }
  toggle.addEventListener('change', () => {
    remember(toggle.checked);
    if (toggle.checked) keepAwake(); else letGo();
  });

  const media = navigator.mediaSession;
  if (media) {
    try {
      if (typeof MediaMetadata === 'function') {
        media.metadata = new MediaMetadata({ title: 'tonkel', artist: layout === 'two-button' ? 'two-button layout' : 'trigger layout' });
      }
      media.setActionHandler('play', play);
      media.setActionHandler('pause', pause);
      media.setActionHandler('stop', pause);
    } catch { /* an action this browser does not know */ }
  }
  const state = (s) => { if (media) media.playbackState = s; };
  state('none');

  return {
    playing() { playing = true; state('playing'); keepAwake(); },
    paused() { playing = false; state('paused'); letGo(); },
    shown: keepAwake,
  };
}
