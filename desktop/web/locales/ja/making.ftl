### Making strip and sending bar: progress of a look being made and of clips being sent, and the
### duration words that other screens use.
### $m: minutes. $h: hours. $about: duration words. $n: a size number (already rounded).
### $sent, $total: sizes sent so far and in all, as the send-mb or send-gb text.

making-label = ルックを作成中
making-downloading = ダウンロード中…
making-sending = 送信中…
making-aria = ルック作成の進み具合
making-cancel = 作成を中止
making-stop = 作成を中止しますか？
making-under-minute = 1 分未満
making-about-min = 約 { $m } 分
making-about-h = 約 { $h } 時間
making-about-h-min = 約 { $h } 時間 { $m } 分
making-left = 残り { $about }
send-mb = { $n } MB
send-gb = { $n } GB
send-of = { $sent } / { $total }
send-preparing = クリップを準備しています…
send-aria = クリップを送信中
send-what-first = 最初の録画を送信中
send-what-fill = この場所で録画した分を送信中
send-what-hands = 手を使ったクリップを送信中
send-what-filter = フィルター用のクリップを送信中
send-what-guided = ガイド付き録画を送信中
