### Coverage bins (Settings fill-in, guided recording) and the run words of a recording.
### $s: seconds. $m: minutes.

bin-talking = 말하는 모습
bin-turns = 고개를 돌리는 모습
bin-fast = 빠른 움직임
bin-hands = 얼굴 가까이 있는 손
bin-lookdown = 아래를 보는 모습
bin-lean = 앞뒤로 움직이는 모습
bin-backlight = 역광
shots-run-s = 약 { $s }초
shots-run-min = 약 { $m }분
