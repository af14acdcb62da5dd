app-look-new = ルック { $n }
app-look-default = デフォルト
app-link-refused = そのリンクは Vesmor では開けません。
chat-more-minutes =
    { $m ->
       *[other] あと約 { $m } 分で完了します。
    }
cloud-job-no-face = 録画で顔がはっきり見えませんでした。カメラの方を向き、額が見えるようにして、明るい場所でもう一度録画してください。
cloud-job-no-uploads = 録画を受け取れませんでした。もう一度録画してください。
cloud-job-incomplete = 録画の残りを受け取れませんでした。もう一度録画してください。
cloud-job-no-gpu = Vesmor は現在混み合っています。しばらくしてからもう一度お試しください。
cloud-job-deleted = 録画が削除されたため停止しました。
cloud-job-cancelled = 停止しました。
cloud-job-budget = 想定より時間がかかったため停止しました。原因を調べます。
cloud-job-internal = こちら側で問題が発生しました。もう一度お試しください。
cloud-job-off-target = 選んだ写真のようなルックにならなかったため、オンにしていません。もう一度試すか、別の写真を選んでください。
cloud-job-few-windows = このルックを作るには、カメラに映ったクリップがもっと必要なため、何も作られませんでした。あと数分録画してからもう一度お試しください。
cloud-job-off = Vesmor は現在新しいルックを作れないため、何も作られませんでした。後でもう一度お試しください。
cloud-under-18 = Vesmor は 18 歳以上の方向けです。
cloud-not-a-date = その日付は正しくないようです。
cloud-job-too-short = 録画が短すぎました。カメラに映った自分を少なくとも { $seconds } 秒録画してください。
