### Making strip and sending bar: progress of a look being made and of clips being sent, and the
### duration words that other screens use.
### $m: minutes. $h: hours. $about: duration words. $n: a size number (already rounded).
### $sent, $total: sizes sent so far and in all, as the send-mb or send-gb text.

making-label = 正在製作你的造型
making-downloading = 下載中…
making-sending = 傳送中…
making-aria = 造型製作進度
making-cancel = 停止製作
making-stop = 要停止製作嗎？
making-under-minute = 不到一分鐘
making-about-min = 約 { $m } 分鐘
making-about-h = 約 { $h } 小時
making-about-h-min = 約 { $h } 小時 { $m } 分鐘
making-left = 還剩{ $about }
send-mb = { $n } MB
send-gb = { $n } GB
send-of = { $sent }／{ $total }
send-preparing = 正在準備你的片段…
send-aria = 正在傳送你的片段
send-what-first = 正在傳送你的第一段錄影
send-what-fill = 正在傳送你在這裡錄的內容
send-what-hands = 正在傳送有手部動作的片段
send-what-filter = 正在傳送濾鏡用的片段
send-what-guided = 正在傳送你的引導錄影
