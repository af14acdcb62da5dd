### Coverage bins (Settings fill-in, guided recording) and the run words of a recording.
### $s: seconds. $m: minutes.

bin-talking = 你說話的樣子
bin-turns = 你轉頭的樣子
bin-fast = 快速的動作
bin-hands = 手在臉附近
bin-lookdown = 你往下看的樣子
bin-lean = 你往前靠和往後仰
bin-backlight = 背光
shots-run-s = 約 { $s } 秒
shots-run-min = 約 { $m } 分鐘
