### Making strip and sending bar: progress of a look being made and of clips being sent, and the
### duration words that other screens use.
### $m: minutes. $h: hours. $about: duration words. $n: a size number (already rounded).
### $sent, $total: sizes sent so far and in all, as the send-mb or send-gb text.

making-label = 룩을 만드는 중
making-downloading = 다운로드 중…
making-sending = 보내는 중…
making-aria = 룩 만들기 진행 상황
making-cancel = 만들기 중지
making-stop = 만들기를 중지할까요?
making-under-minute = 1분 미만
making-about-min = 약 { $m }분
making-about-h = 약 { $h }시간
making-about-h-min = 약 { $h }시간 { $m }분
making-left = { $about } 남음
send-mb = { $n }MB
send-gb = { $n }GB
send-of = { $sent } / { $total }
send-preparing = 클립을 준비하는 중…
send-aria = 클립 보내는 중
send-what-first = 첫 녹화를 보내는 중
send-what-fill = 이곳에서 녹화한 것을 보내는 중
send-what-hands = 손이 나오는 클립을 보내는 중
send-what-filter = 필터용 클립을 보내는 중
send-what-guided = 안내 녹화를 보내는 중
