### Clips saved from calls: the state of saving and sending, as shown beside the clips.
### No variables.

calls-off = 通話片段儲存已關閉。
calls-paused-disk = 磁碟空間快滿了，已暫停儲存片段。
calls-paused-backlog = 已暫停儲存片段，等已儲存的片段傳送完畢。
calls-paused-video = 無法儲存通話畫面，已暫停儲存片段。
calls-waiting-battery = 這台電腦接上電源後就會傳送片段。
calls-waiting-retry = 傳送失敗。Vesmor 稍後會再試一次。
