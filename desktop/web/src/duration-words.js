// A number of seconds in words ("under a minute", "about 5 min", "about 1 h 30 min") and the time
// left ("about 5 min left"). No DOM here: the caller passes the page's lookup `t`.

// The message id and its arguments for `s` seconds.
export function durationMessage(s) {
  if (!(s >= 60)) return ['making-under-minute', {}];
  const m = Math.round(s / 60);
  if (m < 60) return ['making-about-min', { m }];
  const minutes = Math.round(s / 300) * 5;
  const h = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? ['making-about-h', { h }] : ['making-about-h-min', { h, m: rest }];
}

export function durationWords(s, t) {
  const [id, args] = durationMessage(s);
  return t(id, args);
}

// "… left" for the seconds until a deadline, never below 0.
export function timeLeftWords(s, t) {
  return t('making-left', { about: durationWords(Math.max(0, s), t) });
}
