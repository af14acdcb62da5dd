### Coverage bins (Settings fill-in, guided recording) and the run words of a recording.
### $s: seconds. $m: minutes.

bin-talking = you talking
bin-turns = your head turning
bin-fast = quick movements
bin-hands = your hands near your face
bin-lookdown = you looking down
bin-lean = you leaning in and back
bin-backlight = light behind you
shots-run-s = about { $s } seconds
shots-run-min =
    { $m ->
        [one] about a minute
       *[other] about { $m } minutes
    }
