### Guided recording: the run's lines, coaching, holds and errors, and every shot's instruction and
### cues (shot-<name>-instruction, shot-<name>-cue-<k>); the backend speaks the cues.
### $minutes: length of the recording in minutes. $dir: the folder where recordings were kept.
### $why: why the recording stopped. $what: cells still short, named by clips-cell-* and joined as a list.

onboard-say-good = Good.
onboard-thanks = That's it. Thank you.
onboard-saved-local = Saved on this computer, in { $dir }. Nothing was sent.
onboard-coach-lost = I can't see your face. Come back into the frame.
onboard-say-lost = I lost your face
onboard-say-further = A little further
onboard-say-too-far = Not so far
onboard-say-other-way = Other way
onboard-say-hold = Hold it there
onboard-held-camera = The camera stopped. That shot starts over when you go on.
onboard-held-chin = Your chin's out of the picture. Move so your whole face shows, then go on.
onboard-err-running = A recording is already running.
onboard-err-saving-off = Saving clips is off. Turn it on in Settings to record.
onboard-err-mic-off = This computer doesn't let Vesmor use the microphone, so nothing is saved. Allow it in the system's privacy settings to record.
onboard-err-nothing = There's nothing to record for that.
onboard-fill-done = That's enough of you here for a filter.
onboard-fill-short = That's all for now. It still needs you { $what } here, so record again any time to finish.
onboard-say-eyes-still = Keep your head still and move only your eyes
onboard-eyes-later = Let's try this another time.
onboard-err-redo = Your new look is being made already.
onboard-err-stopped = The recording stopped: { $why }. What was recorded is kept.
onboard-err-stopped-rest = The recording stopped: { $why }. What was recorded is kept. Record the rest when you can.
onboard-err-start = The recording couldn't start: { $why }.
onboard-err-check = Vesmor couldn't check just now.
onboard-fill-hands = Add a minute with your hands
onboard-label = Guided recording
onboard-waiting-face = Waiting to see your face…
onboard-coach-chin = Move so your chin is in the picture.
onboard-resume =
    { $minutes ->
        [one] Let's pick up where you left off. About a minute to go.
       *[other] Let's pick up where you left off. About { $minutes } minutes to go.
    }
onboard-intro-gaps = Let's record the few things Vesmor hasn't seen of you yet, following a voice.
onboard-intro =
    { $minutes ->
        [one] Let's record about a minute of you, following a voice.
       *[other] Let's record about { $minutes } minutes of you, following a voice.
    }
onboard-volume = Turn your sound on to hear what to do.
onboard-start = Start
onboard-proceed = Continue
onboard-not-now = Not now
onboard-stop = Stop
onboard-go-on = Go on
onboard-once-more = Once more.
onboard-again-face = Keep your face in the frame.
onboard-again-frontal = Look at the screen more of the time.
onboard-again-yaw = Turn your head a little further.
onboard-again-turn = Move your head a little more.
onboard-again-down = Look down a little further.
onboard-again-lean = Lean in and back a little more.
onboard-again-way = Turn the way I say.
onboard-again-far = Not quite so far.
onboard-coach-closer = Come a little closer to the camera.
onboard-say-closer = Come closer
onboard-coach-back = Sit back a little from the camera.
onboard-say-back = Sit back a little
onboard-say-screen = Look at the screen
onboard-coach-light = Turn a little more, so the light is behind you.
onboard-held-noface = Vesmor couldn't see your face in that shot. It starts over when you go on.
onboard-held-paused = Paused. That shot starts over when you go on.
onboard-next-face = Next, Vesmor makes your new look.
onboard-next-look = Next, make your first look.
onboard-fill-intro =
    { $minutes ->
        [one] About a minute fills in what Vesmor hasn't seen of you here.
       *[other] About { $minutes } minutes fill in what Vesmor hasn't seen of you here.
    }
