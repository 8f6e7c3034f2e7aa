// Moves the page's player to a chapter marker (milliseconds).
function plvSeek(ms) {
  var player = document.getElementById('player');
  var seconds = ms / 1000;
  try {
    if (player && typeof player.seek === 'function') {
      player.seek(seconds);
    } else if (player && player.controls && 'currentPosition' in player.controls) {
      player.controls.currentPosition = seconds;
    } else if (player && typeof player.SetPosition === 'function') {
      player.SetPosition(ms);
    }
  } catch (e) {
    // No player answers: the page stays as it is.
  }
  return false;
}
