### Sign-in gate: the e-mail and code steps and the three greeting cards beside them.
### $email: the address the code was sent to.

gate-email = Enter email to receive sign-in code
gate-code = Code
gate-sent = Vesmor sent a code to { $email }.
gate-sent-new = Vesmor sent a new code.
gate-other-email = Use another email
gate-new-code = Send a new code
gate-bad-email = That email doesn't look right.
gate-failed = Vesmor couldn't sign you in just now. Try again in a minute.
gate-look-title = Look how you'd like
gate-look-line = Fairer skin, a smaller face, bigger eyes. Just say what you want.
gate-voice-title = Sound how you'd like
gate-voice-line = Deeper, softer or more feminine, live as you talk.
gate-eyes-title = Keep eye contact
gate-eyes-line = Read your notes and you still look into the camera.
gate-softer = Softer