onboard-fill-wait = One moment, your last clips are still sending…
onboard-fill-finish = Finish
onboard-again-eyes-open = Keep your eyes wide open.
onboard-again-eyes-camera = Keep your eyes on the camera.
onboard-again-eyes-turn-camera = Keep your eyes on the camera while your head turns.
onboard-again-eyes-dot = Follow the dot with your eyes.
onboard-again-eyes-still = Keep your head still while your eyes follow the dot.
onboard-again-eyes-way = Turn your head the way I say.
onboard-again-eyes-more = Turn your head a little more.
onboard-again-eyes-far = Not quite so far.
onboard-say-eyes-face = Face the camera
onboard-eyes-intro = Let's get your eyes ready for eye contact. Follow the voice for about a minute.
onboard-eyes-volume = Turn your sound on to hear where to look.
onboard-eyes-next = Vesmor is getting your eyes ready.
shot-still-instruction = Sit still and look at the camera.
shot-still-cue-0 = Hold still and look at the camera
shot-neutral_talk-instruction = Talk like you're in a meeting: your week, a project, anything.
shot-neutral_talk-cue-0 = Start talking
shot-neutral_talk-cue-1 = Glance at another window while you talk
shot-neutral_talk-cue-2 = Back to the screen
shot-neutral_talk-cue-3 = Keep going
shot-expressions-instruction = Make some faces. Exaggerate a little.
shot-expressions-cue-0 = Raise your eyebrows high
shot-expressions-cue-1 = Frown
shot-expressions-cue-2 = Squint
shot-expressions-cue-3 = Big laugh
shot-expressions-cue-4 = Big smile with teeth
shot-expressions-cue-5 = Look surprised
shot-expressions-cue-6 = Talk normally
shot-head_turns_slow-instruction = Slow head turns. Follow the voice.
shot-head_turns_slow-cue-0 = Slowly turn left
shot-head_turns_slow-cue-1 = Center
shot-head_turns_slow-cue-2 = Slowly turn right
shot-head_turns_slow-cue-3 = Center
shot-head_turns_slow-cue-4 = Look up
shot-head_turns_slow-cue-5 = Center
shot-head_turns_slow-cue-6 = Look down at your desk
shot-head_turns_slow-cue-7 = Center
shot-head_turns_slow-cue-8 = Tilt toward your left shoulder
shot-head_turns_slow-cue-9 = Now the right
shot-head_fast-instruction = Quick glances, like something caught your eye.
shot-head_fast-cue-0 = Quick look left
shot-head_fast-cue-1 = Right
shot-head_fast-cue-2 = Down at your phone
shot-head_fast-cue-3 = Back up
shot-head_fast-cue-4 = Over your shoulder
shot-head_fast-cue-5 = Back
shot-head_fast-cue-6 = Shake your head no
shot-head_fast-cue-7 = Nod yes
shot-hands_head-instruction = Touch your face the way you do on a long call.
shot-hands_head-cue-0 = Rest your forehead on your hand
shot-hands_head-cue-1 = Touch your temple, like you're thinking
shot-hands_head-cue-2 = Rub your eyes
shot-hands_head-cue-3 = Touch your nose
shot-hands_head-cue-4 = Rest your cheek on your hand
shot-hands_head-cue-5 = Keep it there and turn a little to the left
shot-hands_head-cue-6 = Now a little to the right
shot-hands_head-cue-7 = Hand down, look back at the screen
shot-look_down-instruction = Look down, like you're reading or typing.
shot-look_down-cue-0 = Look down at your lap
shot-look_down-cue-1 = Look down at your keyboard and type
shot-look_down-cue-2 = Look back up
shot-distance-instruction = Move around in the frame.
shot-distance-cue-0 = Lean in close to the camera
shot-distance-cue-1 = Lean way back
shot-distance-cue-2 = Shift to the left
shot-distance-cue-3 = Shift to the right
shot-distance-cue-4 = Sit up straight and talk
shot-objects-instruction = Grab a mug or your phone.
shot-objects-cue-0 = Take a drink
shot-objects-cue-1 = Hold your phone up near your face
shot-objects-cue-2 = Put it down and rest your cheek on your hand
shot-free_talk-instruction = Tell a story and use your hands.
shot-free_talk-cue-0 = Go
shot-free_talk-cue-1 = Keep going, use your hands
shot-light_backlit-instruction = Last one. Turn so a window or a lamp is behind you.
shot-light_backlit-cue-0 = Talk normally
shot-light_backlit-cue-1 = Turn left, then right
shot-light_backlit-cue-2 = Keep talking
shot-fill_front-instruction = Look at the screen like you're on a call.
shot-fill_front-cue-0 = Lean in a little
shot-fill_front-cue-1 = Sit back
shot-fill_turns-instruction = Turn your head where I say.
shot-fill_turns-cue-0 = Turn your head left
shot-fill_turns-cue-1 = Back to the screen
shot-fill_turns-cue-2 = Look up a little
shot-fill_turns-cue-3 = Back to the screen
shot-fill_turns-cue-4 = Turn your head right
shot-fill_turns-cue-5 = Back to the screen
shot-fill_turns-cue-6 = Look down at your keyboard
shot-fill_turns-cue-7 = Back to the screen
shot-fill_eyes-instruction = Please look straight into the camera.
shot-fill_eyes-cue-0 = Please look straight into the camera
shot-fill_eyes-cue-1 = Keep looking straight into the camera and turn your head toward your left shoulder
shot-fill_eyes-cue-2 = Now turn your head back to the middle
shot-fill_eyes-cue-3 = Keep looking straight into the camera and turn your head toward your right shoulder
shot-fill_eyes-cue-4 = Now turn your head back to the middle
shot-fill_eyes-cue-5 = Keep looking straight into the camera and tilt your chin up
shot-fill_eyes-cue-6 = Now bring your chin back to the middle
shot-fill_eyes-cue-7 = Keep looking straight into the camera and tilt your chin down
shot-fill_eyes-cue-8 = Now bring your chin back to the middle
shot-fill_eyes-cue-9 = Now keep your head still and follow the dot with your eyes, starting at the bottom left
shot-fill_eyes-cue-10 = Now look at the middle of your screen, like you're on a call
