### Saving clips: the Settings clips row, the saving-off line under the picture, the places list with
### its delete question, the head cells of a fill run, and the clips sending rows.
### $time: a clock time. $date: a date. $m: minutes. $n: a number of clips.

save-words = クリップを保存してフィルターを良くする
save-note = 通話や Vesmor での音声付きの短いクリップです。フィルターの作成と改善に使われます。
clips-title = あなたのクリップ
clips-ready = この場所で必要な分はそろいました。
clips-cell-front = カメラを向いた姿
clips-cell-left = 左を向いた姿
clips-cell-right = 右を向いた姿
clips-cell-up = 上を見た姿
clips-cell-down = 下を見た姿
clips-cell-hands = 顔の近くに手がある姿
clips-record = 録画
clips-places = 場所
saving-off-note = クリップの保存がオフなので、Vesmor はフィルターを作れません。
saving-off-link = オンにする
saving-off-close = 閉じる
saving-off-mic = このコンピュータが Vesmor にマイクの使用を許可していないため、クリップは保存されず、Vesmor はフィルターを作れません。
saving-off-mic-link = プライバシー設定を開く
clips-delete-place = この場所のクリップを削除
clips-delete = 削除
clips-cancel = キャンセル
clips-send-call = 通話
clips-send-app = Vesmor 内
clips-send-today = 今日 { $time }
clips-send-yesterday = 昨日 { $time }
clips-send-on = { $date } { $time }
clips-send-short = 短すぎて使えません
clips-send-min = { $m } 分
clips-send-choosing = いちばんはっきりした場面を選んでいます…
clips-send-clips = クリップ { $n } 本
clips-send-waiting = 送信待ち
clips-needed = Vesmor にはまだあなたのクリップが必要です。
clips-almost = もう少しです
clips-sending = クリップを送信中…
clips-banner-sub = 通話のクリップでフィルターがもっと良くなります。
clips-turn-on = クリップの保存をオンにする
clips-allow-mic = マイクを許可する
