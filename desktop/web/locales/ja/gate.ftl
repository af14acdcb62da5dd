### Sign-in gate: the e-mail and code steps and the three greeting cards beside them.
### $email: the address the code was sent to.

gate-email = サインインコードを受け取るメールアドレスを入力
gate-code = コード
gate-sent = Vesmor が { $email } にコードを送りました。
gate-sent-new = Vesmor が新しいコードを送りました。
gate-other-email = 別のメールアドレスを使う
gate-new-code = 新しいコードを送る
gate-bad-email = そのメールアドレスは正しくないようです。
gate-failed = 今はサインインできませんでした。1 分ほどしてからもう一度お試しください。
gate-look-title = なりたい見た目に
gate-look-line = 明るい肌、小顔、大きな目。言葉で伝えるだけです。
gate-voice-title = なりたい声に
gate-voice-line = 低く、やわらかく、女性らしく。話しながらリアルタイムで。
gate-eyes-title = 目線をキープ
gate-eyes-line = メモを読んでいても、カメラを見ているように映ります。
gate-softer = やわらかく
