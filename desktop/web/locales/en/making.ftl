### Making strip and sending bar: progress of a look being made and of clips being sent, and the
### duration words that other screens use.
### $m: minutes. $h: hours. $about: duration words. $n: a size number (already rounded).
### $sent, $total: sizes sent so far and in all, as the send-mb or send-gb text.

making-label = Making your look
making-downloading = Downloading…
making-sending = Sending…
making-aria = Progress of making your look
making-cancel = Stop making it
making-stop = Stop making it?
making-under-minute = under a minute
making-about-min = about { $m } min
making-about-h = about { $h } h
making-about-h-min = about { $h } h { $m } min
making-left = { $about } left
send-mb = { $n } MB
send-gb = { $n } GB
send-of = { $sent } of { $total }
send-preparing = Getting your clips ready…
send-aria = Sending your clips
send-what-first = Sending your first recording
send-what-fill = Sending what you recorded here
send-what-hands = Sending the clips with your hands
send-what-filter = Sending the clips for your filter
send-what-guided = Sending your guided recording
