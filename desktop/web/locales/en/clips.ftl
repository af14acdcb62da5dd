### Saving clips: the Settings clips row, the saving-off line under the picture, the places list with
### its delete question, the head cells of a fill run, and the clips sending rows.
### $time: a clock time. $date: a date. $m: minutes. $n: a number of clips.

save-words = Save clips to improve your filter
save-note = Short clips with sound from your calls and Vesmor. They are used to create and improve your filters.
clips-title = Your clips
clips-ready = Vesmor has what it needs from you here.
clips-cell-front = facing the camera
clips-cell-left = turned to your left
clips-cell-right = turned to your right
clips-cell-up = looking up
clips-cell-down = looking down
clips-cell-hands = with your hands near your face
clips-record = Record
clips-places = Places
saving-off-note = Saving clips is off, so Vesmor can't make you a filter.
saving-off-link = Turn it on
saving-off-close = Close
saving-off-mic = This computer doesn't let Vesmor use the microphone, so no clips are saved and Vesmor can't make you a filter.
saving-off-mic-link = Open privacy settings
clips-delete-place = Delete the clips from this place
clips-delete = Delete
clips-cancel = Cancel
clips-send-call = Call
clips-send-app = In Vesmor
clips-send-today = Today at { $time }
clips-send-yesterday = Yesterday at { $time }
clips-send-on = { $date } at { $time }
clips-send-short = Too short to use
clips-send-min =
    { $m ->
        [one] 1 min
       *[other] { $m } min
    }
clips-send-choosing = Choosing the clearest moments…
clips-send-clips =
    { $n ->
        [one] 1 clip
       *[other] { $n } clips
    }
clips-send-waiting = Waiting to send
clips-needed = Vesmor still needs some clips of you.
clips-almost = Almost there
clips-sending = Sending your clips…
clips-banner-sub = Clips from your calls make your filter better.
clips-turn-on = Turn on saving clips
clips-allow-mic = Allow the microphone
