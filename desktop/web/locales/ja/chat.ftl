### Chat pane (the Describe tab): the conversation with the coach, the picture rounds and their
### keep buttons, the reference photos with their spoken countdown, the action area under a round
### (create filter, what is still needed, the approval sheet) and the copy menu of a made filter.
### $n: a number (countdown second, variation number). $name: a variation's or a look's name.
### $names: variation names joined as a list. $time: duration words (see making.ftl).
### $takes: the text of chat-takes. $minutes: minutes of recording still needed. $run: the run words
### of a recording (see shots.ftl).

chat-field-label = どんな見た目や声にしたいか話してください
chat-send = 送信
chat-your-pictures = あなたの写真
chat-messages = コーチとの会話
chat-thinking = 考え中…
chat-try-again = もう一度試す
chat-look-at-camera = カメラを見てください
chat-turn-left = 今度は顔を左に向けてください
chat-turn-right = 次は右に向けてください
chat-count = { $n } 秒後に撮影します…
chat-retake = 撮り直す
chat-use-photo = この写真を使う
chat-three-pics = これから写真を 3 枚撮ります。
chat-proceed = 進む
chat-not-now = 今はしない
chat-making-variations = 2 つのバリエーションを作成中…
chat-keep-to-go-on = 残すルックを選んでください
chat-say-this-one = これのどこを変えたいですか？
chat-say-change = ほかの変更を伝えてください
chat-say-look = どんな見た目にしたいか話してください
chat-as-you-are = 今のあなた
chat-variation = バリエーション { $n }
chat-choose-keep-label = 残す写真を選んでください
chat-kept = 残しました
chat-discarded-badge = 破棄済み
chat-go-back = これに戻る
chat-some-missing = 一部の写真が届きませんでした。
chat-keep = 残す
chat-keep-one = { $name } を残す
chat-discard-both = 両方のバリエーションを破棄
chat-discard-one = { $name } を破棄
chat-start-again = 今のあなたからやり直します。
chat-go-back-to = { $name } に戻ります。
chat-will-discard = { $name } は破棄されます。
chat-go-on-this = これで続ける
chat-both-discarded = 両方のバリエーションを破棄しました。
chat-some-discarded = { $names } を破棄しました。
chat-one-kept = 「{ $name }」を残しました。
chat-went-back = { $name } に戻りました。
chat-undo = 元に戻す
chat-create-filter = フィルターを作成
chat-takes = { $time }かかります
chat-about-hour = 約 1 時間
chat-takes-after = カメラに映るあなたをあと { $minutes } 分撮ったあと、{ $takes }。
chat-takes-end = { $takes }。完成すると自動でオンになります。
chat-another-making = 別のルックを作成中です。それが終わるとこちらを始めます。
chat-see-clips = クリップを見る
chat-record-now = 今すぐ録画
chat-sending-filter = クリップを送信中です。届いたらフィルターを作れます。
chat-after-recording-filter = この録画が終わるとフィルターを作れます。
chat-sending-starts = クリップを送信中です。届いたら作成を始めます。
chat-needs-title = この場所でもう少しあなたを撮らせてください
chat-needs-run = この場所で短い録画をします：{ $run }。
chat-needs-calls = まず、数日分の通話や Vesmor での時間から、もっとあなたのクリップが必要です。
chat-starts-after-recording = この録画が終わると作成を始めます。
chat-first-record = まずはカメラに映るあなたを数分撮ります。あとは自動で作られます。
chat-making-didnt-work = ルックを作成できませんでした。
chat-appr-title = ほかの場面でのあなたのルック
chat-appr-making = ほかの場面でのルックを描いています…
chat-appr-none-kept = おかしく見えるものがあれば直してください。
chat-appr-another = 別の場面
chat-redo = 描き直す
chat-appr-whats-wrong = どこがおかしいですか？
chat-appr-whats-wrong-label = この場面でおかしいところ
chat-spoken-1 = いち
chat-spoken-2 = に
chat-spoken-3 = さん
chat-attach = 写真を添付
chat-attach-remove = 写真を削除
chat-picture-alt = 送った写真
chat-filter-on = オン
chat-filter-made = 作成済み
chat-use-in-label = このフィルターをルックで使う
chat-use-in-new = 新しいルックで使う
chat-use-in = { $name } で使う
