### Chat pane (the Describe tab): the conversation with the coach, the picture rounds and their
### keep buttons, the reference photos with their spoken countdown, the action area under a round
### (create filter, what is still needed, the approval sheet) and the copy menu of a made filter.
### $n: a number (countdown second, variation number). $name: a variation's or a look's name.
### $names: variation names joined as a list. $time: duration words (see making.ftl).
### $takes: the text of chat-takes. $minutes: minutes of recording still needed. $run: the run words
### of a recording (see shots.ftl).

chat-field-label = 說說你想要的樣子或聲音
chat-send = 傳送
chat-your-pictures = 你的照片
chat-messages = 與教練的對話
chat-thinking = 思考中…
chat-try-again = 再試一次
chat-look-at-camera = 請看鏡頭
chat-turn-left = 現在把頭轉向左邊
chat-turn-right = 再轉向右邊
chat-count = { $n } 秒後拍照…
chat-retake = 重拍
chat-use-photo = 使用這張照片
chat-three-pics = 我們現在要拍三張照片。
chat-proceed = 開始
chat-not-now = 以後再說
chat-making-variations = 正在製作兩個變化…
chat-keep-to-go-on = 選一個要保留的造型
chat-say-this-one = 這個你想改哪裡？
chat-say-change = 說說另一個修改
chat-say-look = 說說你想要的樣子
chat-as-you-are = 現在的你
chat-variation = 變化 { $n }
chat-choose-keep-label = 選擇要保留的照片
chat-kept = 已保留
chat-discarded-badge = 已捨棄
chat-go-back = 回到這一個
chat-some-missing = 有些照片沒有回來。
chat-keep = 保留
chat-keep-one = 保留{ $name }
chat-discard-both = 捨棄兩個變化
chat-discard-one = 捨棄{ $name }
chat-start-again = 從現在的你重新開始。
chat-go-back-to = 回到{ $name }。
chat-will-discard = { $name }將被捨棄。
chat-go-on-this = 從這一個繼續
chat-both-discarded = 已捨棄兩個變化。
chat-some-discarded = 已捨棄{ $names }。
chat-one-kept = 已保留「{ $name }」。
chat-went-back = 已回到{ $name }。
chat-undo = 復原
chat-create-filter = 建立濾鏡
chat-takes = 需要{ $time }
chat-about-hour = 約 1 小時
chat-takes-after = 再拍 { $minutes } 分鐘你在鏡頭前的畫面後，{ $takes }。
chat-takes-end = { $takes }。完成後會自動開啟。
chat-another-making = 正在製作另一個造型。完成後才會開始這一個。
chat-see-clips = 查看片段
chat-record-now = 立即錄影
chat-sending-filter = 正在傳送片段。傳完後就能製作濾鏡。
chat-after-recording-filter = 這段錄影結束後就能製作濾鏡。
chat-sending-starts = 正在傳送片段。傳完後就開始製作。
chat-needs-title = 需要在這裡再多拍一點
chat-needs-run = 在這個地方簡短錄影：{ $run }。
chat-needs-calls = 需要先從幾天的通話或使用 Vesmor 的時間裡累積更多你的片段。
chat-starts-after-recording = 這段錄影結束後就開始製作。
chat-first-record = 先拍幾分鐘你在鏡頭前的畫面，之後會自動製作。
chat-making-didnt-work = 造型製作失敗。
chat-appr-title = 你的造型在其他時刻的樣子
chat-appr-making = 正在繪製其他時刻的造型…
chat-appr-none-kept = 看起來不對的就修正吧。
chat-appr-another = 換一個時刻
chat-redo = 重新繪製
chat-appr-whats-wrong = 哪裡看起來不對？
chat-appr-whats-wrong-label = 這個時刻哪裡不對
chat-spoken-1 = 一
chat-spoken-2 = 二
chat-spoken-3 = 三
chat-attach = 附加照片
chat-attach-remove = 移除照片
chat-picture-alt = 你傳送的照片
chat-filter-on = 開啟中
chat-filter-made = 已完成
chat-use-in-label = 在造型中使用這個濾鏡
chat-use-in-new = 在新造型中使用
chat-use-in = 在「{ $name }」中使用
