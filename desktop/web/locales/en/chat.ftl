### Chat pane (the Describe tab): the conversation with the coach, the picture rounds and their
### keep buttons, the reference photos with their spoken countdown, the action area under a round
### (create filter, what is still needed, the approval sheet) and the copy menu of a made filter.
### $n: a number (countdown second, variation number). $name: a variation's or a look's name.
### $names: variation names joined as a list. $time: duration words (see making.ftl).
### $takes: the text of chat-takes. $minutes: minutes of recording still needed. $run: the run words
### of a recording (see shots.ftl).

chat-field-label = Say how you want to look or sound
chat-send = Send
chat-your-pictures = Your pictures
chat-messages = Conversation with your coach
chat-thinking = Thinking…
chat-try-again = Try again
chat-look-at-camera = Look at the camera
chat-turn-left = Now turn your head to the left
chat-turn-right = And now to the right
chat-count = Taking a photo in { $n }…
chat-retake = Retake
chat-use-photo = Use photo
chat-three-pics = We will take three pictures now.
chat-proceed = Go ahead
chat-not-now = Not now
chat-making-variations = Making two variations…
chat-keep-to-go-on = Choose a look to keep
chat-say-this-one = What would you change about this one?
chat-say-change = Describe another change
chat-say-look = Say how you'd like to look
chat-as-you-are = As you are
chat-variation = Variation { $n }
chat-choose-keep-label = Choose the picture to keep
chat-kept = Kept
chat-discarded-badge = Discarded
chat-go-back = Go back to this one
chat-some-missing = Some pictures didn't come back.
chat-keep = Keep
chat-keep-one = Keep { $name }
chat-discard-both = Discard both variations
chat-discard-one = Discard { $name }
chat-start-again = You start again from how you are now.
chat-go-back-to = You go back to { $name }.
chat-will-discard = { $name } will be discarded.
chat-go-on-this = Go on from this one
chat-both-discarded = Both variations discarded.
chat-some-discarded = { $names } discarded.
chat-one-kept = Kept “{ $name }”.
chat-went-back = Went back to { $name }.
chat-undo = Undo
chat-create-filter = Create filter
chat-takes = Takes { $time }
chat-about-hour = ~1 hour
chat-takes-after =
    { $minutes ->
        [one] { $takes }, after one more minute of you on camera.
       *[other] { $takes }, after { $minutes } more minutes of you on camera.
    }
chat-takes-end = { $takes }. It turns on by itself when it's done.
chat-another-making = Another look is being made. This one starts when that one is done.
chat-see-clips = See your clips
chat-record-now = Record now
chat-sending-filter = Sending your clips. Your filter can be made once they're in.
chat-after-recording-filter = Your filter can be made after this recording.
chat-sending-starts = Sending your clips. Making starts once they're in.
chat-needs-title = Vesmor needs a little more of you here
chat-needs-run = A short recording in this place: { $run }.
chat-needs-calls = Needs more clips of you first, from a few days of calls or time in Vesmor.
chat-starts-after-recording = Making starts after this recording.
chat-first-record = First, a few minutes of you on camera. Then it's made by itself.
chat-making-didnt-work = Making your look didn't work.
chat-appr-title = Your look in other moments
chat-appr-making = Drawing your look in other moments…
chat-appr-none-kept = Fix any that look off.
chat-appr-another = Another moment
chat-redo = Draw again
chat-appr-whats-wrong = What looks off?
chat-appr-whats-wrong-label = What looks off in this moment
chat-spoken-1 = One
chat-spoken-2 = Two
chat-spoken-3 = Three
chat-attach = Attach a picture
chat-attach-remove = Remove the picture
chat-picture-alt = The picture you sent
chat-filter-on = On
chat-filter-made = Made
chat-use-in-label = Use this filter in a look
chat-use-in-new = Use in a new look
chat-use-in = Use in { $name }
