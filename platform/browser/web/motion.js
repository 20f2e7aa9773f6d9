// The phone's motion as the application's tilt: its permission asked for on the start tap (iOS),
// devicemotion to readings (tilt.js), and the tilt pad kept where none come.
import { readingFromMotion, reportsInvertedMotion, screenAngle } from './tilt.js';
import { say } from './status.js';

// `post(message)` sends to the worklet; `arrived()` is told of the first reading.
export function setupMotion(post, arrived) {
  const inverted = reportsInvertedMotion(navigator);
  let asked = false, motion = false;

  function onMotion(e) {
    const reading = readingFromMotion(e.accelerationIncludingGravity, inverted, screenAngle(window));
    if (!reading) return;
    if (!motion) {
      motion = true;
      arrived();
      say('motion', 'tilt: device motion');
    }
    post({ type: 'motion', ...reading });
  }

  function listen() {
    window.addEventListener('devicemotion', onMotion);
    setTimeout(() => {
      if (!motion) say('motion', 'tilt: no motion sensor here: the tilt pad tilts instead', true);
    }, 1500);
  }

  // On the tap itself, whatever the audio does.
  return async function startMotion() {
    if (asked) return;
    asked = true;
    let answer = 'granted';
    try {
      if (typeof DeviceMotionEvent === 'undefined') answer = 'absent';
      else if (typeof DeviceMotionEvent.requestPermission === 'function') answer = await DeviceMotionEvent.requestPermission();
    } catch (e) {
      say('motion', `tilt: motion was refused (${e.message}): the tilt pad tilts instead`, true);
      return;
    }
    if (answer === 'granted') listen();
    else if (answer === 'absent') say('motion', 'tilt: this browser has no motion sensor: the tilt pad tilts instead', true);
    else say('motion', 'tilt: motion was refused: the tilt pad tilts instead', true);
  };
}
