### Coverage bins (Settings fill-in, guided recording) and the run words of a recording.
### $s: seconds. $m: minutes.

bin-talking = 話している姿
bin-turns = 顔の向きを変える姿
bin-fast = すばやい動き
bin-hands = 顔の近くの手
bin-lookdown = 下を見ている姿
bin-lean = 前後に動く姿
bin-backlight = 逆光
shots-run-s = 約 { $s } 秒
shots-run-min = 約 { $m } 分
