app-look-new = 造型 { $n }
app-look-default = 預設
app-link-refused = Vesmor 不會開啟這個連結。
chat-more-minutes =
    { $m ->
       *[other] 大約再 { $m } 分鐘就好。
    }
cloud-job-no-face = 錄影中看不清楚你的臉。請面向鏡頭、露出額頭，在光線充足的地方重新錄影。
cloud-job-no-uploads = 我們沒有收到你的錄影。請重新錄影。
cloud-job-incomplete = 我們沒有收到你其餘的錄影。請重新錄影。
cloud-job-no-gpu = Vesmor 目前忙碌中。請稍後再試。
cloud-job-deleted = 因為你的錄影已刪除，所以已停止。
cloud-job-cancelled = 已停止。
cloud-job-budget = 花費的時間超出預期，所以已停止。我們會查明原因。
cloud-job-internal = 我們這邊出了問題。請再試一次。
cloud-job-off-target = 你的造型和你選的照片不像，所以沒有開啟。請再試一次，或選擇另一張照片。
cloud-job-few-windows = 製作這個造型需要更多你在鏡頭前的片段，所以沒有製作任何東西。請再錄幾分鐘後重試。
cloud-job-off = Vesmor 目前無法製作新造型，所以沒有製作任何東西。請稍後再試。
cloud-under-18 = Vesmor 僅供 18 歲以上使用。
cloud-not-a-date = 這個日期看起來不正確。
cloud-job-too-short = 錄影太短了。請至少錄下 { $seconds } 秒你在鏡頭前的畫面。
