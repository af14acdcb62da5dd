### Saving clips: the Settings clips row, the saving-off line under the picture, the places list with
### its delete question, the head cells of a fill run, and the clips sending rows.
### $time: a clock time. $date: a date. $m: minutes. $n: a number of clips.

save-words = 儲存片段來改善濾鏡
save-note = 來自通話和 Vesmor 的有聲短片段，用來建立和改善你的濾鏡。
clips-title = 你的片段
clips-ready = 這裡需要的都齊了。
clips-cell-front = 面向鏡頭
clips-cell-left = 轉向左邊
clips-cell-right = 轉向右邊
clips-cell-up = 往上看
clips-cell-down = 往下看
clips-cell-hands = 手放在臉附近
clips-record = 錄影
clips-places = 地點
saving-off-note = 儲存片段已關閉，所以 Vesmor 無法為你製作濾鏡。
saving-off-link = 開啟
saving-off-close = 關閉
saving-off-mic = 這台電腦不允許 Vesmor 使用麥克風，所以不會儲存片段，Vesmor 也無法為你製作濾鏡。
saving-off-mic-link = 打開隱私權設定
clips-delete-place = 刪除這個地點的片段
clips-delete = 刪除
clips-cancel = 取消
clips-send-call = 通話
clips-send-app = 在 Vesmor 中
clips-send-today = 今天 { $time }
clips-send-yesterday = 昨天 { $time }
clips-send-on = { $date } { $time }
clips-send-short = 太短無法使用
clips-send-min = { $m } 分鐘
clips-send-choosing = 正在挑選最清楚的時刻…
clips-send-clips = { $n } 個片段
clips-send-waiting = 等待傳送
clips-needed = Vesmor 還需要一些你的片段。
clips-almost = 快好了
clips-sending = 正在傳送片段…
clips-banner-sub = 通話片段能讓你的濾鏡更好。
clips-turn-on = 開啟儲存片段
clips-allow-mic = 允許使用麥克風
